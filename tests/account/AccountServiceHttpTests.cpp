/*
 * Tests the account HTTP layer: which origin is used and how it is trimmed, how time-outs are
 * clamped, how JSON and bearer header blocks are built, how error text and session payloads are
 * read, and how send behaves. The send tests run the real libcurl transport against loopback test
 * servers with scripted answers: headers and bodies, the 1 MiB answer limit, dropped and refused
 * connections, time-outs, non-HTTP schemes and stop tokens. The last test shows that an injected
 * transport replaces libcurl entirely.
 */
#include "AccountTestSupport.h"

#include "melody/account/AccountServiceHttp.h"
#include "melody/account/detail/AccountServiceHttpDetail.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/Utf8.h"
#include "support/AccountServiceTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;
using test::AccountServiceTestServer;
using test::GatewayTestServer;
using test::ScriptedHttpAnswer;

// 1024 x 1024 bytes, the largest answer body send accepts.
constexpr std::size_t oneMiB = 1048576;

// Elapsed steady time, truncated to whole milliseconds.
std::chrono::milliseconds millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
}

// A POST built as an account call builds one: the JSON header block and the default account
// time-out; the body defaults to an empty JSON object.
MelodyAccountHttpRequest postTo (const std::string& url, juce::String body = "{}")
{
    MelodyAccountHttpRequest request;
    request.url = juce::String (url);
    request.headers = detail::accountJsonHeaders;
    request.body = std::move (body);
    request.timeoutMs = detail::accountRequestTimeoutMs;
    request.post = true;
    return request;
}

// ---------------------------------------------------------------------------
// Origin, time-outs and header blocks

TEST (AccountServiceOrigin, CompiledInOriginIsTrimmedWithoutTrailingSlash)
{
    // An empty override clears any override, so the compiled-in origin is the one in effect.
    detail::setAccountServiceOriginForTesting ({});
    const auto expected = test::compiledInAccountOrigin();

    EXPECT_EQ (melodyAccountServiceOrigin(), expected);
    EXPECT_TRUE (expected.startsWith ("http://") || expected.startsWith ("https://"));
    // Blank input falls back to the origin currently in effect, which here is the compiled-in one.
    EXPECT_EQ (detail::trimOrigin (""), expected);
    EXPECT_EQ (detail::trimOrigin ("  \t "), expected);
}

TEST (AccountServiceOrigin, OverridesAreTrimmedAndLoseEveryTrailingSlash)
{
    // Surrounding blanks are trimmed and every trailing slash is removed, while a port is kept.
    EXPECT_EQ (detail::trimOrigin (" https://a.example// "), "https://a.example");
    EXPECT_EQ (detail::trimOrigin ("https://a.example:8443"), "https://a.example:8443");

    {
        // While the account double lives, its base URL is the origin in effect, and blank input to
        // trimOrigin falls back to it.
        AccountServiceTestServer server;
        EXPECT_EQ (melodyAccountServiceOrigin(), juce::String (server.baseUrl())) << "the double's \"/\" is dropped";
        EXPECT_EQ (detail::trimOrigin ("   "), juce::String (server.baseUrl()));
    }

    // Destroying the double restores the compiled-in origin.
    EXPECT_EQ (melodyAccountServiceOrigin(), test::compiledInAccountOrigin()) << "the double's origin does not stay behind";
}

TEST (AccountServiceOrigin, EnvironmentCannotRedirectIt)
{
    // Both variables are set only for this scope; the origin must read the same before and after.
    const auto before = melodyAccountServiceOrigin();
    test::ScopedEnvironmentVariable origin ("TAVO_MELODY_ACCOUNT_ORIGIN", "http://attacker.example");
    test::ScopedEnvironmentVariable url ("TAVO_MELODY_ACCOUNT_URL", "http://attacker.example");
    EXPECT_EQ (melodyAccountServiceOrigin(), before);
}

TEST (AccountServiceLimits, TimeoutIsClampedToOneToThirtySeconds)
{
    // Pairs of requested and applied milliseconds: 0, negative values and 500 are raised to 1000,
    // 60000 is cut to 30000, and both bounds pass unchanged.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        { 15000, 15000 }, { 500, 1000 }, { 60000, 30000 }, { 0, 1000 }, { -5, 1000 }, { 1000, 1000 }, { 30000, 30000 },
    };

    for (const auto& [requested, applied] : cases)
        EXPECT_EQ (detail::clampedAccountTimeoutMs (requested), applied) << requested;
}

TEST (AccountServiceHeaders, JsonBlockWithAndWithoutBearer)
{
    // Lines are joined by a single "\n", with no trailing line break.
    EXPECT_EQ (juce::String (detail::accountJsonHeaders), "Content-Type: application/json\nAccept: application/json");
    EXPECT_EQ (detail::accountBearerHeaders ("tok-1"),
               juce::String ("Content-Type: application/json\nAccept: application/json\nAuthorization: Bearer tok-1"));
}

// A line break in the token would end the Authorization line and start header
// lines of the token's own; any control character (C0, DEL, C1) is refused.
TEST (AccountServiceHeaders, BearerTokenWithAControlCharacterGivesNoHeaderBlock)
{
    // Cases cover LF, CRLF, a lone CR, a tab, DEL, and a two-byte UTF-8 C1 character.
    for (const auto& token : { juce::String ("tok\nHost: elsewhere"), juce::String ("tok\r\nX: 1"), juce::String ("tok\r"),
                               juce::String ("t\tok"), juce::String ("tok\x7f"), utf8 ("tok\xc2\x85") })
        EXPECT_FALSE (detail::accountBearerHeaders (token).has_value()) << token.replace ("\n", "\\n").replace ("\r", "\\r");
    // A two-byte UTF-8 letter outside the control ranges passes, and the header block comes back
    // unchanged around it.
    EXPECT_EQ (detail::accountBearerHeaders (utf8 ("t\xc3\xb6k")),
               utf8 ("Content-Type: application/json\nAccept: application/json\nAuthorization: Bearer t\xc3\xb6k"));
}

// ---------------------------------------------------------------------------
// Error text and session payloads

TEST (AccountServiceAnswers, ErrorTextPrefersTheChineseMessage)
{
    // A non-blank, trimmed errorMessageZh wins. Otherwise "error" is used, trimmed and turned into
    // text, so 404 gives "404" and true gives "1". A non-string errorMessageZh is skipped. With no
    // "error" key, or with an array, the result is empty.
    const std::pair<const char*, const char*> cases[] = {
        { R"({"errorMessageZh": " 设备未找到 ", "error": "not found"})", "设备未找到" },
        { R"({"errorMessageZh": "", "error": "  not found  "})", "not found" },
        { R"({"errorMessageZh": "   ", "error": 404})", "404" },
        { R"({"error": true})", "1" },
        { R"({"message": "x"})", "" },
        { R"(["error", "x"])", "" },
        { R"({"errorMessageZh": {"text": "x"}, "error": "plain"})", "plain" },
    };

    for (const auto& [json, expected] : cases)
    {
        SCOPED_TRACE (json);
        EXPECT_EQ (detail::jsonErrorText (parseGuardedJson (utf8 (json))), utf8 (expected));
    }

    // A void var gives empty text.
    EXPECT_EQ (detail::jsonErrorText ({}), "");
}

TEST (AccountServiceAnswers, PayloadWithRemainingGetsAQuotaObjectAndTheDefaultSource)
{
    // The token's blanks are trimmed, and top-level remaining and quotaTotal become the session's
    // quota figures.
    auto payload = parseGuardedJson (R"({"token": " t1 ", "remaining": 5, "quotaTotal": 20, "email": "a@b"})");
    // The second argument is the source used when the payload names none.
    const auto session = detail::sessionFromPayload (payload, ownAccountSessionSource);

    EXPECT_TRUE (session.valid);
    EXPECT_TRUE (session.activated) << "a token makes it activated";
    EXPECT_TRUE (session.verified);
    EXPECT_EQ (session.token, "t1");
    EXPECT_TRUE (session.quotaAvailable);
    EXPECT_EQ (session.quotaRemaining, 5);
    EXPECT_EQ (session.quotaTotal, 20);
    EXPECT_EQ (session.source, ownAccountSessionSource);

    // The caller's parsed object was extended in place.
    EXPECT_EQ (payload["source"].toString(), ownAccountSessionSource);
    ASSERT_TRUE (payload["quota"].getDynamicObject() != nullptr);
    EXPECT_TRUE (static_cast<bool> (payload["quota"]["available"]));
}

// A payload that already carries a quota object and a source keeps both: the nested quota wins
// over the top-level remaining and quotaTotal.
TEST (AccountServiceAnswers, ExistingQuotaAndSourceAreLeftAlone)
{
    auto payload = parseGuardedJson (R"({"token": "t", "remaining": 5, "quotaTotal": 20,
        "quota": {"available": false, "remaining": 1, "total": 2}, "source": "tavo-synth-auth-state"})");
    const auto session = detail::sessionFromPayload (payload, ownAccountSessionSource);

    EXPECT_FALSE (session.quotaAvailable);
    EXPECT_EQ (session.quotaRemaining, 1);
    EXPECT_EQ (session.quotaTotal, 2);
    EXPECT_EQ (session.source, siblingAccountSessionSource);
}

TEST (AccountServiceAnswers, PayloadEdgeCases)
{
    {
        // Without quotaTotal the total reads as 0, while remaining still makes the quota
        // available.
        auto payload = parseGuardedJson (R"({"token": "t", "remaining": 3})");
        const auto session = detail::sessionFromPayload (payload, ownAccountSessionSource);
        EXPECT_TRUE (session.quotaAvailable);
        EXPECT_EQ (session.quotaRemaining, 3);
        EXPECT_EQ (session.quotaTotal, 0) << "no quotaTotal is written as null";
    }
    {
        auto payload = parseGuardedJson (R"({"activated": true, "token": "  ", "source": null})");
        const auto session = detail::sessionFromPayload (payload, ownAccountSessionSource);
        EXPECT_TRUE (session.valid);
        EXPECT_TRUE (session.activated) << "the payload's own flag";
        EXPECT_FALSE (session.verified) << "no token, not verified";
        EXPECT_EQ (session.source, siblingAccountSessionSource) << "a null source counts as present";
    }
    // Neither a non-object nor empty text yields a valid session; the given default source is
    // still reported.
    for (const auto* text : { "[1]", "" })
    {
        const auto session = detail::sessionFromPayload (parseGuardedJson (text), "custom-source");
        EXPECT_FALSE (session.valid);
        EXPECT_FALSE (session.verified);
        EXPECT_EQ (session.source, "custom-source");
    }
}

// ---------------------------------------------------------------------------
// The libcurl transport against a loopback server

TEST (AccountServiceCurl, PostSendsHeadersBodyAndUserAgent)
{
    // The loopback double records every request it receives and answers from its queue in order.
    GatewayTestServer server;
    server.enqueue (ScriptedHttpAnswer::json (201, utf8 (R"({"ok": "好"})").toStdString()));

    // The body has CRLF breaks and non-ASCII text, and the server must see it byte for byte.
    auto request = postTo (server.url ("/api/v1/device/check"), utf8 ("{\r\n  \"code\": \"码\"\r\n}"));
    // The block is given CRLF separators, blank lines and a padded extra header; the server still
    // sees each header once, with the value trimmed.
    request.headers = detail::accountBearerHeaders ("tok-9")->replace ("\n", "\r\n") + "\n\n  X-Extra: yes  \n";
    const auto result = detail::send (request, {});

    EXPECT_FALSE (result.failed) << result.text;
    EXPECT_EQ (result.status, 201);
    EXPECT_EQ (result.text, utf8 (R"({"ok": "好"})"));

    ASSERT_EQ (server.requestCount(), 1u);
    const auto seen = server.requests().front();
    EXPECT_EQ (seen.method, "POST");
    EXPECT_EQ (seen.path, "/api/v1/device/check");
    EXPECT_EQ (seen.body, utf8 ("{\r\n  \"code\": \"码\"\r\n}").toStdString());
    EXPECT_EQ (seen.header ("Content-Type"), "application/json");
    EXPECT_EQ (seen.header ("Accept"), "application/json");
    EXPECT_EQ (seen.header ("Authorization"), "Bearer tok-9");
    EXPECT_EQ (seen.header ("X-Extra"), "yes");
    // send adds a User-Agent header of its own to every transfer.
    EXPECT_EQ (seen.header ("User-Agent"), "Tavo Melody/0.1.0");
}

TEST (AccountServiceCurl, GetIgnoresTheBodyAndErrorStatusesAreCompletedTransfers)
{
    GatewayTestServer server;
    server.enqueue (ScriptedHttpAnswer::json (503, R"({"error":"busy"})"));

    // post = false turns the call into a GET, and the body is not sent.
    auto request = postTo (server.url ("/x"), "{\"ignored\":true}");
    request.post = false;
    const auto result = detail::send (request, {});

    // A 503 answer is a completed transfer: failed stays false and the status and text are passed
    // through.
    EXPECT_FALSE (result.failed);
    EXPECT_EQ (result.status, 503);
    EXPECT_EQ (result.text, R"({"error":"busy"})");
    ASSERT_EQ (server.requestCount(), 1u);
    EXPECT_EQ (server.requests().front().method, "GET");
    EXPECT_TRUE (server.requests().front().body.empty());
}

TEST (AccountServiceCurl, OneMiBIsTheLastAcceptedAnswerSize)
{
    GatewayTestServer server;
    // The queue runs in this order: exactly 1 MiB, then one byte over with a Content-Length, then
    // one byte over chunked, where no length is announced in advance.
    server.enqueue (ScriptedHttpAnswer::ofSize (200, oneMiB));
    auto chunked = ScriptedHttpAnswer::ofSize (200, oneMiB + 1);
    chunked.chunked = true;
    server.enqueue (ScriptedHttpAnswer::ofSize (200, oneMiB + 1));
    server.enqueue (chunked);

    const auto atLimit = detail::send (postTo (server.url ("/a")), {});
    EXPECT_FALSE (atLimit.failed);
    EXPECT_EQ (atLimit.text.length(), static_cast<int> (oneMiB));

    for (const auto* name : { "content length", "chunked" })
    {
        SCOPED_TRACE (name);
        // Both over-limit answers fail with the same fixed text, yet keep the status 200 that had
        // already arrived.
        const auto over = detail::send (postTo (server.url ("/b")), {});
        EXPECT_TRUE (over.failed);
        EXPECT_EQ (over.text, "account response exceeded 1 MiB");
        EXPECT_EQ (over.status, 200);
    }
}

TEST (AccountServiceCurl, DroppedAndRefusedConnectionsFailWithLibcurlsText)
{
    GatewayTestServer server;
    // The double closes the connection without answering.
    server.enqueue (ScriptedHttpAnswer::drop());

    const auto dropped = detail::send (postTo (server.url ("/a")), {});
    EXPECT_TRUE (dropped.failed);
    EXPECT_EQ (dropped.status, 0);
    EXPECT_TRUE (dropped.text.isNotEmpty());
    EXPECT_FALSE (dropped.text.contains ("timeoutMs")) << "no time figures are appended";

    const auto port = server.port();
    // Once the server is stopped, its port refuses connections.
    server.stop();
    const auto refused = detail::send (postTo ("http://127.0.0.1:" + std::to_string (port) + "/a"), {});
    EXPECT_TRUE (refused.failed);
    EXPECT_EQ (refused.status, 0);
    EXPECT_TRUE (refused.text.isNotEmpty());
}

TEST (AccountServiceCurl, ShortTimeoutIsRaisedToOneSecond)
{
    GatewayTestServer server;
    auto slow = ScriptedHttpAnswer::json (200, "{}");
    slow.delay = 60s; // never within the test
    server.enqueue (slow);

    auto request = postTo (server.url ("/slow"));
    // 200 ms is raised to the 1000 ms minimum, so the call fails after about one second; the 950
    // ms bound allows for timer slack.
    request.timeoutMs = 200;
    const auto start = std::chrono::steady_clock::now();
    const auto result = detail::send (request, {});
    const auto elapsed = millisecondsSince (start);

    EXPECT_TRUE (result.failed);
    EXPECT_GE (elapsed, 950ms) << "the applied time-out is at least one second";
    EXPECT_LT (elapsed, 10000ms) << "and it is not the 15 s every account call sets otherwise";
}

TEST (AccountServiceCurl, OnlyHttpAndHttpsAreFollowed)
{
    // A file URL is refused before any transfer, so no status is reported.
    const auto result = detail::send (postTo ("file:///etc/passwd"), {});
    EXPECT_TRUE (result.failed);
    EXPECT_EQ (result.status, 0);
}

TEST (AccountServiceStop, StopRequestedBeforeTheCallAbortsAtOnce)
{
    GatewayTestServer server;
    auto slow = ScriptedHttpAnswer::json (200, "{}");
    slow.delay = 5000ms;
    // Every request would wait 5 s, so finishing in under 4 s shows that the stop that was already
    // requested ended the call.
    server.setFallbackAnswer (slow);

    std::stop_source source;
    source.request_stop();
    auto request = postTo (server.url ("/a"));
    request.stop = source.get_token();

    const auto start = std::chrono::steady_clock::now();
    const auto result = detail::send (request, {});

    EXPECT_TRUE (result.failed);
    EXPECT_EQ (result.status, 0);
    EXPECT_LT (millisecondsSince (start), 4000ms);
}

TEST (AccountServiceStop, StopFromAnotherThreadAbortsAHangingCall)
{
    GatewayTestServer server;
    // A 4096-byte body stalls after 10 bytes for 20 s, and the call allows 30 s, so only the stop
    // can end it within 10 s.
    auto stalled = ScriptedHttpAnswer::json (200, std::string (4096, 'x'));
    stalled.stallAfterBytes = 10;
    stalled.stallFor = 20000ms;
    server.enqueue (stalled);

    std::stop_source source;
    auto request = postTo (server.url ("/hang"));
    request.timeoutMs = 30000;
    request.stop = source.get_token();

    // Stopped once the status line and the first bytes are on their way.
    std::jthread stopper ([&source, &server] {
        // Waits up to 10 s for the double to report that it has stalled, so the stop falls within
        // the transfer.
        server.waitForStalls (1, 10000ms);
        source.request_stop();
    });

    const auto start = std::chrono::steady_clock::now();
    const auto result = detail::send (request, {});

    EXPECT_TRUE (result.failed);
    EXPECT_EQ (result.status, 200) << "the status line had arrived";
    // The failure text comes from libcurl and names the callback that aborted the transfer.
    EXPECT_TRUE (result.text.containsIgnoreCase ("callback")) << result.text;
    EXPECT_LT (millisecondsSince (start), 10000ms);
}

TEST (AccountServiceStop, TokenWithoutStopStateNeverAborts)
{
    GatewayTestServer server;
    // 64 bytes are sent 16 at a time with 100 ms pauses, so the transfer takes several progress
    // rounds.
    auto trickle = ScriptedHttpAnswer::json (200, std::string (64, 'y'));
    trickle.trickleBytes = 16;
    trickle.tricklePause = 100ms;
    server.enqueue (trickle);

    auto request = postTo (server.url ("/a"));
    // A default-constructed stop_token has no stop state, so stop_requested never turns true.
    request.stop = std::stop_token();
    const auto result = detail::send (request, {});

    EXPECT_FALSE (result.failed) << result.text;
    EXPECT_EQ (result.text, juce::String (std::string (64, 'y')));
}

TEST (AccountServiceSend, InjectedTransportTakesTheRequest)
{
    MelodyAccountHttpRequest seen;
    // A non-empty transport receives the request as built, and send returns its result unchanged,
    // so nothing reaches port 1.
    const MelodyAccountTransport transport = [&seen] (const MelodyAccountHttpRequest& request) {
        seen = request;
        return MelodyAccountHttpResult { 418, "teapot", false };
    };

    const auto result = detail::send (postTo ("http://127.0.0.1:1/never"), transport);

    EXPECT_EQ (result.status, 418);
    EXPECT_EQ (result.text, "teapot");
    EXPECT_EQ (seen.url, "http://127.0.0.1:1/never");
    EXPECT_TRUE (seen.post);
}
} // namespace
} // namespace tavo::melody
