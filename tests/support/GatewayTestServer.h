#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib
{
struct Request;
struct Response;
} // namespace httplib

namespace tavo::melody::test
{
// Sets (or with std::nullopt removes) one environment variable for the
// object's lifetime and puts the old value back afterwards.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (std::string name, std::optional<std::string> value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

// One request as the server received it.
struct RecordedHttpRequest
{
    std::string method;
    std::string path; // without the query
    std::string target; // as sent, query included
    std::vector<std::pair<std::string, std::string>> headers; // sorted by name (ignoring case)
    std::string body;
    std::chrono::steady_clock::time_point receivedAt;

    // The first value of a header (name compared ignoring case), or nullopt.
    std::optional<std::string> header (const std::string& name) const;
    std::size_t headerCount (const std::string& name) const;
};

// How the server answers one request. The default is a complete 200 answer
// with an empty JSON body, sent at once.
struct ScriptedHttpAnswer
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers; // extra answer headers

    std::chrono::milliseconds delay { 0 }; // before anything is sent
    bool dropConnection = false;           // after the delay, close the connection without a byte
    bool chunked = false;                  // chunked transfer encoding instead of a Content-Length

    // Trickle: send the body in pieces of this many bytes with a pause after
    // each (0: all at once).
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds tricklePause { 0 };

    // Stall: after this many body bytes send nothing more; after stallFor (or
    // when the server stops) close the connection with the body unfinished.
    std::optional<std::size_t> stallAfterBytes;
    std::chrono::milliseconds stallFor { 10000 };

    // Only requests whose path equals this take the answer (empty: any path).
    std::string pathFilter;

    static ScriptedHttpAnswer json (int status, std::string body);
    static ScriptedHttpAnswer ofSize (int status, std::size_t bytes, char fill = 'x');
    static ScriptedHttpAnswer drop (std::chrono::milliseconds delay = {});
};

// A small HTTP/1.1 server on 127.0.0.1 (a free port) that stands in for the
// gateway, the account service or the telemetry endpoint. It records every
// request and answers from a queue of scripted answers, in order; when none
// matches it sends the fallback answer (404 by default). Every connection
// carries one request. Sets NO_PROXY for loopback while it lives, so libcurl
// talks to it directly.
class GatewayTestServer
{
public:
    GatewayTestServer();
    // Listens on this port of 127.0.0.1 (throws when it is taken).
    explicit GatewayTestServer (int port);
    ~GatewayTestServer();
    GatewayTestServer (const GatewayTestServer&) = delete;
    GatewayTestServer& operator= (const GatewayTestServer&) = delete;

    int port() const noexcept { return listeningPort; }
    std::string baseUrl() const; // "http://127.0.0.1:<port>"
    std::string url (const std::string& path) const;

    void enqueue (ScriptedHttpAnswer answer);
    void enqueue (std::vector<ScriptedHttpAnswer> answers);
    void setFallbackAnswer (ScriptedHttpAnswer answer);

    // Called on the server thread for each request after it was recorded and
    // before it is answered.
    void setRequestObserver (std::function<void (const RecordedHttpRequest&)> observer);

    // Lets the test pick the answer of each request from what it carries
    // (called on the server thread after the observer); std::nullopt leaves
    // the request to the queue.
    using Answerer = std::function<std::optional<ScriptedHttpAnswer> (const RecordedHttpRequest&)>;
    void setAnswerer (Answerer answerer);

    std::vector<RecordedHttpRequest> requests() const;
    std::size_t requestCount() const;
    // Waits until at least `count` requests arrived; false on time-out.
    bool waitForRequests (std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until at least `count` answers have stalled, that is, have
    // written everything they send before their stall; false on time-out.
    bool waitForStalls (std::size_t count, std::chrono::milliseconds timeout) const;

    // Ends every delay and stall at once and stops accepting connections.
    void stop();

private:
    struct Impl;

    void serve (const httplib::Request& request, httplib::Response& response);
    ScriptedHttpAnswer takeAnswerFor (const std::string& path);
    // True when the wait ran its full time, false when the server stops.
    bool pause (std::chrono::milliseconds duration) const;
    void noteStall();

    std::unique_ptr<Impl> impl;
    int listeningPort = 0;
    ScopedEnvironmentVariable noProxyUpper;
    ScopedEnvironmentVariable noProxyLower;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<ScriptedHttpAnswer> answers;
    ScriptedHttpAnswer fallback;
    std::vector<RecordedHttpRequest> recorded;
    std::size_t stalls = 0;
    std::function<void (const RecordedHttpRequest&)> observer;
    Answerer answerer;
    bool stopping = false;
    std::thread listener;
};
} // namespace tavo::melody::test
