/*
 * Exercises the device-connect flow against a scripted local account server. startMelodyConnect
 * registers a device and turns the answer into a poll key and a login URL. pollMelodyConnect sends
 * the code and secret from that key to the check endpoint until a session arrives, and
 * acknowledges a delivery nonce with the new bearer token when one is given. Most tests build
 * their own AccountServiceTestServer, queue answers per path in the order they will be consumed,
 * then inspect both the result and the recorded requests. Expected bodies and URLs are compared
 * byte for byte against golden text.
 */
#include "AccountTestSupport.h"

#include "melody/account/DeviceConnect.h"
#include "melody/account/detail/DeviceConnectDetail.h"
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
using test::ScriptedHttpAnswer;

// Polls and nonce acknowledgements both go to checkPath, so answers queued there are consumed in
// turn by both kinds of request.
constexpr const char* registerPath = "/api/v1/device/register";
constexpr const char* checkPath = "/api/v1/device/check";

// The device codes of golden/make_account_golden.py, in its order.
const char* const goldenCodes[] = { "AB12-CD34", "a b/\xc3\xbc", "x(y)~_.-!*'", "\xe4\xb8\xad=?&#%+" };

// Returns the raw body bytes as received, so comparing them with toUtf8Bytes of golden text is
// byte-exact rather than a juce::String comparison.
std::string bodyOf (const test::RecordedHttpRequest& request)
{
    return request.body;
}

// Elapsed steady-clock time, used to show that a stopped call returned long before its scripted
// answer was due.
std::chrono::milliseconds millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
}

// ---------------------------------------------------------------------------
// Login URL

TEST (DeviceConnectLoginUrl, EveryByteOutsideTheUnreservedSetIsEncoded)
{
    // The bound matches the four entries of goldenCodes, and index i selects golden entry
    // "login-i".
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (toUtf8Bytes (detail::melodyConnectLoginUrl ("https://account.example", utf8 (goldenCodes[i]))),
                   toUtf8Bytes (test::accountGoldenText ("login-" + juce::String (i))));
    }
}

// ---------------------------------------------------------------------------
// Registration

TEST (DeviceConnectStart, RegistersAndBuildsPollKeyAndLoginUrl)
{
    AccountServiceTestServer server;
    // Code and secret arrive padded with spaces; the expected poll key shows both trimmed and
    // joined by a line feed, so " a b/ü " and " s3 " give "a b/ü\ns3".
    server.answerOn (registerPath, 200, utf8 (R"({"code": " a b/ü ", "deviceSecret": " s3 ", "expiresIn": 600})").toStdString());

    const auto result = startMelodyConnect ({});

    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.pollKey, utf8 ("a b/ü\ns3"));
    EXPECT_EQ (result.expiresIn, 600);
    EXPECT_TRUE (result.error.isEmpty());
    // The code is percent-encoded into the connect path's query, and that whole path is encoded
    // again as the next parameter: "/" becomes %2F, "?" %3F, "=" %3D, a space %20 and ü its UTF-8
    // bytes %C3%BC.
    EXPECT_EQ (result.loginUrl, juce::String (server.baseUrl()) + "/login?next=%2Fmelody%2Fconnect%3Fcode%3Da%20b%2F%C3%BC");

    // Asserting the count first keeps front() from being called on an empty list.
    ASSERT_EQ (server.requestCount(), 1u);
    const auto seen = server.requests().front();
    EXPECT_EQ (seen.method, "POST");
    EXPECT_EQ (seen.path, registerPath);
    EXPECT_EQ (seen.header ("Content-Type"), "application/json");
    EXPECT_EQ (seen.header ("Accept"), "application/json");
    // Registration is anonymous: not even an empty Authorization header may be sent.
    EXPECT_EQ (seen.headerCount ("Authorization"), 0u);
    EXPECT_EQ (bodyOf (seen), toUtf8Bytes (test::accountGoldenText ("body-register")));
}

// One registration answer with the full expected result; pollKey and expiresIn are compared even
// on failure, showing what parsing left in the result.
struct StartCase
{
    const char* name;
    ScriptedHttpAnswer answer;
    bool ok;
    const char* error; // nullptr: any non-empty text
    const char* pollKey;
    std::int32_t expiresIn;
};

TEST (DeviceConnectStart, RegistrationAnswers)
{
    // expiresIn is coerced: text "90" gives 90, true 1, false 0, and 90.7 is truncated to 90. A
    // 201 counts as success. In "empty code" and "no secret" the fields read before the
    // missing-value check stay in the failed result, e.g. pollKey "\nS1" and expiresIn 300, while
    // control characters, non-JSON, arrays and HTTP errors leave the key empty.
    const StartCase cases[] = {
        { "no expiry", ScriptedHttpAnswer::json (200, R"({"code":"C1","deviceSecret":"S1"})"), true, "", "C1\nS1", 0 },
        { "expiry as text", ScriptedHttpAnswer::json (201, R"({"code":"C1","deviceSecret":"S1","expiresIn":"90"})"), true, "", "C1\nS1", 90 },
        { "expiry as true", ScriptedHttpAnswer::json (200, R"({"code":"C1","deviceSecret":"S1","expiresIn":true})"), true, "", "C1\nS1", 1 },
        { "expiry as false", ScriptedHttpAnswer::json (200, R"({"code":"C1","deviceSecret":"S1","expiresIn":false})"), true, "", "C1\nS1", 0 },
        { "expiry with a fraction", ScriptedHttpAnswer::json (200, R"({"code":"C1","deviceSecret":"S1","expiresIn":90.7})"), true, "", "C1\nS1", 90 },
        // The poll key joins code and secret with a line feed: neither may hold one.
        { "line feed in the code", ScriptedHttpAnswer::json (200, R"({"code":"C1\nX","deviceSecret":"S1","expiresIn":300})"), false,
          "invalid register response", "", 0 },
        { "carriage return in the secret", ScriptedHttpAnswer::json (200, R"({"code":"C1","deviceSecret":"S\r1"})"), false,
          "invalid register response", "", 0 },
        { "empty code", ScriptedHttpAnswer::json (200, R"({"code":"  ","deviceSecret":"S1","expiresIn":300})"), false,
          "device registration missing code", "\nS1", 300 },
        { "no secret", ScriptedHttpAnswer::json (200, R"({"code":"C1"})"), false, "device registration missing code", "C1\n", 0 },
        { "not JSON", ScriptedHttpAnswer::json (200, "<html>ok</html>"), false, "invalid register response", "", 0 },
        { "array", ScriptedHttpAnswer::json (200, R"([{"code":"C1","deviceSecret":"S1"}])"), false, "invalid register response", "", 0 },
        { "server error", ScriptedHttpAnswer::json (500, R"({"code":"C1","deviceSecret":"S1"})"), false, "HTTP 500", "", 0 },
        { "dropped", ScriptedHttpAnswer::drop(), false, nullptr, "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh server per case, so no queued answer or recorded request carries over between
        // cases.
        AccountServiceTestServer server;
        server.answerOn (registerPath, c.answer);

        const auto result = startMelodyConnect ({});

        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.pollKey, juce::String (c.pollKey));
        EXPECT_EQ (result.expiresIn, c.expiresIn);
        // A login URL is built exactly when the code part of the key, the text before its first
        // line feed, is non-empty: "\nS1" gives none, while "C1\n" gives one even though the
        // result failed.
        EXPECT_EQ (result.loginUrl.isNotEmpty(), juce::String (c.pollKey).upToFirstOccurrenceOf ("\n", false, false).isNotEmpty());

        // For a dropped connection the transport's own text is expected, so the check only rules
        // out the generic "network error".
        if (c.error == nullptr)
            EXPECT_TRUE (result.error.isNotEmpty() && result.error != "network error") << result.error;
        else
            EXPECT_EQ (result.error, juce::String (c.error));
    }
}

// ---------------------------------------------------------------------------
// Polling

TEST (DeviceConnectPoll, PollKeyWithoutCodeOrSecretSendsNothing)
{
    // The server is running so that any request would be recorded; the count at the end proves
    // none was sent.
    AccountServiceTestServer server;

    // Each key lacks a non-blank code or a non-blank secret once trimmed: " code \n   " has code
    // "code" but a blank secret, "\n" has both blank, and "code-only" has no line feed at all.
    for (const auto* key : { "", "   ", "code-only", "\nsecret", "code\n", " code \n   ", "\n" })
    {
        SCOPED_TRACE (key);
        const auto result = pollMelodyConnect (key, {});
        EXPECT_EQ (result.message, "device secret missing");
        EXPECT_FALSE (result.keepPolling);
        EXPECT_FALSE (result.transientError);
        EXPECT_FALSE (result.activated);
    }

    EXPECT_EQ (server.requestCount(), 0u);
}

TEST (DeviceConnectPoll, SendsTrimmedCodeAndSecretWithTextAfterASecondLineFeed)
{
    AccountServiceTestServer server;
    // Two answers are queued because the two polls below each consume one.
    server.answerOn (checkPath, 200, R"({"activated": false})");
    server.answerOn (checkPath, 200, R"({"activated": false})");

    // Spaces around code and secret are trimmed and the trailing line feed leaves only an empty
    // tail; the quotes inside the secret must appear JSON-escaped in the golden body.
    pollMelodyConnect (utf8 ("  AB12-CD34 \n s3crét \"x\"  \n"), {});
    // Only the first line feed splits code from secret, so "C\nfirst\nsecond" sends the secret
    // "first\nsecond".
    pollMelodyConnect ("C\nfirst\nsecond", {});

    ASSERT_EQ (server.requestCount(), 2u);
    const auto first = server.requests()[0];
    EXPECT_EQ (first.path, checkPath);
    EXPECT_EQ (first.header ("Content-Type"), "application/json");
    EXPECT_EQ (first.headerCount ("Authorization"), 0u);
    EXPECT_EQ (bodyOf (first), toUtf8Bytes (test::accountGoldenText ("body-poll")));
    EXPECT_EQ (server.requestJson (1)["deviceSecret"].toString(), "first\nsecond");
}

struct PollCase
{
    const char* name;
    ScriptedHttpAnswer answer;
    bool keepPolling;
    bool transient;
    const char* message; // nullptr: libcurl's text (any non-empty text)
};

TEST (DeviceConnectPoll, AnswersThatDoNotDeliverASession)
{
    // Pending answers (activated false, or true with a blank token) keep polling with an empty
    // message and no transient error, and a token on a pending answer is ignored. 408, 425, 429,
    // 5xx and drops keep polling as transient errors. Other statuses end polling with a trimmed
    // errorMessageZh, else a trimmed error, else "HTTP n". A 200 that is not a JSON object also
    // ends it as "HTTP 200".
    const PollCase cases[] = {
        { "pending", ScriptedHttpAnswer::json (200, R"({"activated": false, "token": "early"})"), true, false, "" },
        { "approved without token", ScriptedHttpAnswer::json (200, R"({"activated": true, "token": "  "})"), true, false, "" },
        { "pending empty object", ScriptedHttpAnswer::json (202, "{}"), true, false, "" },
        { "408", ScriptedHttpAnswer::json (408, R"({"error":"slow"})"), true, true, "HTTP 408" },
        { "425", ScriptedHttpAnswer::json (425, ""), true, true, "HTTP 425" },
        { "429", ScriptedHttpAnswer::json (429, R"({"errorMessageZh":"太频繁"})"), true, true, "HTTP 429" },
        { "500", ScriptedHttpAnswer::json (500, "oops"), true, true, "HTTP 500" },
        { "503", ScriptedHttpAnswer::json (503, ""), true, true, "HTTP 503" },
        { "dropped", ScriptedHttpAnswer::drop(), true, true, nullptr },
        { "404 Chinese", ScriptedHttpAnswer::json (404, "{\"errorMessageZh\":\" \xe8\xae\xbe\xe5\xa4\x87\xe7\xa0\x81\xe5\xb7\xb2\xe8\xbf\x87\xe6\x9c\x9f \",\"error\":\"expired\"}"),
          false, false, "\xe8\xae\xbe\xe5\xa4\x87\xe7\xa0\x81\xe5\xb7\xb2\xe8\xbf\x87\xe6\x9c\x9f" },
        { "404 error", ScriptedHttpAnswer::json (404, R"({"errorMessageZh":"","error":" expired "})"), false, false, "expired" },
        { "404 bare", ScriptedHttpAnswer::json (404, ""), false, false, "HTTP 404" },
        { "400 not JSON", ScriptedHttpAnswer::json (400, "Bad Request"), false, false, "HTTP 400" },
        { "200 not JSON", ScriptedHttpAnswer::json (200, "approved"), false, false, "HTTP 200" },
        { "200 array", ScriptedHttpAnswer::json (200, R"([{"activated":true,"token":"t"}])"), false, false, "HTTP 200" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AccountServiceTestServer server;
        server.answerOn (checkPath, c.answer);

        const auto result = pollMelodyConnect ("CODE\nSECRET", {});

        EXPECT_EQ (result.keepPolling, c.keepPolling);
        EXPECT_EQ (result.transientError, c.transient);
        EXPECT_FALSE (result.activated);
        EXPECT_FALSE (result.session.valid);

        if (c.message == nullptr)
            EXPECT_TRUE (result.message.isNotEmpty() && result.message != "network error") << result.message;
        else
            EXPECT_EQ (result.message, utf8 (c.message));

        // One request per case: none of these answers leads to an acknowledgement or a retry.
        EXPECT_EQ (server.requestCount(), 1u);
    }
}

TEST (DeviceConnectPoll, ApprovedWithoutNonceDeliversAnOwnVerifiedSession)
{
    AccountServiceTestServer server;
    // The token is trimmed and the other fields are copied into the session, while the answer's
    // own deviceCode and source are ignored.
    server.answerOn (checkPath, 200, R"({"activated": true, "token": " acc-1 ", "refreshToken": "ref-1",
        "email": "u@example.com", "aiTier": "zentra", "tokenExpiresAt": 1893456000000, "remaining": 7,
        "quotaTotal": 50, "deviceCode": "OTHER", "source": "tavo-synth-auth-state"})");

    const auto result = pollMelodyConnect ("CODE-1\nSECRET-1", {});

    EXPECT_TRUE (result.activated);
    EXPECT_FALSE (result.keepPolling);
    EXPECT_FALSE (result.transientError);
    EXPECT_TRUE (result.message.isEmpty());

    const auto& session = result.session;
    EXPECT_TRUE (session.valid);
    EXPECT_TRUE (session.activated);
    EXPECT_TRUE (session.verified);
    EXPECT_EQ (session.token, "acc-1");
    EXPECT_EQ (session.refreshToken, "ref-1");
    EXPECT_EQ (session.email, "u@example.com");
    EXPECT_EQ (session.aiTier, "zentra");
    EXPECT_EQ (session.tokenExpiresAt, 1893456000000);
    EXPECT_TRUE (session.quotaAvailable);
    EXPECT_EQ (session.quotaRemaining, 7);
    EXPECT_EQ (session.quotaTotal, 50);
    EXPECT_EQ (session.deviceCode, "CODE-1") << "the connect code, not the answer's";
    EXPECT_EQ (session.source, ownAccountSessionSource) << "a delivered session is the plug-in's own";

    // Without tokenDeliveryNonce the poll is the only request.
    EXPECT_EQ (server.requestCount(), 1u) << "nothing to acknowledge";
}

TEST (DeviceConnectPoll, NonceIsAcknowledgedWithTheDeliveredBearer)
{
    AccountServiceTestServer server;
    server.answerOn (checkPath, 200, R"({"activated": true, "token": "acc-2", "tokenDeliveryNonce": " nonce-1 "})");
    // The second answer queued on checkPath serves the acknowledgement that follows an approved
    // poll carrying a nonce.
    server.answerOn (checkPath, 200, R"({"ok": true})");

    const auto result = pollMelodyConnect ("AB12-CD34\nSECRET", {});

    EXPECT_TRUE (result.activated);
    EXPECT_TRUE (result.session.verified);
    EXPECT_EQ (result.session.token, "acc-2");

    ASSERT_EQ (server.requestCount(), 2u);
    const auto ack = server.requests()[1];
    EXPECT_EQ (ack.path, checkPath);
    // Unlike the polls, the acknowledgement authenticates with the delivered token as a bearer.
    EXPECT_EQ (ack.header ("Authorization"), "Bearer acc-2");
    EXPECT_EQ (ack.header ("Content-Type"), "application/json");
    EXPECT_EQ (ack.header ("Accept"), "application/json");
    EXPECT_EQ (bodyOf (ack), toUtf8Bytes (test::accountGoldenText ("body-ack")));
}

TEST (DeviceConnectPoll, FailedAcknowledgementEndsTheAttemptWithoutASession)
{
    // An error status, a conflict and a drop all end the attempt the same way, neither kept
    // polling nor transient, unlike the same statuses on a poll.
    const std::pair<const char*, ScriptedHttpAnswer> cases[] = {
        { "500", ScriptedHttpAnswer::json (500, "{}") },
        { "409", ScriptedHttpAnswer::json (409, R"({"error":"nonce used"})") },
        { "dropped", ScriptedHttpAnswer::drop() },
    };

    for (const auto& [name, ackAnswer] : cases)
    {
        SCOPED_TRACE (name);
        AccountServiceTestServer server;
        server.answerOn (checkPath, 200, R"({"activated": true, "token": "acc-3", "tokenDeliveryNonce": "n"})");
        server.answerOn (checkPath, ackAnswer);

        const auto result = pollMelodyConnect ("CODE\nSECRET", {});

        EXPECT_EQ (result.message, "token delivery was not acknowledged");
        EXPECT_FALSE (result.activated);
        EXPECT_FALSE (result.keepPolling);
        EXPECT_FALSE (result.transientError);
        EXPECT_FALSE (result.session.valid);
        EXPECT_TRUE (result.session.token.isEmpty());
        // Poll plus a single acknowledgement: a failed acknowledgement is not retried.
        EXPECT_EQ (server.requestCount(), 2u) << "not retried";
    }
}

// A token with a line break would add header lines (a second Host: among
// them) to the acknowledgement and to every later check: it is refused before
// anything more is sent, with or without a nonce.
TEST (DeviceConnectPoll, DeliveredTokenWithAControlCharacterIsRefusedUnsent)
{
    // A line feed, a CR LF pair and a BEL control character; the second answer has no nonce, so
    // the refusal applies even when no acknowledgement would be sent.
    for (const char* answer : { R"({"activated": true, "token": "acc\nHost: elsewhere", "tokenDeliveryNonce": "n"})",
                                R"({"activated": true, "token": "acc\r\nX-Extra: 1"})",
                                R"({"activated": true, "token": "acc\u0007tail", "tokenDeliveryNonce": "n"})" })
    {
        SCOPED_TRACE (answer);
        AccountServiceTestServer server;
        server.answerOn (checkPath, 200, answer);
        // An acknowledgement answer that must never be consumed.
        server.answerOn (checkPath, 200, R"({"ok": true})");

        const auto result = pollMelodyConnect ("CODE\nSECRET", {});

        EXPECT_EQ (result.message, "token delivery was not acknowledged");
        EXPECT_FALSE (result.activated);
        EXPECT_FALSE (result.keepPolling);
        EXPECT_FALSE (result.session.valid);
        EXPECT_EQ (server.requestCount(), 1u) << "only the poll itself";
    }
}

TEST (DeviceConnectPoll, StopAbortsAHangingPoll)
{
    AccountServiceTestServer server;
    auto hanging = ScriptedHttpAnswer::json (200, R"({"activated": false})");
    // The delay is far beyond the 10 s bound checked below, so only the stop request can end the
    // call in time.
    hanging.delay = 20000ms;
    server.answerOn (checkPath, hanging);

    std::stop_source source;
    // The stopper waits until the poll has reached the server and then a little longer, so the
    // stop lands during the transfer rather than before it starts.
    std::jthread stopper ([&source, &server] {
        server.waitForRequests (1, 10000ms);
        std::this_thread::sleep_for (100ms);
        source.request_stop();
    });

    const auto start = std::chrono::steady_clock::now();
    const auto result = pollMelodyConnect ("CODE\nSECRET", source.get_token());

    EXPECT_LT (millisecondsSince (start), 10000ms);
    EXPECT_TRUE (result.keepPolling) << "a stopped transfer reports as a failed transfer";
    EXPECT_TRUE (result.transientError);
    // The aborted transfer reports libcurl's text for a transfer cancelled from a callback, hence
    // the search for "callback".
    EXPECT_TRUE (result.message.containsIgnoreCase ("callback")) << result.message;
    EXPECT_FALSE (result.activated);
}

TEST (DeviceConnectStart, StopAbortsAHangingRegistration)
{
    AccountServiceTestServer server;
    auto hanging = ScriptedHttpAnswer::json (200, R"({"code":"C","deviceSecret":"S"})");
    hanging.delay = 20000ms;
    server.answerOn (registerPath, hanging);

    std::stop_source source;
    // The stop is requested before the call, so registration ends without waiting for the delayed
    // answer.
    source.request_stop();
    const auto result = startMelodyConnect (source.get_token());

    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.containsIgnoreCase ("callback")) << result.error;
}

// ---------------------------------------------------------------------------
// End to end

TEST (DeviceConnectFlow, StartPendingRateLimitedApprovedAcknowledged)
{
    AccountServiceTestServer server;
    // Answers in consumption order: the registration, then a pending poll, a rate-limited poll, an
    // approving poll with a nonce, and the acknowledgement.
    server.answerOn (registerPath, 200, R"({"code": "XK-42", "deviceSecret": "sec-42", "expiresIn": 900})");
    server.answerOn (checkPath, 200, R"({"activated": false})");
    server.answerOn (checkPath, 429, R"({"error": "slow down"})");
    server.answerOn (checkPath, 200, R"({"activated": true, "token": "bearer-42", "refreshToken": "r-42",
        "email": "me@example.com", "aiTier": "lumo", "tokenExpiresAt": 0, "tokenDeliveryNonce": "nonce-42"})");
    // A 204 with an empty body counts as a successful acknowledgement.
    server.answerOn (checkPath, 204, "");

    const auto start = startMelodyConnect ({});
    ASSERT_TRUE (start.ok) << start.error;
    EXPECT_EQ (start.loginUrl, juce::String (server.baseUrl()) + "/login?next=%2Fmelody%2Fconnect%3Fcode%3DXK-42");

    const auto pending = pollMelodyConnect (start.pollKey, {});
    EXPECT_TRUE (pending.keepPolling);
    EXPECT_FALSE (pending.transientError);

    const auto limited = pollMelodyConnect (start.pollKey, {});
    EXPECT_TRUE (limited.keepPolling);
    EXPECT_TRUE (limited.transientError);
    EXPECT_EQ (limited.message, "HTTP 429");

    const auto approved = pollMelodyConnect (start.pollKey, {});
    ASSERT_TRUE (approved.activated) << approved.message;
    EXPECT_FALSE (approved.keepPolling);
    // With tokenExpiresAt 0 the session still counts as usable for the gateway at the current
    // time.
    EXPECT_TRUE (approved.session.isUsableForGateway (juce::Time::currentTimeMillis()));
    EXPECT_EQ (approved.session.deviceCode, "XK-42");
    EXPECT_EQ (approved.session.source, ownAccountSessionSource);

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 5u);
    // Index 0 is the registration and index 4 the acknowledgement; requests 1 to 3 are the three
    // polls, each carrying the code and secret from the poll key and no bearer.
    for (std::size_t i = 1; i < 4; ++i)
    {
        EXPECT_EQ (server.requestJson (i)["code"].toString(), "XK-42");
        EXPECT_EQ (server.requestJson (i)["deviceSecret"].toString(), "sec-42");
        EXPECT_EQ (requests[i].headerCount ("Authorization"), 0u);
    }
    EXPECT_EQ (requests[4].header ("Authorization"), "Bearer bearer-42");
    EXPECT_EQ (server.requestJson (4)["tokenDeliveryNonce"].toString(), "nonce-42");

    // What the editor stores reads back as the same own session.
    const auto stored = parseTavoAccountSessionJson (storedTavoAccountSessionJson (approved.session));
    EXPECT_EQ (stored.token, "bearer-42");
    EXPECT_EQ (stored.refreshToken, "r-42");
    EXPECT_EQ (stored.deviceCode, "XK-42");
    EXPECT_EQ (stored.source, ownAccountSessionSource);
}
// Runs only when the built-in account origin is a loopback port, with the server listening on that
// port so the unmodified calls reach it.
TEST (DeviceConnectFlow, LoopbackBuildReachesItsCompiledInOrigin)
{
    const auto origin = test::compiledInAccountOrigin();

    if (! origin.startsWith ("http://127.0.0.1:"))
        GTEST_SKIP() << "this build's account origin is not a loopback port";

    AccountServiceTestServer server (AccountServiceTestServer::AtCompiledInOrigin { origin.getTrailingIntValue() });
    server.answerOn (registerPath, 200, R"({"code": "LB-1", "deviceSecret": "sec"})");
    server.answerOn (checkPath, 200, R"({"activated": true, "token": "loop-token"})");

    const auto start = startMelodyConnect ({});
    ASSERT_TRUE (start.ok) << start.error;
    EXPECT_TRUE (start.loginUrl.startsWith (origin + "/login?next="));

    const auto approved = pollMelodyConnect (start.pollKey, {});
    EXPECT_TRUE (approved.activated) << approved.message;
    EXPECT_EQ (approved.session.token, "loop-token");
    // The registration and one poll; without a nonce there is no acknowledgement.
    EXPECT_EQ (server.requestCount(), 2u);
}
} // namespace
} // namespace tavo::melody
