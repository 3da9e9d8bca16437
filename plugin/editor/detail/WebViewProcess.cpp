#include "editor/detail/WebViewProcess.h"

#include "melody/common/Utf8.h"
#include "melody/common/PosixFiles.h"
#include "melody/common/ProcessSpawn.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tavo::melody::detail
{
namespace
{
std::optional<std::uint64_t> decimal (std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool isUrlText (std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (static_cast<unsigned char> (c) <= 0x20 || c == 0x7f)
            return false;
    return isWellFormedUtf8 (text);
}

juce::String urlFrom (std::string_view text)
{
    return textFromOutside (text).value_or (juce::String());
}
} // namespace

std::optional<WebViewEvent> parseWebViewEvent (std::string_view line)
{
    const auto blank = line.find (' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view verb = line.substr (0, blank);
    const std::string_view rest = line.substr (blank + 1);

    if (verb == "window")
    {
        const auto window = decimal (rest);
        if (! window)
            return std::nullopt;
        return WebViewEvent { WebViewEvent::Kind::window, *window, {} };
    }
    if (verb == "loaded")
    {
        if (! isUrlText (rest))
            return std::nullopt;
        return WebViewEvent { WebViewEvent::Kind::loaded, 0, urlFrom (rest) };
    }
    if (verb == "ask")
    {
        const auto secondBlank = rest.find (' ');
        if (secondBlank == std::string_view::npos)
            return std::nullopt;
        const auto navigation = decimal (rest.substr (0, secondBlank));
        const std::string_view url = rest.substr (secondBlank + 1);
        if (! navigation || ! isUrlText (url))
            return std::nullopt;
        return WebViewEvent { WebViewEvent::Kind::ask, *navigation, urlFrom (url) };
    }
    return std::nullopt;
}

bool breaksWebViewProtocol (const WebViewEvent& event)
{
    constexpr std::uint64_t xWindowIdLimit = std::uint64_t { 1 } << 29;
    return event.kind == WebViewEvent::Kind::window && (event.number == 0 || event.number >= xWindowIdLimit);
}

void WebViewMailbox::add (WebViewEvent event)
{
    switch (event.kind)
    {
        case WebViewEvent::Kind::window:
            if (! window)
                window = std::move (event);
            return;
        case WebViewEvent::Kind::ask:
            asks.push_back (std::move (event));
            return;
        case WebViewEvent::Kind::loaded:
            loaded = std::move (event);
            return;
    }
}

bool WebViewFloodGuard::take (std::chrono::steady_clock::time_point now)
{
    if (linesThisSecond == 0 || now - secondStart >= std::chrono::seconds (1))
    {
        secondStart = now;
        linesThisSecond = 0;
    }
    return ++linesThisSecond <= maxWebViewLinesPerSecond;
}

bool WebViewLineReader::feed (std::string_view bytes, const std::function<void (std::string_view)>& onLine)
{
    while (! bytes.empty())
    {
        const auto end = bytes.find ('\n');
        const std::string_view piece = bytes.substr (0, end);
        if (partial.size() + piece.size() > maxWebViewLineBytes)
            return false;
        if (end == std::string_view::npos)
        {
            partial.append (piece);
            return true;
        }
        if (partial.empty())
        {
            onLine (piece);
        }
        else
        {
            partial.append (piece);
            onLine (partial);
            partial.clear();
        }
        bytes.remove_prefix (end + 1);
    }
    return true;
}

// What the reader posts to: lives as long as the last posted message, while
// `attached` (read and written on the message thread only) says whether the
// process object is still there to take it. The reader fills the mailbox and
// posts one drain at a time; it reads on only once that drain has run.
struct WebViewProcess::Receiver
{
    Handlers handlers;
    bool attached = true;
    bool ended = false;

    std::mutex mutex;
    std::condition_variable drained;
    WebViewMailbox mailbox;        // guarded by mutex
    bool drainWaiting = false;     // guarded: a drain message is queued
    bool stopping = false;         // guarded: the process object is going

    void deliver (const WebViewEvent& event)
    {
        if (attached && ! ended && handlers.onEvent)
            handlers.onEvent (event);
    }

    void end()
    {
        if (! attached || std::exchange (ended, true))
            return;
        if (handlers.onEnded)
            handlers.onEnded();
    }

    // Message thread: hands over what the reader gathered and lets it read on.
    void drain()
    {
        WebViewMailbox taken;
        {
            const std::lock_guard lock (mutex);
            taken = std::exchange (mailbox, {});
            drainWaiting = false;
        }
        drained.notify_all();
        if (taken.window)
            deliver (*taken.window);
        for (const auto& ask : taken.asks)
            deliver (ask);
        if (taken.loaded)
            deliver (*taken.loaded);
        if (taken.ended)
            end();
    }

    // Reader: false once the process object is going.
    bool waitUntilDrained()
    {
        std::unique_lock lock (mutex);
        drained.wait (lock, [this] { return ! drainWaiting || stopping; });
        return ! stopping;
    }

    void stop()
    {
        {
            const std::lock_guard lock (mutex);
            stopping = true;
        }
        drained.notify_all();
    }

    // Reader: posts a drain when there is something to hand over.
    static void postDrain (const std::shared_ptr<Receiver>& self)
    {
        {
            const std::lock_guard lock (self->mutex);
            if (self->drainWaiting || self->mailbox.isEmpty())
                return;
            self->drainWaiting = true;
        }
        juce::MessageManager::callAsync ([self] { self->drain(); });
    }
};

WebViewProcess::WebViewProcess (const juce::File& program, Handlers handlers)
    : receiver (std::make_shared<Receiver>())
{
    receiver->handlers = std::move (handlers);

    int wake[2] = { -1, -1 };
    if (program.getFullPathName().isNotEmpty() && pipe2 (wake, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        wakeRead = wake[0];
        wakeWrite = wake[1];
        child = PipedChild::start (program.getFullPathName().toStdString(), {});
    }
    // Commands never wait for the engine (see send).
    if (child != nullptr && ! setNonBlocking (child->input()))
        child.reset();
    if (child == nullptr)
    {
        reportEnd();
        return;
    }
    try
    {
        reader = std::thread (&WebViewProcess::readReports, child->output(), wakeRead, receiver);
    }
    catch (...)
    {
        reportEnd();
    }
}

WebViewProcess::~WebViewProcess()
{
    receiver->attached = false;
    receiver->stop();
    if (reader.joinable())
    {
        const char stop = 1;
        while (write (wakeWrite, &stop, 1) < 0 && errno == EINTR) {}
        reader.join();
    }
    if (child != nullptr)
        child->end();   // bounded: a stuck engine is killed
    for (const int fd : { wakeRead, wakeWrite })
        if (fd >= 0)
            close (fd);
}

int WebViewProcess::processId() const noexcept
{
    return child != nullptr ? int (child->processId()) : -1;
}

void WebViewProcess::load (const juce::String& url)
{
    const std::string text = url.toStdString();
    if (isUrlText (text) && text.size() < maxWebViewLineBytes - 16)
        send ("load " + text + "\n");
}

void WebViewProcess::decide (std::uint64_t navigation, bool allow)
{
    send ((allow ? "allow " : "deny ") + std::to_string (navigation) + "\n");
}

void WebViewProcess::send (const std::string& line)
{
    if (broken || child == nullptr || child->input() < 0)
        return;
    // A command is a short line into a pipe the engine keeps empty: one that
    // does not fit whole right now means the engine has stopped reading, and
    // it is treated as ended rather than waited for.
    const ThreadSigpipeBlock noSigpipe;
    std::string_view left (line);
    while (! left.empty())
    {
        const ssize_t written = write (child->input(), left.data(), left.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            broken = true;
            reportEnd();
            return;
        }
        left.remove_prefix (std::size_t (written));
    }
}

void WebViewProcess::reportEnd()
{
    juce::MessageManager::callAsync ([target = receiver] { target->end(); });
}

// One read of the engine's output into the mailbox; false once the engine
// has ended or broken the protocol (the mailbox then says so).
bool WebViewProcess::readChunk (int output, WebViewLineReader& lines, WebViewFloodGuard& flood, Receiver& target)
{
    std::array<char, 4096> buffer {};
    const ssize_t count = read (output, buffer.data(), buffer.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return true;

    const auto now = std::chrono::steady_clock::now();
    bool broken = count <= 0;   // the engine ended
    const std::lock_guard lock (target.mutex);
    if (! broken)
    {
        const auto take = [&] (std::string_view line)
        {
            if (broken)
                return;
            auto event = parseWebViewEvent (line);
            broken = ! flood.take (now) || (event && breaksWebViewProtocol (*event));
            if (event && ! broken)
                target.mailbox.add (std::move (*event));
        };
        broken = ! lines.feed (std::string_view (buffer.data(), std::size_t (count)), take) || broken;
    }
    if (broken)
        target.mailbox.ended = true;
    return ! broken;
}

void WebViewProcess::readReports (int output, int wake, std::shared_ptr<Receiver> target)
{
    WebViewLineReader lines;
    WebViewFloodGuard flood;
    for (;;)
    {
        // Nothing more is read while the message thread has not taken the last.
        if (! target->waitUntilDrained())
            return;

        std::array<pollfd, 2> fds { pollfd { output, POLLIN, 0 }, pollfd { wake, POLLIN, 0 } };
        if (poll (fds.data(), fds.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            {
                const std::lock_guard lock (target->mutex);
                target->mailbox.ended = true;
            }
            Receiver::postDrain (target);
            return;
        }
        if (fds[1].revents != 0)
            return;   // stopped by the destructor: nothing more is posted
        if (fds[0].revents == 0)
            continue;

        const bool goesOn = readChunk (output, lines, flood, *target);
        Receiver::postDrain (target);
        if (! goesOn)
            return;   // the engine ended, or wrote something no engine of ours writes
    }
}
} // namespace tavo::melody::detail
