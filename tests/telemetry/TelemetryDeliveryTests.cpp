/*
 * Tests telemetry delivery: session ids, building a config from the gateway config and an
 * environment override, the exact HTTP request, how each server answer maps to a result, and the
 * process-wide background worker. Direct posts go through postTavoTelemetryEvents against local
 * servers that either script their answers or record the raw request bytes, and a stop token lets
 * a test abort a post that hangs. The async tests give consent inside a temporary home and drain
 * the shared worker by queuing a marker task. The worker's queue and its dropped and failed
 * counters live for the whole process, so tests compare counters with the values they read first.
 */
#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/TelemetryDelivery.h"
#include "melody/telemetry/detail/TelemetryDeliveryDetail.h"
#include "support/GatewayTestServer.h"
#include "support/RawRequestRecorder.h"
#include "support/TestFiles.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <thread>

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;
using test::GatewayTestServer;
using test::ScopedEnvironmentVariable;
using test::ScriptedHttpAnswer;

// Used both to build the URLs for the test servers and to check the default endpoint.
const char* const telemetryPath = "/api/v1/telemetry";

// Returns a config that meets every precondition for sending (endpoint, token, session, enabled),
// so a test can break exactly one field; the 5000 ms default is inside the clamp range and passes
// through unchanged.
TavoTelemetryConfig configFor (const std::string& url, std::int32_t timeoutMs = 5000)
{
    TavoTelemetryConfig config;
    config.endpoint = juce::String (url);
    config.accessToken = "token-abc";
    config.sessionId = "tavo-melody-session-1f";
    config.timeoutMs = timeoutMs;
    config.enabled = true;
    return config;
}

juce::var objectWith (const char* key, const juce::var& value)
{
    // The var takes a reference-counted hold on the DynamicObject, so the object created with new
    // is owned by the returned var.
    auto* object = new juce::DynamicObject();
    object->setProperty (key, value);
    return juce::var (object);
}

std::vector<TavoTelemetryEvent> threeEvents()
{
    // Three typed events; a scripted answer of "received": 3 is what counts as full delivery for
    // them.
    return { { "session_start", objectWith ("n", 1) },
             { "melody_generate_requested", objectWith ("n", 2) },
             { "session_end", objectWith ("n", 3) } };
}

// Transport failures are reported in libcurl's own text for the code, so the expected messages are
// built from it instead of hard-coding the wording.
juce::String curlText (CURLcode code)
{
    return juce::String::fromUTF8 (curl_easy_strerror (code));
}

// A port on 127.0.0.1 that nothing listens on any more.
int closedPort()
{
    GatewayTestServer server;
    const auto port = server.port();
    // Stopping the server frees the port, so a connection made later is refused.
    server.stop();
    return port;
}

// ---------------------------------------------------------------------------
// Session ids

TEST (TelemetrySessionId, IsPrefixedLowerCaseHexWithoutLeadingZeros)
{
    // The prefix is followed by a hexadecimal number of up to 16 digits with no leading zero, so a
    // value of 31 would appear as the prefix followed by 1f.
    const std::regex pattern ("tavo-melody-session-(0|[1-9a-f][0-9a-f]{0,15})");

    // 200 draws sample many values; the match is checked on every draw.
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE (std::regex_match (createTavoTelemetrySessionId().toStdString(), pattern));
}

TEST (TelemetrySessionId, ThreadsDrawDistinctIdsAtTheSameTime)
{
    constexpr int threadCount = 8;
    constexpr int idsPerThread = 500;
    std::vector<std::vector<std::string>> drawn (threadCount);
    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&drawn, t] {
            for (int i = 0; i < idsPerThread; ++i)
                drawn[(size_t) t].push_back (createTavoTelemetrySessionId().toStdString());
        });

    for (auto& thread : threads)
        thread.join();

    std::set<std::string> unique;
    for (const auto& ids : drawn)
        unique.insert (ids.begin(), ids.end());

    // A set size equal to all 4000 draws means no id repeated across threads.
    EXPECT_EQ (unique.size(), (size_t) threadCount * idsPerThread);
}

// ---------------------------------------------------------------------------
// Configuration from the gateway configuration

struct EndpointCase
{
    // nullopt stands for the variable being unset, as opposed to set but empty.
    std::optional<std::string> variable;
    std::optional<std::string> expected; // nullopt: the default endpoint
};

class TelemetryEndpointChoice : public ::testing::TestWithParam<EndpointCase>
{
};

TEST_P (TelemetryEndpointChoice, OverrideIsTrimmedAndOnlyHttpsOrLoopbackHttpIsTaken)
{
    const ScopedEnvironmentVariable variable ("TAVO_MELODY_TELEMETRY_URL", GetParam().variable);
    // The third argument becomes the config's enabled flag; the endpoint choice does not depend on
    // it.
    const auto config = telemetryConfigForGatewayConfig (AiGatewayConfig(), "s", true);
    // Every rejected override falls back to the default endpoint rather than to an empty endpoint.
    const auto expected = GetParam().expected ? juce::String (*GetParam().expected) : detail::defaultTelemetryEndpoint();
    EXPECT_EQ (config.endpoint, expected);
}

INSTANTIATE_TEST_SUITE_P (
    TelemetryUrlVariable, TelemetryEndpointChoice,
    ::testing::Values (
        EndpointCase { std::nullopt, std::nullopt },
        EndpointCase { "", std::nullopt },
        EndpointCase { " \t ", std::nullopt },
        EndpointCase { "  https://stats.example.net/v1/t  ", "https://stats.example.net/v1/t" },
        EndpointCase { "HTTPS://stats.example.net:8443", "HTTPS://stats.example.net:8443" },
        EndpointCase { "http://127.0.0.1:8080/api/v1/telemetry", "http://127.0.0.1:8080/api/v1/telemetry" },
        EndpointCase { "http://localhost/t", "http://localhost/t" },
        EndpointCase { "http://[::1]:9/t", "http://[::1]:9/t" },
        // The bearer token must not travel in the clear, nor to a file or
        // another protocol.
        EndpointCase { "http://stats.example.net/t", std::nullopt },
        EndpointCase { "http://127.0.0.1.example.net/t", std::nullopt },
        EndpointCase { "http://127.0.0.1@example.net/t", std::nullopt },
        EndpointCase { "http://localhost:80x/t", std::nullopt },
        EndpointCase { "https://user@example.net/t", std::nullopt },
        EndpointCase { "https://", std::nullopt },
        EndpointCase { "https://exa mple.net/t", std::nullopt },
        EndpointCase { "file:///etc/passwd", std::nullopt },
        EndpointCase { "ftp://example.net/t", std::nullopt },
        EndpointCase { "example.net/t", std::nullopt }));

TEST (TelemetryConfig, DefaultEndpointIsTheAccountOriginsTelemetryPath)
{
    // The origin has no trailing slash, so appending a path that starts with a slash gives no
    // double slash.
    EXPECT_EQ (detail::defaultTelemetryEndpoint(), detail::accountServiceOrigin() + telemetryPath);
    EXPECT_FALSE (detail::accountServiceOrigin().endsWithChar ('/'));
    EXPECT_TRUE (detail::accountServiceOrigin().isNotEmpty());
}

TEST (TelemetryConfig, TakesTheTrimmedAccountTokenNeverTheApiKey)
{
    AiGatewayConfig gateway;
    gateway.apiKey = "api-key-secret";
    gateway.accountToken = "  account-token \n";

    // The session id is trimmed as well as the token, and a false enabled argument is carried over
    // as is.
    const auto config = telemetryConfigForGatewayConfig (gateway, "  tavo-melody-session-9  ", false);
    EXPECT_EQ (config.accessToken, "account-token");
    EXPECT_EQ (config.sessionId, "tavo-melody-session-9");
    EXPECT_EQ (config.timeoutMs, 5000);
    EXPECT_FALSE (config.enabled);

    gateway.accountToken = "";
    // An empty account token gives an empty access token even though an API key is set, so the API
    // key is never used in its place.
    EXPECT_EQ (telemetryConfigForGatewayConfig (gateway, "s", true).accessToken, "");
    EXPECT_TRUE (telemetryConfigForGatewayConfig (gateway, "s", true).enabled);
}

TEST (TelemetryConfig, CredentialNeedsEndpointTokenAndSessionButNotEnabled)
{
    auto config = configFor ("https://t.example.net");
    config.enabled = false;
    EXPECT_TRUE (hasTavoTelemetryCredential (config));

    // The config is taken by value, so each call changes one field of an otherwise valid copy,
    // chosen through the pointer to member.
    const auto without = [] (TavoTelemetryConfig c, juce::String TavoTelemetryConfig::*field, const char* value) {
        c.*field = value;
        return hasTavoTelemetryCredential (c);
    };

    EXPECT_FALSE (without (config, &TavoTelemetryConfig::endpoint, " "));
    EXPECT_FALSE (without (config, &TavoTelemetryConfig::accessToken, ""));
    EXPECT_FALSE (without (config, &TavoTelemetryConfig::accessToken, " \t"));
    EXPECT_FALSE (without (config, &TavoTelemetryConfig::sessionId, "  "));
    // A line break inside the token would add a header line of its own.
    EXPECT_FALSE (without (config, &TavoTelemetryConfig::accessToken, "abc\r\nX-Injected: 1"));
    // Whitespace and line breaks at the ends are trimmed away and accepted; only a break inside
    // the token is refused.
    EXPECT_TRUE (without (config, &TavoTelemetryConfig::accessToken, " abc \r\n"));
}

TEST (TelemetryTransport, TimeOutsAreClampedToOneToThirtySecondsAndConnectToFive)
{
    const auto limits = detail::telemetryTransferLimits();
    const auto check = [&limits] (int requested, int total, int connect) {
        // Total time is clamped to 1000..30000 ms and connect time is the total capped at 5000:
        // 500 becomes 1000 and 1000, 20000 becomes 20000 and 5000, 60000 becomes 30000 and 5000.
        const auto timeouts = curlTimeoutsFor (requested, limits);
        EXPECT_EQ (timeouts.totalMs, total) << requested;
        EXPECT_EQ (timeouts.connectMs, connect) << requested;
    };

    check (500, 1000, 1000);
    check (-1, 1000, 1000);
    check (1500, 1500, 1500);
    check (5000, 5000, 5000);
    check (20000, 20000, 5000);
    check (60000, 30000, 5000);
}

// ---------------------------------------------------------------------------
// The request on the wire

TEST (TelemetryRequest, ExactBytesOnTheWire)
{
    test::RawRequestRecorder recorder ("{\"received\": 2}");
    auto config = configFor (recorder.url (telemetryPath));
    // Spaces around the endpoint and token show both are trimmed before they reach the request
    // line and the header.
    config.endpoint = "  " + config.endpoint + " ";
    config.accessToken = " token-abc ";

    auto* data = new juce::DynamicObject();
    data->setProperty ("operation", "generate_bass");
    data->setProperty ("bars", 8);
    data->setProperty ("styles", juce::Array<juce::var> { "Lo-fi" });

    // The blank-typed event is dropped, the padded type is trimmed, and the non-object data 5 is
    // sent as an empty object, as the expected body shows.
    const std::vector<TavoTelemetryEvent> events {
        { "  ", objectWith ("dropped", true) },
        { " session_start ", juce::var (data) },
        { "melody_import_midi", juce::var (5) },
    };

    const auto result = postTavoTelemetryEvents (config, events, {});
    EXPECT_TRUE (result.success) << result.message;
    ASSERT_EQ (recorder.requests().size(), 1u);

    // The body uses CRLF line ends and two-space indentation with no final line break, and its
    // members keep the order in which they were set.
    const std::string body = "{\r\n"
                             "  \"sessionId\": \"tavo-melody-session-1f\",\r\n"
                             "  \"events\": [\r\n"
                             "    {\r\n"
                             "      \"type\": \"session_start\",\r\n"
                             "      \"data\": {\r\n"
                             "        \"operation\": \"generate_bass\",\r\n"
                             "        \"bars\": 8,\r\n"
                             "        \"styles\": [\r\n"
                             "          \"Lo-fi\"\r\n"
                             "        ]\r\n"
                             "      }\r\n"
                             "    },\r\n"
                             "    {\r\n"
                             "      \"type\": \"melody_import_midi\",\r\n"
                             "      \"data\": {\r\n"
                             "      }\r\n"
                             "    }\r\n"
                             "  ]\r\n"
                             "}";
    // Content-Length is derived from the expected body, so any extra or missing byte in the body
    // also fails the length.
    const std::string expected = "POST /api/v1/telemetry HTTP/1.1\r\n"
                                 "Host: 127.0.0.1:" + std::to_string (recorder.port()) + "\r\n"
                                 "User-Agent: Tavo Melody/0.1.0\r\n"
                                 "Authorization: Bearer token-abc\r\n"
                                 "Content-Type: application/json\r\n"
                                 "Accept: application/json\r\n"
                                 "Content-Length: " + std::to_string (body.size()) + "\r\n"
                                 "\r\n" + body;
    EXPECT_EQ (recorder.requests().front(), expected);
}

TEST (TelemetryRequest, HeadersArePassedToTheTransportJoinedWithCrLf)
{
    // Built without sending: the URL is trimmed, headers are joined by CRLF with no trailing
    // break, and the timeout is carried over unchanged.
    const auto request = detail::buildTelemetryHttpRequest (configFor (" https://t.example.net/x "), threeEvents(), {});
    EXPECT_EQ (request.url, "https://t.example.net/x");
    EXPECT_EQ (request.headers, "Authorization: Bearer token-abc\r\nContent-Type: application/json\r\nAccept: application/json");
    EXPECT_EQ (request.timeoutMs, 5000);
}

struct NotAttemptedCase
{
    const char* name;
    std::function<void (TavoTelemetryConfig&, std::vector<TavoTelemetryEvent>&)> change;
};

TEST (TelemetryRequest, NothingIsSentWithoutPermissionCredentialOrTypedEvent)
{
    GatewayTestServer server;
    // Each case breaks one precondition of an otherwise valid config or event list.
    const std::vector<NotAttemptedCase> cases {
        { "disabled", [] (auto& c, auto&) { c.enabled = false; } },
        { "blank token", [] (auto& c, auto&) { c.accessToken = "  "; } },
        { "blank session", [] (auto& c, auto&) { c.sessionId = " "; } },
        { "empty endpoint", [] (auto& c, auto&) { c.endpoint = ""; } },
        { "no events", [] (auto&, auto& e) { e.clear(); } },
        { "only blank types", [] (auto&, auto& e) { e = { { " ", objectWith ("a", 1) }, { "", juce::var() } }; } },
    };

    for (const auto& testCase : cases)
    {
        auto config = configFor (server.url (telemetryPath));
        auto events = threeEvents();
        testCase.change (config, events);

        const auto result = postTavoTelemetryEvents (config, events, {});
        // Not attempted, with status 0 and an empty message, separates declining to send from a
        // failed send.
        EXPECT_FALSE (result.attempted) << testCase.name;
        EXPECT_FALSE (result.success) << testCase.name;
        EXPECT_EQ (result.httpStatus, 0) << testCase.name;
        EXPECT_TRUE (result.message.isEmpty()) << testCase.name;
    }

    // Checked across all cases together: not one request reached the server.
    EXPECT_EQ (server.requestCount(), 0u);
}

// ---------------------------------------------------------------------------
// Answers

struct AnswerCase
{
    const char* name;
    ScriptedHttpAnswer answer;
    bool success;
    std::int32_t status;
    juce::String message;
};

ScriptedHttpAnswer delayed (ScriptedHttpAnswer answer, std::chrono::milliseconds delay)
{
    answer.delay = delay;
    return answer;
}

ScriptedHttpAnswer redirect()
{
    auto answer = ScriptedHttpAnswer::json (302, "{\"received\": 3}");
    // The body claims full receipt, so a failure here shows the 302 was neither followed nor
    // counted as success.
    answer.headers = { { "Location", "/elsewhere" } };
    return answer;
}

std::vector<AnswerCase> answerCases()
{
    const juce::String noneReceived = "Telemetry server received 0 of 3 events";
    const auto json = ScriptedHttpAnswer::json;

    // Success needs a 2xx status and a numeric received, cut toward zero, equal to the number of
    // events sent; 2.5 becomes 2 and is reported as 2 of 3, 3.9 becomes 3 and succeeds, negatives
    // and any non-number, missing member or unparsable body count as 0, and a non-2xx status gives
    // only its number whatever the body says.
    return {
        { "received equal", json (200, "{\"received\": 3}"), true, 200, {} },
        { "received equal, 202", json (202, "{\"ok\": true, \"received\": 3}"), true, 202, {} },
        { "received written 3.0", json (200, "{\"received\": 3.0}"), true, 200, {} },
        { "received with a fraction reads as its integer part", json (200, "{\"received\": 3.9}"), true, 200, {} },
        { "received 2.5 of 3", json (200, "{\"received\": 2.5}"), false, 200, "Telemetry server received 2 of 3 events" },
        { "received -0.5 reads as 0", json (200, "{\"received\": -0.5}"), false, 200, noneReceived },
        { "received fewer", json (200, "{\"received\": 2}"), false, 200, "Telemetry server received 2 of 3 events" },
        { "received more", json (200, "{\"received\": 4}"), false, 200, "Telemetry server received 4 of 3 events" },
        { "received negative", json (200, "{\"received\": -5}"), false, 200, noneReceived },
        { "received as text", json (200, "{\"received\": \"3\"}"), false, 200, noneReceived },
        { "received as true", json (200, "{\"received\": true}"), false, 200, noneReceived },
        { "no received member", json (200, "{\"ok\": true}"), false, 200, noneReceived },
        { "array", json (200, "[3]"), false, 200, noneReceived },
        { "empty body", json (200, ""), false, 200, noneReceived },
        { "not JSON", json (200, "received 3"), false, 200, noneReceived },
        { "server error", json (500, "{\"received\": 3}"), false, 500, "HTTP 500" },
        { "unauthorised", json (401, "{}"), false, 401, "HTTP 401" },
        { "redirect not followed", redirect(), false, 302, "HTTP 302" },
        { "answer of exactly 1 MiB", ScriptedHttpAnswer::ofSize (200, 1048576), false, 200, noneReceived },
        { "answer over 1 MiB", ScriptedHttpAnswer::ofSize (200, 1048577), false, 200,
          "Telemetry response exceeded the 1 MiB safety limit" },
        { "no answer", ScriptedHttpAnswer::drop(), false, 0, curlText (CURLE_GOT_NOTHING) },
    };
}

TEST (TelemetryAnswers, EachAnswerGivesItsOutcome)
{
    for (const auto& testCase : answerCases())
    {
        SCOPED_TRACE (testCase.name);
        GatewayTestServer server;
        server.enqueue (testCase.answer);
        // The fallback would make a second request succeed; the request count of 1 below shows the
        // first outcome is final and no retry is made.
        server.setFallbackAnswer (ScriptedHttpAnswer::json (200, "{\"received\": 3}"));

        const auto result = postTavoTelemetryEvents (configFor (server.url (telemetryPath)), threeEvents(), {});

        EXPECT_TRUE (result.attempted);
        EXPECT_EQ (result.success, testCase.success);
        EXPECT_EQ (result.httpStatus, testCase.status);
        EXPECT_EQ (result.message, testCase.message);
        EXPECT_EQ (server.requestCount(), 1u);
    }
}

// 500 ms is raised to the 1 s floor: a post to a server that does not answer
// (within the test) times out, after a second at least, not half of one.
TEST (TelemetryAnswers, AShortTimeOutIsRaisedToTheOneSecondFloor)
{
    GatewayTestServer server;
    server.enqueue (delayed (ScriptedHttpAnswer::json (200, "{\"received\": 3}"), 60s));

    const auto start = std::chrono::steady_clock::now();
    const auto result = postTavoTelemetryEvents (configFor (server.url (telemetryPath), 500), threeEvents(), {});
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE (result.attempted);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.httpStatus, 0);
    EXPECT_EQ (result.message, curlText (CURLE_OPERATION_TIMEDOUT));
    // 950 ms rather than 1000 allows for timer and clock granularity.
    EXPECT_GE (elapsed, 950ms);
    // The server holds its answer for 60 s, so finishing well before that shows the post ended at
    // its own timeout.
    EXPECT_LT (elapsed, 20s) << "the post ends at its time-out, not with the answer";
}

TEST (TelemetryAnswers, RefusedConnectionGivesLibcurlsText)
{
    const auto result = postTavoTelemetryEvents (configFor ("http://127.0.0.1:" + std::to_string (closedPort()) + telemetryPath),
                                                 threeEvents(), {});
    EXPECT_TRUE (result.attempted);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.httpStatus, 0);
    EXPECT_EQ (result.message, curlText (CURLE_COULDNT_CONNECT));
}

TEST (TelemetryAnswers, StopTokenAbortsAHangingPost)
{
    GatewayTestServer server;
    server.enqueue (delayed (ScriptedHttpAnswer::json (200, "{\"received\": 3}"), 60s));

    std::stop_source stop;
    auto posting = std::async (std::launch::async, [&] {
        // A 30 s timeout cannot end the post inside the 10 s wait below, so only the stop token
        // can.
        return postTavoTelemetryEvents (configFor (server.url (telemetryPath), 30000), threeEvents(), stop.get_token());
    });

    // The stop is requested only after the request has reached the server, so the abort happens
    // mid-transfer.
    ASSERT_TRUE (server.waitForRequests (1, 10s));
    stop.request_stop();

    ASSERT_EQ (posting.wait_for (10s), std::future_status::ready);
    const auto result = posting.get();
    EXPECT_TRUE (result.attempted);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.httpStatus, 0);
    EXPECT_EQ (result.message, curlText (CURLE_ABORTED_BY_CALLBACK));
}

TEST (TelemetryAnswers, StopRequestedBeforehandSendsNoBody)
{
    GatewayTestServer server;
    std::stop_source stop;
    stop.request_stop();

    // A token stopped in advance still counts as an attempt, but the transfer is aborted before
    // any request reaches the server.
    const auto result = postTavoTelemetryEvents (configFor (server.url (telemetryPath)), threeEvents(), stop.get_token());
    EXPECT_TRUE (result.attempted);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.message, curlText (CURLE_ABORTED_BY_CALLBACK));
    EXPECT_EQ (server.requestCount(), 0u);
}

// ---------------------------------------------------------------------------
// Posting through the process-wide worker

// A temporary home with consent given, for the posts queued on the shared
// worker. Each test starts from a drained worker.
class TelemetryAsync : public ::testing::Test
{
protected:
    // The fixture's home and HOME members are built before SetUp runs, so the consent file lands
    // in the temporary home.
    void SetUp() override
    {
        ASSERT_TRUE (setTavoTelemetryConsentEnabled (true));
        ASSERT_TRUE (drainWorker());
    }

    // Draining at the end keeps posts queued by this test from running during the next one.
    void TearDown() override { drainWorker(); }

    // Queues a marker task behind everything waiting and waits for it to run.
    static bool drainWorker()
    {
        // One deadline covers both the retries to queue the marker and the wait for it to run.
        const auto deadline = std::chrono::steady_clock::now() + 20s;

        while (std::chrono::steady_clock::now() < deadline)
        {
            auto reached = std::make_shared<std::promise<void>>();
            auto future = reached->get_future();

            // A refused marker, for instance when the queue is full, is retried every 10 ms; the
            // promise is shared so the task keeps it alive wherever it runs.
            if (detail::postToTelemetryWorker ([reached] (std::stop_token) { reached->set_value(); }))
                return future.wait_until (deadline) == std::future_status::ready;

            std::this_thread::sleep_for (10ms);
        }

        return false;
    }

    test::TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.path().getFullPathName().toStdString() };
};

TEST_F (TelemetryAsync, QueuedPostIsDelivered)
{
    GatewayTestServer server;
    server.setFallbackAnswer (ScriptedHttpAnswer::json (200, "{\"received\": 3}"));
    // The counters are process-wide, so only the change across this test is checked.
    const auto failedBefore = detail::telemetryAsyncFailedCount();

    ASSERT_TRUE (postTavoTelemetryEventsAsync (configFor (server.url (telemetryPath)), threeEvents()));
    ASSERT_TRUE (drainWorker());

    ASSERT_EQ (server.requestCount(), 1u);
    // The queued post reaches the server with the bearer token, and no failure is counted for it.
    EXPECT_EQ (server.requests().front().header ("Authorization"), "Bearer token-abc");
    EXPECT_EQ (detail::telemetryAsyncFailedCount(), failedBefore);
}

TEST_F (TelemetryAsync, RefusedBeforeQueuingWithoutPermissionConsentCredentialOrTypedEvent)
{
    GatewayTestServer server;
    const auto url = server.url (telemetryPath);
    const auto droppedBefore = detail::telemetryAsyncDroppedCount();

    auto disabled = configFor (url);
    disabled.enabled = false;
    auto tokenless = configFor (url);
    tokenless.accessToken = " ";

    EXPECT_FALSE (postTavoTelemetryEventsAsync (disabled, threeEvents()));
    EXPECT_FALSE (postTavoTelemetryEventsAsync (tokenless, threeEvents()));
    // A list whose only event has a blank type is refused like an empty one.
    EXPECT_FALSE (postTavoTelemetryEventsAsync (configFor (url), { { "  ", objectWith ("a", 1) } }));

    ASSERT_TRUE (setTavoTelemetryConsentEnabled (false));
    // Withdrawing consent is also checked before queuing.
    EXPECT_FALSE (postTavoTelemetryEventsAsync (configFor (url), threeEvents()));

    ASSERT_TRUE (drainWorker());
    EXPECT_EQ (server.requestCount(), 0u);
    // Refusals before queuing do not count as drops.
    EXPECT_EQ (detail::telemetryAsyncDroppedCount(), droppedBefore);
}

TEST_F (TelemetryAsync, ThirtyTwoWaitingPostsAreAcceptedTheNextIsDroppedAndOptingOutSendsNoneOfThem)
{
    GatewayTestServer server;
    // The first post runs against a silent server until its 3 s budget ends;
    // meanwhile the queue fills.
    server.enqueue (delayed (ScriptedHttpAnswer::json (200, "{\"received\": 3}"), 30s));
    server.setFallbackAnswer (ScriptedHttpAnswer::json (200, "{\"received\": 3}"));
    const auto url = server.url (telemetryPath);
    const auto droppedBefore = detail::telemetryAsyncDroppedCount();
    const auto failedBefore = detail::telemetryAsyncFailedCount();

    // The 3000 ms timeout lets the first post give up on the silent server well before the 30 s
    // answer.
    ASSERT_TRUE (postTavoTelemetryEventsAsync (configFor (url, 3000), threeEvents()));
    // Waiting until the first post is in flight means it no longer occupies a queue slot, leaving
    // 32 free.
    ASSERT_TRUE (server.waitForRequests (1, 10s));

    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE (postTavoTelemetryEventsAsync (configFor (url), threeEvents())) << i;

    // The 33rd post is refused and counted as one drop.
    EXPECT_FALSE (postTavoTelemetryEventsAsync (configFor (url), threeEvents()));
    EXPECT_EQ (detail::telemetryAsyncDroppedCount(), droppedBefore + 1);

    // Opting out while 32 posts wait: they are taken off the queue but none of them sends.
    ASSERT_TRUE (setTavoTelemetryConsentEnabled (false));
    ASSERT_TRUE (drainWorker());

    // Only the first, timed-out request ever reached the server.
    EXPECT_EQ (server.requestCount(), 1u);
    // The timeout of the first post is the only failure counted; posts skipped after opting out
    // are not counted as failures.
    EXPECT_EQ (detail::telemetryAsyncFailedCount(), failedBefore + 1);
}
} // namespace
} // namespace tavo::melody
