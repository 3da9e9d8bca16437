#include "WebViewProcess.h"

#include "melody/common/Utf8.h"
#include "melody/common/detail/ProcessSpawn.h"

#include <array>
#include <cerrno>
#include <charconv>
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

bool setNonBlocking (int fd)
{
    const int flags = fcntl (fd, F_GETFL);
    return flags >= 0 && fcntl (fd, F_SETFL, flags | O_NONBLOCK) == 0;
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
        if (! window || *window == 0)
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
// process object is still there to take it.
struct WebViewProcess::Receiver
{
    Handlers handlers;
    bool attached = true;
    bool ended = false;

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

void WebViewProcess::readReports (int output, int wake, std::shared_ptr<Receiver> target)
{
    WebViewLineReader lines;
    const auto post = [&target] (std::string_view line)
    {
        if (auto event = parseWebViewEvent (line))
            juce::MessageManager::callAsync ([target, e = std::move (*event)] { target->deliver (e); });
    };
    const auto postEnd = [&target] { juce::MessageManager::callAsync ([target] { target->end(); }); };

    std::array<char, 4096> buffer {};
    for (;;)
    {
        std::array<pollfd, 2> fds { pollfd { output, POLLIN, 0 }, pollfd { wake, POLLIN, 0 } };
        if (poll (fds.data(), fds.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            postEnd();
            return;
        }
        if (fds[1].revents != 0)
            return;   // stopped by the destructor: nothing more is posted
        if (fds[0].revents == 0)
            continue;

        const ssize_t count = read (output, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0 || ! lines.feed (std::string_view (buffer.data(), std::size_t (count)), post))
        {
            postEnd();   // the engine ended, or wrote something no engine of ours writes
            return;
        }
    }
}
} // namespace tavo::melody::detail
