/*
 * Subclasses httplib's server so each accepted socket goes to readOneRequest instead of the
 * library's parser, then gets a fixed, preformatted 200 answer and is closed. The bytes read reach
 * RawRequestRecorder::record through a callback, which appends them under the mutex and wakes
 * waitForRequests. Binding, the listener thread and joining work as in GatewayTestServer.
 */
#include "support/RawRequestRecorder.h"

#include "support/GatewayTestServer.h"

#include <httplib.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <utility>

namespace tavo::melody::test
{
namespace
{
std::string lowerCase (std::string text)
{
    // Goes through unsigned char because tolower on a negative char is undefined.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

// The Content-Length of a header block (0 when it has none).
std::size_t contentLengthOf (const std::string& head)
{
    const auto lower = lowerCase (head);
    // The match needs the CRLF before the name, so a Content-Length on the very first line is not
    // found; the head passed in starts with the request line.
    const auto at = lower.find ("\r\ncontent-length:");

    if (at == std::string::npos)
        return 0;

    // 17 is the length of "\r\ncontent-length:"; strtoull skips the spaces after the colon and
    // stops at the CRLF.
    return static_cast<std::size_t> (std::strtoull (head.c_str() + at + 17, nullptr, 10));
}

// One request's bytes: everything up to the end of its headers and then its
// Content-Length worth of body. Gives up after five quiet seconds.
std::string readOneRequest (int fd)
{
    // SO_RCVTIMEO makes recv fail after five seconds without data, which ends the loop.
    timeval timeout { 5, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    std::string bytes;
    // Stays npos until the blank line after the headers arrives, then holds the total to read:
    // head plus body.
    std::size_t wanted = std::string::npos;
    char buffer[4096];

    while (wanted == std::string::npos || bytes.size() < wanted)
    {
        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);

        // A close by the client, an error or the time-out ends the read with whatever has arrived.
        if (got <= 0)
            break;

        bytes.append (buffer, static_cast<std::size_t> (got));

        // Example: a blank line found at index 100 with Content-Length 12 gives wanted = 100 + 4 +
        // 12 = 116.
        if (wanted == std::string::npos)
            if (const auto headEnd = bytes.find ("\r\n\r\n"); headEnd != std::string::npos)
                wanted = headEnd + 4 + contentLengthOf (bytes.substr (0, headEnd + 2));
    }

    return bytes;
}

void sendAll (int fd, const std::string& bytes)
{
    std::size_t sent = 0;

    while (sent < bytes.size())
    {
        // send may write fewer bytes than asked, hence the loop; MSG_NOSIGNAL keeps a closed peer
        // from raising SIGPIPE, and any failure stops sending.
        const auto written = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

        if (written <= 0)
            return;

        sent += static_cast<std::size_t> (written);
    }
}

// httplib's server with its request parsing replaced: it still binds,
// accepts and runs connections on its thread pool.
class RawServer : public httplib::Server
{
public:
    // The whole answer is built once. Its Content-Length and Connection: close let the client read
    // it to the end.
    RawServer (std::string answerBody, std::function<void (std::string)> onRequest)
        : answer ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                  + std::to_string (answerBody.size()) + "\r\nConnection: close\r\n\r\n" + answerBody),
          recordRequest (std::move (onRequest))
    {
    }

private:
    bool process_and_close_socket (socket_t sock) override
    {
        // Records before answering, so a test waiting on the request sees it before the client
        // gets its reply.
        recordRequest (readOneRequest (sock));
        sendAll (sock, answer);
        ::shutdown (sock, SHUT_RDWR);
        ::close (sock);
        return true;
    }

    const std::string answer;
    const std::function<void (std::string)> recordRequest;
};
} // namespace

struct RawRequestRecorder::Impl
{
    Impl (std::string answerBody, std::function<void (std::string)> onRequest)
        : server (std::move (answerBody), std::move (onRequest))
    {
    }

    RawServer server;
    // Declared after server, so these are set after it is built and restored before it is
    // destroyed.
    ScopedEnvironmentVariable noProxyUpper { "NO_PROXY", "127.0.0.1,localhost" };
    ScopedEnvironmentVariable noProxyLower { "no_proxy", "127.0.0.1,localhost" };
};

RawRequestRecorder::RawRequestRecorder (std::string answerBody)
    : impl (std::make_unique<Impl> (std::move (answerBody), [this] (std::string bytes) { record (std::move (bytes)); }))
{
    // Ignored for the whole process, not just for this recorder's sockets.
    std::signal (SIGPIPE, SIG_IGN);

    auto& server = impl->server;
    listeningPort = server.bind_to_any_port ("127.0.0.1");

    if (listeningPort <= 0)
        throw std::runtime_error ("RawRequestRecorder: no free port on 127.0.0.1");

    listener = std::thread ([&server] { server.listen_after_bind(); });

    for (int i = 0; i < 500 && ! server.is_running(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

RawRequestRecorder::~RawRequestRecorder()
{
    // Connection handlers call record through impl's server, so it is stopped and joined before
    // impl and the mutex go.
    impl->server.stop();

    if (listener.joinable())
        listener.join();
}

std::string RawRequestRecorder::url (const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string (listeningPort) + path;
}

std::vector<std::string> RawRequestRecorder::requests() const
{
    const std::lock_guard lock (mutex);
    return recorded;
}

bool RawRequestRecorder::waitForRequests (std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock (mutex);
    return changed.wait_for (lock, timeout, [&] { return recorded.size() >= count; });
}

void RawRequestRecorder::record (std::string bytes)
{
    {
        const std::lock_guard lock (mutex);
        recorded.push_back (std::move (bytes));
    }
    changed.notify_all();
}
} // namespace tavo::melody::test
