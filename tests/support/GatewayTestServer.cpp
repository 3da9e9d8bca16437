/*
 * Runs an HTTP server on loopback whose handler records each request, shows it to an observer,
 * picks an answer and sends it as scripted: after a delay, dropped, chunked, trickled or stalled
 * part way. The answer comes from the answerer, else from the first queued answer whose path
 * filter fits, else from the fallback. One mutex guards the queue, the records, the stall count
 * and the stopping flag. One condition variable wakes both the tests waiting for requests or
 * stalls and every pause on the server threads, so stop() cuts delays and stalls short before it
 * stops the listener.
 */
#include "support/GatewayTestServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <strings.h>

namespace tavo::melody::test
{
namespace
{
// Returns a copy of the value, or nullopt when the variable is unset, so ScopedEnvironmentVariable
// can restore either state later.
std::optional<std::string> environmentValue (const std::string& name)
{
    if (const auto* value = std::getenv (name.c_str()))
        return std::string (value);
    return std::nullopt;
}

// The 1 lets setenv overwrite an existing value; nullopt removes the variable instead.
void setEnvironmentValue (const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv (name.c_str(), value->c_str(), 1);
    else
        ::unsetenv (name.c_str());
}

// Gives the port of an IPv4 or IPv6 address in host byte order; any other family gives -1, which
// matches no port.
int portOf (const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs (reinterpret_cast<const sockaddr_in&> (address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs (reinterpret_cast<const sockaddr_in6&> (address).sin6_port);
    return -1;
}

bool socketHasPorts (int fd, int localPort, int remotePort)
{
    sockaddr_storage local {};
    sockaddr_storage peer {};
    socklen_t localSize = sizeof (local);
    socklen_t peerSize = sizeof (peer);

    // True only when both calls succeed and the ports match in this order, local then peer. When
    // the client runs in this process, its end of the same connection has the two ports swapped
    // and is left alone. Descriptors that are not connected sockets fail a call and give false.
    return ::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &localSize) == 0
           && ::getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &peerSize) == 0
           && portOf (local) == localPort && portOf (peer) == remotePort;
}

// httplib hands handlers no socket: find the connection by its two ports and
// shut it down, so the client sees the connection close without an answer.
void shutDownConnection (int localPort, int remotePort)
{
    // Takes the error of opening the directory, so a missing /proc ends the loop with nothing shut
    // down instead of throwing.
    std::error_code error;

    // Walks every open descriptor of the process, including the listener and other connections;
    // the entry names are the descriptor numbers.
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd", error))
    {
        const auto fd = std::atoi (entry.path().filename().c_str());

        if (socketHasPorts (fd, localPort, remotePort))
        {
            ::shutdown (fd, SHUT_RDWR);
            // A local and remote port pair names a single connection, so the search stops at the
            // first hit.
            return;
        }
    }
}

// Copies the body-shaping fields of one answer. It is held by shared_ptr because httplib calls the
// content provider lambdas after serve has returned.
struct BodyPlan
{
    std::string body;
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds tricklePause { 0 };
    std::optional<std::size_t> stallAfterBytes;
    std::chrono::milliseconds stallFor { 0 };

    // Bytes to write from offset: the rest of the body, cut to one trickle piece and to what is
    // left before the stall point. Example: a 10-byte body with trickleBytes 4 and stallAfterBytes
    // 6 gives 4 at offset 0, then 2 at offset 4; at 6 stallsAt holds and the callers write nothing
    // more.
    std::size_t nextPieceSize (std::size_t offset) const
    {
        auto size = body.size() - offset;

        if (trickleBytes > 0)
            size = std::min (size, trickleBytes);
        if (stallAfterBytes)
            size = std::min (size, *stallAfterBytes - offset);

        return size;
    }

    // At or past the stall point; without stallAfterBytes it is never true.
    bool stallsAt (std::size_t offset) const { return stallAfterBytes && offset >= *stallAfterBytes; }
};
} // namespace

// Reads the old value through the member name, which is declared before previous and so is already
// set.
ScopedEnvironmentVariable::ScopedEnvironmentVariable (std::string variableName, std::optional<std::string> value)
    : name (std::move (variableName)), previous (environmentValue (name))
{
    setEnvironmentValue (name, value);
}

// Puts the saved value back, or unsets the variable when it was unset before.
ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    setEnvironmentValue (name, previous);
}

// Linear scan that returns the first match in the stored order.
std::optional<std::string> RecordedHttpRequest::header (const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (::strcasecmp (key.c_str(), name.c_str()) == 0)
            return value;

    return std::nullopt;
}

// Counts repeated headers, e.g. two Accept lines give 2, which header() cannot show.
std::size_t RecordedHttpRequest::headerCount (const std::string& name) const
{
    return static_cast<std::size_t> (std::count_if (headers.begin(), headers.end(), [&name] (const auto& entry) {
        return ::strcasecmp (entry.first.c_str(), name.c_str()) == 0;
    }));
}

// The other fields keep their defaults: application/json, no delay, sent at once.
ScriptedHttpAnswer ScriptedHttpAnswer::json (int status, std::string body)
{
    ScriptedHttpAnswer answer;
    answer.status = status;
    answer.body = std::move (body);
    return answer;
}

// A body of `bytes` copies of fill, sent as text/plain; e.g. ofSize (200, 3) sends "xxx".
ScriptedHttpAnswer ScriptedHttpAnswer::ofSize (int status, std::size_t bytes, char fill)
{
    ScriptedHttpAnswer answer;
    answer.status = status;
    answer.body.assign (bytes, fill);
    answer.contentType = "text/plain";
    return answer;
}

// Status and body go unused, because serve shuts the connection down once the delay has passed.
ScriptedHttpAnswer ScriptedHttpAnswer::drop (std::chrono::milliseconds delay)
{
    ScriptedHttpAnswer answer;
    answer.dropConnection = true;
    answer.delay = delay;
    return answer;
}

// Keeps httplib out of the header, which only forward-declares Request and Response.
struct GatewayTestServer::Impl
{
    httplib::Server server;
};

// Port 0 asks for any free port.
GatewayTestServer::GatewayTestServer() : GatewayTestServer (0)
{
}

GatewayTestServer::GatewayTestServer (int port)
    : impl (std::make_unique<Impl>()),
      noProxyUpper ("NO_PROXY", "127.0.0.1,localhost"),
      noProxyLower ("no_proxy", "127.0.0.1,localhost")
{
    // A client that goes away mid-answer must not take the test process with it.
    std::signal (SIGPIPE, SIG_IGN);

    // An unmatched request gets this 404 until setFallbackAnswer replaces it.
    fallback = ScriptedHttpAnswer::json (404, "{\"error\":\"no scripted answer\"}");

    auto& server = impl->server;
    const auto handler = [this] (const httplib::Request& request, httplib::Response& response) {
        serve (request, response);
    };
    // The pattern ".*" routes every path of these six methods to serve.
    server.Get (".*", handler);
    server.Post (".*", handler);
    server.Put (".*", handler);
    server.Patch (".*", handler);
    server.Delete (".*", handler);
    server.Options (".*", handler);
    // httplib then closes each connection after its first request, so every request arrives on a
    // connection of its own.
    server.set_keep_alive_max_count (1);

    // bind_to_any_port returns the port it got, or a value below 1 on failure; bind_to_port
    // returns a bool, turned here into the asked port or -1.
    if (port == 0)
        listeningPort = server.bind_to_any_port ("127.0.0.1");
    else
        listeningPort = server.bind_to_port ("127.0.0.1", port) ? port : -1;

    // No listener thread exists yet, so nothing needs joining. The NO_PROXY variables are already
    // set, and they are restored as the built members are destroyed.
    if (listeningPort <= 0)
        throw std::runtime_error ("GatewayTestServer: no free port on 127.0.0.1");

    // The lambda holds a reference into impl, which outlives the thread because stop() joins it
    // before impl is destroyed.
    listener = std::thread ([&server] { server.listen_after_bind(); });

    // Waits at most about one second (500 times 2 ms) for the listener to run, then goes on
    // regardless.
    for (int i = 0; i < 500 && ! server.is_running(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

GatewayTestServer::~GatewayTestServer()
{
    // Server threads use mutex, the queue and impl, so they are stopped and joined before any
    // member is destroyed.
    stop();
}

void GatewayTestServer::stop()
{
    {
        const std::lock_guard lock (mutex);
        // Sets stopping under the lock, so a pause that checks its predicate after this sees it
        // and returns false, which ends delays and stalls.
        stopping = true;
    }
    changed.notify_all();
    impl->server.stop();

    // The listener is joined only while joinable, so a second call skips the join.
    if (listener.joinable())
        listener.join();
}

std::string GatewayTestServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (listeningPort);
}

std::string GatewayTestServer::url (const std::string& path) const
{
    return baseUrl() + path;
}

void GatewayTestServer::enqueue (ScriptedHttpAnswer answer)
{
    const std::lock_guard lock (mutex);
    answers.push_back (std::move (answer));
}

// Each answer takes the lock on its own, so a request arriving meanwhile can take an early answer
// before the later ones are queued.
void GatewayTestServer::enqueue (std::vector<ScriptedHttpAnswer> scripted)
{
    for (auto& answer : scripted)
        enqueue (std::move (answer));
}

void GatewayTestServer::setFallbackAnswer (ScriptedHttpAnswer answer)
{
    const std::lock_guard lock (mutex);
    // The fallback is copied out for each unmatched request and never used up.
    fallback = std::move (answer);
}

void GatewayTestServer::setRequestObserver (std::function<void (const RecordedHttpRequest&)> newObserver)
{
    const std::lock_guard lock (mutex);
    // serve copies the observer under the lock, so a new one applies from the next request on.
    observer = std::move (newObserver);
}

void GatewayTestServer::setAnswerer (Answerer newAnswerer)
{
    const std::lock_guard lock (mutex);
    answerer = std::move (newAnswerer);
}

std::vector<RecordedHttpRequest> GatewayTestServer::requests() const
{
    const std::lock_guard lock (mutex);
    // Returns a copy that the test can read while the server keeps recording.
    return recorded;
}

std::size_t GatewayTestServer::requestCount() const
{
    const std::lock_guard lock (mutex);
    return recorded.size();
}

bool GatewayTestServer::waitForRequests (std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock (mutex);
    // changed is notified for each recorded request, each stall and on stop; the predicate is
    // checked again after each wake, so other notifications do not end the wait early.
    return changed.wait_for (lock, timeout, [&] { return recorded.size() >= count; });
}

bool GatewayTestServer::waitForStalls (std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock (mutex);
    return changed.wait_for (lock, timeout, [&] { return stalls >= count; });
}

void GatewayTestServer::noteStall()
{
    {
        const std::lock_guard lock (mutex);
        ++stalls;
    }
    changed.notify_all();
}

// The first queued answer whose pathFilter is empty or equal to path is taken. Example: with the
// queue [filter /a, any], a request for /b takes the second, and a later /a takes the first.
ScriptedHttpAnswer GatewayTestServer::takeAnswerFor (const std::string& path)
{
    const std::lock_guard lock (mutex);
    const auto match = std::find_if (answers.begin(), answers.end(), [&path] (const ScriptedHttpAnswer& answer) {
        return answer.pathFilter.empty() || answer.pathFilter == path;
    });

    if (match == answers.end())
        return fallback;

    auto answer = std::move (*match);
    answers.erase (match);
    return answer;
}

bool GatewayTestServer::pause (std::chrono::milliseconds duration) const
{
    std::unique_lock lock (mutex);
    // The predicate is checked first, so once stopping is set this returns false at once. A zero
    // duration returns true at once unless the server is stopping.
    return ! changed.wait_for (lock, duration, [this] { return stopping; });
}

void GatewayTestServer::serve (const httplib::Request& request, httplib::Response& response)
{
    // The record is copied into recorded under the lock and handed to the callbacks, which never
    // touch the shared vector.
    RecordedHttpRequest record;
    record.method = request.method;
    record.path = request.path;
    record.target = request.target;
    record.headers.assign (request.headers.begin(), request.headers.end());
    record.body = request.body;
    record.receivedAt = std::chrono::steady_clock::now();

    // The callbacks are copied under the lock and called outside it, so they can call back into
    // the server, e.g. enqueue, without blocking on the mutex.
    std::function<void (const RecordedHttpRequest&)> currentObserver;
    Answerer currentAnswerer;
    {
        const std::lock_guard lock (mutex);
        recorded.push_back (record);
        currentObserver = observer;
        currentAnswerer = answerer;
    }
    changed.notify_all();

    if (currentObserver)
        currentObserver (record);

    // An answer from the answerer bypasses the queue; nullopt, or no answerer, takes from the
    // queue or the fallback.
    auto chosen = currentAnswerer ? currentAnswerer (record) : std::nullopt;
    const auto answer = chosen ? std::move (*chosen) : takeAnswerFor (request.path);

    // A stop during the delay also drops the connection. After the shutdown the client sees a
    // close with no answer, and the 500 only fills in a response that can no longer reach it.
    if (! pause (answer.delay) || answer.dropConnection)
    {
        shutDownConnection (request.local_port, request.remote_port);
        response.status = 500;
        return;
    }

    response.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        response.set_header (name, value);

    // answer is a local that ends when serve returns, so the providers get their own copy of what
    // they need.
    auto plan = std::make_shared<BodyPlan>();
    plan->body = answer.body;
    plan->trickleBytes = answer.trickleBytes;
    plan->tricklePause = answer.tricklePause;
    plan->stallAfterBytes = answer.stallAfterBytes;
    plan->stallFor = answer.stallFor;

    // At the stall point it counts the stall, waits stallFor or until stop, and returns false, so
    // httplib ends the connection with the body unfinished. Otherwise it writes one piece and,
    // when trickling, waits tricklePause; a stop during that wait also ends the body.
    const auto sendPiece = [this, plan] (std::size_t offset, httplib::DataSink& sink) {
        if (plan->stallsAt (offset))
        {
            noteStall();
            pause (plan->stallFor);
            return false;
        }

        if (! sink.write (plan->body.data() + offset, plan->nextPieceSize (offset)))
            return false;

        return plan->tricklePause.count() == 0 || pause (plan->tricklePause);
    };

    // Without a body to count, only a chunked answer can stall after its headers.
    if (answer.chunked || (plan->body.empty() && plan->stallAfterBytes))
    {
        // Ends the stream once the body is all out, unless the stall point lies at that offset:
        // with an empty body and stallAfterBytes 0, offset 0 goes to sendPiece, which stalls.
        response.set_chunked_content_provider (answer.contentType, [plan, sendPiece] (std::size_t offset, httplib::DataSink& sink) {
            if (offset >= plan->body.size() && ! plan->stallsAt (offset))
            {
                sink.done();
                return true;
            }
            return sendPiece (offset, sink);
        });
        return;
    }

    // No bytes to provide and no stall to reach, because an empty body with stallAfterBytes took
    // the chunked branch above.
    if (plan->body.empty())
    {
        response.set_content (std::string(), answer.contentType);
        return;
    }

    // The Content-Length is the full body size, so a stalled body arrives shorter than its headers
    // promise.
    response.set_content_provider (plan->body.size(), answer.contentType,
                                   [sendPiece] (std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                       return sendPiece (offset, sink);
                                   });
}
} // namespace tavo::melody::test
