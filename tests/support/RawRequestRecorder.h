#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavo::melody::test
{
// A listener on 127.0.0.1 (a free port, on the same HTTP library as
// GatewayTestServer) that keeps every request exactly as its bytes arrived:
// request line, headers in the client's order, blank line and body. The
// parsed requests of GatewayTestServer cannot show that (its library sorts
// headers by name). Each connection carries one request, read up to its
// Content-Length, and gets the same fixed answer. Sets NO_PROXY for loopback
// while it lives.
class RawRequestRecorder
{
public:
    // `answer` is the body of the 200 answer each request gets.
    explicit RawRequestRecorder (std::string answerBody);
    ~RawRequestRecorder();
    RawRequestRecorder (const RawRequestRecorder&) = delete;
    RawRequestRecorder& operator= (const RawRequestRecorder&) = delete;

    int port() const noexcept { return listeningPort; }
    std::string url (const std::string& path) const; // "http://127.0.0.1:<port>" + path

    std::vector<std::string> requests() const;
    bool waitForRequests (std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;

    void record (std::string bytes);

    std::unique_ptr<Impl> impl;
    int listeningPort = 0;
    std::thread listener;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> recorded;
};
} // namespace tavo::melody::test
