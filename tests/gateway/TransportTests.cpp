/*
 * Tests the gateway transport. They cover how endpoint URLs are built from a base address, how raw
 * transport error text becomes a user-facing message with the credential redacted, how timeouts
 * are clamped, how header lines are split, and how the libcurl-backed performWithCurl behaves
 * against a loopback GatewayTestServer. Each loopback test queues scripted answers in the order
 * its requests will be made, then checks both the returned result (failed, status, text) and what
 * the server recorded. Failure text carries a "(timeoutMs=…, connectTimeoutMs=…, elapsedMs=…)"
 * figures block, and several tests feed it straight into formatNetworkErrorMessage so both halves
 * are checked together.
 */
#include "melody/common/Utf8.h"
#include "melody/gateway/GatewayTransport.h"
#include "melody/gateway/detail/GatewayTransportDetail.h"
#include "support/GatewayTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;
using test::GatewayTestServer;
using test::ScriptedHttpAnswer;

// 8388608 is 8 × 1024 × 1024. The size tests place answers exactly at this value and one byte over
// it, pinning the boundary of the 8 MiB limit named in the overflow message.
constexpr std::size_t eightMiB = 8388608;

juce::String timeoutText()
{
    // Expected fixed text for anything formatNetworkErrorMessage classifies as a time-out. Cases
    // append the diagnostics suffix to it when the raw message carries figures or extra detail.
    return utf8 ("Tavo AI Gateway 生成超时：当前 Lumo/AI 档位请求等待时间已耗尽。请重试，或先缩短小节、降低复杂度后再次生成。");
}

// The 10000 ms timeout lies inside the clamp range and under... is below neither bound, so failure
// text from these requests reads timeoutMs=10000, connectTimeoutMs=10000, matching the { 10000,
// 10000, 10000 } limits case.
AiGatewayHttpRequest requestTo (const std::string& url, juce::String body = {})
{
    AiGatewayHttpRequest request;
    request.url = juce::String (url);
    request.headers = "Content-Type: application/json\r\n";
    request.body = std::move (body);
    request.timeoutMs = 10000;
    return request;
}

std::chrono::milliseconds millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
}

// A port on 127.0.0.1 that nothing listens on any more.
int closedPort()
{
    // Starts a server only to obtain a port, then stops it so that a later connect to that port is
    // refused rather than answered.
    GatewayTestServer server;
    const auto port = server.port();
    server.stop();
    return port;
}

// ---------------------------------------------------------------------------
// Endpoint URLs

struct UrlCase
{
    const char* baseUrl;
    const char* chat;
    const char* models;
};

TEST (TransportUrls, EveryBaseFormReachesBothEndpoints)
{
    // Trailing slashes and surrounding spaces are dropped. A base already ending in
    // chat/completions or models (any case) keeps that path as written, and the other endpoint is
    // built from the prefix with a lower-case suffix. An existing v1 segment keeps its case,
    // otherwise /v1 is appended; "xv1" shows only a whole segment counts.
    const UrlCase cases[] = {
        { "https://gw.example:8443", "https://gw.example:8443/v1/chat/completions", "https://gw.example:8443/v1/models" },
        { "  https://gw.example:8443/v1///  ", "https://gw.example:8443/v1/chat/completions", "https://gw.example:8443/v1/models" },
        { "https://gw.example:8443/v1/chat/completions/", "https://gw.example:8443/v1/chat/completions", "https://gw.example:8443/v1/models" },
        { "https://gw.example:8443/V1/Chat/Completions", "https://gw.example:8443/V1/Chat/Completions", "https://gw.example:8443/V1/models" },
        { "https://gw.example:8443/V1/MODELS", "https://gw.example:8443/V1/chat/completions", "https://gw.example:8443/V1/MODELS" },
        { "https://gw.example:8443/proxy/V1", "https://gw.example:8443/proxy/V1/chat/completions", "https://gw.example:8443/proxy/V1/models" },
        { "https://gw.example:8443/api/", "https://gw.example:8443/api/v1/chat/completions", "https://gw.example:8443/api/v1/models" },
        { "https://gw.example:8443/xv1", "https://gw.example:8443/xv1/v1/chat/completions", "https://gw.example:8443/xv1/v1/models" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (buildChatCompletionsUrl (c.baseUrl), juce::String (c.chat)) << c.baseUrl;
        EXPECT_EQ (buildModelsUrl (c.baseUrl), juce::String (c.models)) << c.baseUrl;
    }
}

// ---------------------------------------------------------------------------
// User-facing failure text

struct MessageCase
{
    const char* message;
    const char* credential;
    juce::String expected;
};

TEST (TransportErrorMessage, ClassifiesRedactsAndAddsDiagnostics)
{
    const auto networkError = utf8 ("Tavo AI Gateway 网络错误");
    // An empty or blank message gives the bare network error. A leading "Timeout was reached" (any
    // case) is removed, and what follows becomes the diagnostics. "after N milliseconds" is
    // shortened to an N ms form. Unmatched messages get ": " plus the raw text. The overflow text
    // maps to one fixed message whatever its figures. The credential is trimmed, then each
    // case-sensitive match is replaced by [redacted].
    const MessageCase cases[] = {
        { "", "", networkError },
        { "  ", "sk-1", networkError },
        { "Timeout was reached (timeoutMs=300000, connectTimeoutMs=15000, elapsedMs=300004)", "",
          timeoutText() + utf8 (" 诊断：(timeoutMs=300000, connectTimeoutMs=15000, elapsedMs=300004)") },
        { "timeout WAS reached", "", timeoutText() },
        { "Operation timed out after 30001 milliseconds with 0 bytes received", "", timeoutText() + utf8 (" 诊断：超过 30001 ms") },
        { "Operation timed out", "", timeoutText() },
        { "proxy gave a time-out", "", timeoutText() + utf8 (" 诊断：proxy gave a time-out") },
        { "Resolving timed out after 5000 ms", "", timeoutText() + utf8 (" 诊断：Resolving timed out after 5000 ms") },
        // The transport's own diagnostic says "timeoutMs" on every failure:
        // that alone is no time-out.
        { "Couldn't connect to server (timeoutMs=5000, connectTimeoutMs=5000, elapsedMs=0)", "",
          networkError + ": Couldn't connect to server (timeoutMs=5000, connectTimeoutMs=5000, elapsedMs=0)" },
        { "SSL peer certificate or SSH remote key was not OK (timeoutMs=45000, connectTimeoutMs=15000, elapsedMs=12)", "",
          networkError + ": SSL peer certificate or SSH remote key was not OK (timeoutMs=45000, connectTimeoutMs=15000, elapsedMs=12)" },
        { "Gateway response exceeded the 8 MiB safety limit (timeoutMs=300000, connectTimeoutMs=15000, elapsedMs=80)", "",
          utf8 ("Tavo AI Gateway 响应超过 8 MiB 安全上限") },
        { "bad key sk-live-1 and again sk-live-1", "  sk-live-1 ", networkError + ": bad key [redacted] and again [redacted]" },
        { "bad key SK-LIVE-1", "sk-live-1", networkError + ": bad key SK-LIVE-1" },
        { "Timeout was reached for sk-9 (timeoutMs=5000, connectTimeoutMs=5000, elapsedMs=5001)", "sk-9",
          timeoutText() + utf8 (" 诊断：for [redacted] (timeoutMs=5000, connectTimeoutMs=5000, elapsedMs=5001)") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatNetworkErrorMessage (juce::String (c.message), juce::String (c.credential)), c.expected) << c.message;
}

// ---------------------------------------------------------------------------
// Pieces of the built-in transport

TEST (TransportLimits, TimeoutsAreClampedAndConnectIsCapped)
{
    // Expected clamping: the total is held to 5000..300000, with zero or negative requests taken
    // as 5000, and connect is the total capped at 15000. For example, 400000 becomes 300000 total
    // with 15000 connect, and 10000 stays 10000 for both.
    const struct
    {
        int requested;
        int total;
        int connect;
    } cases[] = { { 0, 5000, 5000 }, { -7, 5000, 5000 }, { 10000, 10000, 10000 }, { 45000, 45000, 15000 }, { 400000, 300000, 15000 } };

    for (const auto& c : cases)
    {
        const auto timeouts = curlTimeoutsFor (c.requested, detail::gatewayTransferLimits);
        EXPECT_EQ (timeouts.totalMs, c.total) << c.requested;
        EXPECT_EQ (timeouts.connectMs, c.connect) << c.requested;
    }
}

TEST (TransportHeaders, LinesAreSplitTrimmedAndEmptyOnesDropped)
{
    // Both CRLF and bare LF end a line, each line is trimmed, and blank lines vanish, so input
    // that is only whitespace yields an empty vector.
    const auto lines = detail::curlHeaderLines ("X-First: one\r\n\r\n   X-Second: two  \r\nX-Third: three\n\n");
    EXPECT_EQ (lines, (std::vector<std::string> { "X-First: one", "X-Second: two", "X-Third: three" }));
    EXPECT_TRUE (detail::curlHeaderLines (" \r\n\n").empty());
}

// ---------------------------------------------------------------------------
// The built-in transport against a loopback server

TEST (TransportCurl, PostSendsBodyHeadersAndUserAgentAndReturnsTheAnswer)
{
    GatewayTestServer server;
    // The answer body is given as raw UTF-8 bytes, so the text check below shows the transport
    // decodes the answer as UTF-8.
    server.enqueue (ScriptedHttpAnswer::json (200, "{\"ok\":\"\xe4\xbd\xa0\xe5\xa5\xbd\"}"));

    auto request = requestTo (server.url ("/v1/chat/completions"), utf8 ("{\"prompt\":\"明亮\"}"));
    request.headers = "X-First: one\r\n\r\n   X-Second: two  \r\n";
    // The boolean selects POST when true and GET when false, as the methods recorded by the server
    // show.
    const auto result = performWithCurl (request, true);

    EXPECT_FALSE (result.failed) << result.text;
    EXPECT_EQ (result.status, 200);
    EXPECT_EQ (result.text, utf8 ("{\"ok\":\"你好\"}"));

    ASSERT_EQ (server.requestCount(), 1u);
    const auto sent = server.requests().front();
    EXPECT_EQ (sent.method, "POST");
    EXPECT_EQ (sent.path, "/v1/chat/completions");
    // The request body reaches the wire as UTF-8 bytes.
    EXPECT_EQ (sent.body, "{\"prompt\":\"\xe6\x98\x8e\xe4\xba\xae\"}");
    EXPECT_EQ (sent.header ("User-Agent"), "Tavo Melody/0.1.0");
    EXPECT_EQ (sent.header ("X-First"), "one");
    EXPECT_EQ (sent.header ("X-Second"), "two");
    // A single X-Second header shows the custom header lines are sent once after trimming.
    EXPECT_EQ (sent.headerCount ("X-Second"), 1u);
}

TEST (TransportCurl, GetIgnoresTheBodyAndErrorStatusesAreCompletedTransfers)
{
    GatewayTestServer server;
    // Three answers are served in queue order: one for the GET, then one for each POST in the
    // loop.
    server.enqueue ({ ScriptedHttpAnswer::json (200, "{\"data\":[]}"), ScriptedHttpAnswer::json (401, "denied"),
                      ScriptedHttpAnswer::json (503, "busy") });

    // A body passed with GET is not sent; the recorded request has an empty body.
    const auto models = performWithCurl (requestTo (server.url ("/v1/models"), "ignored"), false);
    EXPECT_FALSE (models.failed);
    EXPECT_EQ (models.status, 200);
    EXPECT_EQ (models.text, "{\"data\":[]}");

    // HTTP error statuses are completed transfers: failed stays false, and the status and body are
    // handed back for the caller to interpret.
    for (const auto& [status, text] : { std::pair { 401, "denied" }, std::pair { 503, "busy" } })
    {
        const auto result = performWithCurl (requestTo (server.url ("/v1/chat/completions"), "{}"), true);
        EXPECT_FALSE (result.failed);
        EXPECT_EQ (result.status, status);
        EXPECT_EQ (result.text, text);
    }

    const auto sent = server.requests();
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_EQ (sent[0].method, "GET");
    EXPECT_TRUE (sent[0].body.empty());
    EXPECT_EQ (sent[1].method, "POST");
}

TEST (TransportCurl, TrickledAndChunkedAnswersArriveWhole)
{
    GatewayTestServer server;
    // 40000 bytes sent in 8000-byte pieces with 5 ms pauses, then a chunked 30000-byte body in
    // 7000-byte pieces; both must be reassembled into the full fill text.
    auto trickled = ScriptedHttpAnswer::ofSize (200, 40000, 't');
    trickled.trickleBytes = 8000;
    trickled.tricklePause = 5ms;
    auto chunked = ScriptedHttpAnswer::ofSize (200, 30000, 'c');
    chunked.chunked = true;
    chunked.trickleBytes = 7000;
    server.enqueue ({ trickled, chunked });

    for (const auto& [size, fill] : { std::pair { 40000, 't' }, std::pair { 30000, 'c' } })
    {
        const auto result = performWithCurl (requestTo (server.url ("/any")), false);
        EXPECT_FALSE (result.failed) << result.text;
        EXPECT_EQ (result.text, juce::String::repeatedString (juce::String::charToString (fill), size));
    }
}

TEST (TransportCurl, AnswerSizeLimitIsCountedOnTheWire)
{
    const struct
    {
        std::size_t size;
        bool chunked;
        bool accepted;
    } cases[] = { { eightMiB, false, true }, { eightMiB + 1, false, false }, { eightMiB, true, true }, { eightMiB + 1, true, false } };

    // One server is reused, and each iteration queues its one answer just before making its
    // request.
    GatewayTestServer server;

    for (const auto& c : cases)
    {
        auto answer = ScriptedHttpAnswer::ofSize (200, c.size, 'a');
        answer.chunked = c.chunked;
        server.enqueue (answer);

        const auto result = performWithCurl (requestTo (server.url ("/big")), false);
        SCOPED_TRACE (testing::Message() << c.size << (c.chunked ? " chunked" : ""));

        if (c.accepted)
        {
            EXPECT_FALSE (result.failed) << result.text;
            EXPECT_EQ (static_cast<std::size_t> (result.text.getNumBytesAsUTF8()), c.size);
            continue;
        }

        EXPECT_TRUE (result.failed);
        // The status line arrived before the limit was exceeded, so the status stays 200 even
        // though the transfer failed.
        EXPECT_EQ (result.status, 200);
        EXPECT_TRUE (result.text.startsWith ("Gateway response exceeded the 8 MiB safety limit (timeoutMs=10000, connectTimeoutMs=10000, elapsedMs="))
            << result.text;
        EXPECT_TRUE (isGatewayResponseOverflow (result));
        EXPECT_EQ (formatNetworkErrorMessage (result.text, {}), utf8 ("Tavo AI Gateway 响应超过 8 MiB 安全上限"));
    }
}

TEST (TransportCurl, RefusedConnectionIsANetworkErrorWithTheFigures)
{
    // No response ever arrives, so the status is 0 and the text starts with libcurl's connect
    // error followed by the figures block.
    const auto result = performWithCurl (requestTo ("http://127.0.0.1:" + std::to_string (closedPort()) + "/v1/models"), false);

    EXPECT_TRUE (result.failed);
    EXPECT_EQ (result.status, 0);
    EXPECT_TRUE (result.text.startsWith ("Couldn't connect to server (timeoutMs=10000, connectTimeoutMs=10000, elapsedMs=")) << result.text;
    EXPECT_TRUE (formatNetworkErrorMessage (result.text, {}).startsWith (utf8 ("Tavo AI Gateway 网络错误: Couldn't connect to server")));
}

TEST (TransportCurl, ZeroTimeoutStillAllowsTheMinimum)
{
    auto request = requestTo ("http://127.0.0.1:" + std::to_string (closedPort()) + "/");
    request.timeoutMs = 0;
    // A zero request is clamped to the 5000 ms minimum, and the figures report the clamped values
    // rather than the requested 0.
    EXPECT_TRUE (performWithCurl (request, false).text.contains ("(timeoutMs=5000, connectTimeoutMs=5000, elapsedMs="));
}

TEST (TransportCurl, DroppedAndCutOffAnswersFail)
{
    GatewayTestServer server;
    auto cutOff = ScriptedHttpAnswer::ofSize (200, 1000, 'x');
    cutOff.stallAfterBytes = 10;
    cutOff.stallFor = 20ms;
    // The first answer drops the connection without responding. The second stops after 10 of its
    // 1000 bytes for 20 ms.
    server.enqueue ({ ScriptedHttpAnswer::drop(), cutOff });

    const auto dropped = performWithCurl (requestTo (server.url ("/drop")), false);
    EXPECT_TRUE (dropped.failed);
    EXPECT_EQ (dropped.status, 0);
    EXPECT_TRUE (formatNetworkErrorMessage (dropped.text, {}).startsWith (utf8 ("Tavo AI Gateway 网络错误: "))) << dropped.text;

    const auto partial = performWithCurl (requestTo (server.url ("/cut")), false);
    EXPECT_TRUE (partial.failed);
    EXPECT_EQ (partial.status, 200); // the status line had arrived
    // Bytes received before the cut are not returned as the result text.
    EXPECT_FALSE (partial.text.contains ("xxxxxxxxxx"));
    EXPECT_EQ (server.requestCount(), 2u);
}

TEST (TransportCurl, TimeOutReportsTheFiguresAndFormatsAsATimeOut)
{
    GatewayTestServer server;
    auto slow = ScriptedHttpAnswer::json (200, "{}");
    slow.delay = 60s; // never within the test
    server.enqueue (slow);

    // Copies the default limits and lowers the minimum to 100, so the 300 ms request is not raised
    // to 5000. The detail overload takes the limits explicitly, and connect equals the total
    // because 300 is below the cap.
    auto limits = detail::gatewayTransferLimits;
    limits.minTotalTimeoutMs = 100;
    auto request = requestTo (server.url ("/slow"));
    request.timeoutMs = 300;

    const auto start = std::chrono::steady_clock::now();
    const auto result = detail::performWithCurl (request, false, limits);
    const auto elapsed = millisecondsSince (start);

    EXPECT_TRUE (result.failed);
    // The lower bound shows the transfer waited the full timeout. The upper bound only rules out
    // waiting for the 60 s delay.
    EXPECT_GE (elapsed, 300ms);
    EXPECT_LT (elapsed, 20000ms);
    EXPECT_TRUE (result.text.startsWith ("Timeout was reached (timeoutMs=300, connectTimeoutMs=300, elapsedMs=")) << result.text;

    const auto formatted = formatNetworkErrorMessage (result.text, {});
    EXPECT_TRUE (formatted.startsWith (timeoutText() + utf8 (" 诊断：(timeoutMs=300, connectTimeoutMs=300, elapsedMs="))) << formatted;
}

TEST (TransportCurl, ProtocolsOtherThanHttpAreRefused)
{
    // A file URL is rejected before any transfer, with libcurl's "Unsupported protocol" text.
    const auto result = performWithCurl (requestTo ("file:///etc/hostname"), false);
    EXPECT_TRUE (result.failed);
    EXPECT_TRUE (result.text.startsWith ("Unsupported protocol")) << result.text;
}

// ---------------------------------------------------------------------------
// Cancellation through the transfer-progress callback

TEST (TransportCancel, FlagSetBeforeTheStartAbortsAtOnce)
{
    GatewayTestServer server;
    // The fallback answer gives the server a reply if the request gets through despite the raised
    // flag.
    server.setFallbackAnswer (ScriptedHttpAnswer::json (200, "{}"));

    auto request = requestTo (server.url ("/v1/chat/completions"), "{}");
    // With the flag already true, the progress callback aborts the transfer.
    request.cancelFlag = std::make_shared<std::atomic<bool>> (true);

    const auto start = std::chrono::steady_clock::now();
    const auto result = performWithCurl (request, true);

    EXPECT_TRUE (result.failed);
    EXPECT_LT (millisecondsSince (start), 10000ms);
    EXPECT_TRUE (result.text.startsWith ("Operation was aborted by an application callback")) << result.text;
    // An abort must not be classified as a time-out.
    EXPECT_FALSE (formatNetworkErrorMessage (result.text, {}).contains (utf8 ("超时")));
}

TEST (TransportCancel, NullOrClearFlagNeverAborts)
{
    GatewayTestServer server;
    auto answer = ScriptedHttpAnswer::ofSize (200, 20000, 'n');
    answer.trickleBytes = 5000;
    answer.tricklePause = 20ms;
    server.enqueue ({ answer, answer });

    // A null pointer and a false flag must both let the slow 20000-byte transfer finish. The
    // pauses give the progress callback many chances to run.
    for (const auto& flag : { std::shared_ptr<std::atomic<bool>>(), std::make_shared<std::atomic<bool>> (false) })
    {
        auto request = requestTo (server.url ("/slowish"));
        request.cancelFlag = flag;
        const auto result = performWithCurl (request, false);
        EXPECT_FALSE (result.failed) << result.text;
        EXPECT_EQ (result.text.length(), 20000);
    }
}

TEST (TransportCancel, FlagSetDuringAStalledTransferStopsIt)
{
    GatewayTestServer server;
    auto stalled = ScriptedHttpAnswer::ofSize (200, 100000, 's');
    stalled.stallAfterBytes = 1000;
    stalled.stallFor = 60s; // the transfer would hang for a minute
    server.enqueue (stalled);

    auto request = requestTo (server.url ("/stall"));
    request.cancelFlag = std::make_shared<std::atomic<bool>> (false);

    // Set once the status line and the first bytes are on their way.
    std::thread canceller ([&server, flag = request.cancelFlag] {
        // Blocks until the server reports it has reached the stall after 1000 bytes, or 10 s pass.
        server.waitForStalls (1, 10s);
        flag->store (true);
    });

    const auto start = std::chrono::steady_clock::now();
    const auto result = performWithCurl (request, false);
    const auto elapsed = millisecondsSince (start);
    // Joined after the transfer returns, so the thread, which holds the server by reference, ends
    // before the server is destroyed.
    canceller.join();

    EXPECT_TRUE (result.failed);
    // Headers and the first bytes arrived before the abort, so the status is 200.
    EXPECT_EQ (result.status, 200);
    EXPECT_TRUE (result.text.startsWith ("Operation was aborted by an application callback")) << result.text;
    EXPECT_LT (elapsed, 20000ms); // libcurl polls the callback at least once a second
}
} // namespace
} // namespace tavo::melody
