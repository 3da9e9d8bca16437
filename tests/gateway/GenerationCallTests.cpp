/*
 * Tests drive detail::generateCandidatesViaGateway end to end, against a loopback
 * GatewayTestServer or an injected transport, and check the result's ok flag, message, HTTP status
 * and raw text, what reached the gateway, and what the replay cache left on disk. The fixture
 * points the cache at a per-test folder and clears the disable variable, so every test starts with
 * the cache on and empty. fingerprint() rebuilds the same replay identity the call computes, which
 * lets tests find entries or hold a request's lock beforehand. The groups cover the main path and
 * replay, retries and status messages, checks made before sending, cancellation, and concurrent
 * callers in two threads or two helper processes.
 */
#include "gateway/GenerationCallFixtures.h"
#include "gateway/ReplayCacheGolden.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/ChatRequest.h"
#include "melody/gateway/GenerationCall.h"
#include "melody/gateway/ReplayCache.h"
#include "melody/gateway/detail/GenerationCallDetail.h"
#include "melody/gateway/detail/ReplayCacheDetail.h"
#include "melody/request/RequestIdentity.h"
#include "melody/request/RequestValidation.h"
#include "support/GatewayTestServer.h"
#include "support/SmallStackThread.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;
using test::GatewayTestServer;
using test::ScopedEnvironmentVariable;
using test::ScriptedHttpAnswer;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The flag is shared so that another thread, a server observer or a transport lambda can set it
// while the call is running; generate() passes nullptr when a test does not cancel.
CancelFlag newFlag (bool value = false)
{
    return std::make_shared<std::atomic<bool>> (value);
}

// Truncates to whole milliseconds; used for both the retry pause and the upper bounds on
// cancellation time.
std::int64_t millisecondsBetween (std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (to - from).count();
}

// The one message expected from a cancelled call, whether it stops before sending, during a
// transfer, in the retry pause or while waiting for the replay lock.
juce::String cancelledText()
{
    return utf8 ("Tavo AI 生成已取消");
}

// A loopback gateway, a cache folder of the test's own and the lead request.
struct GenerationCallTest : ::testing::Test
{
    // Members are initialised in declaration order and depend on each other: cacheFolder needs
    // temporary, folderVariable needs cacheFolder, and config needs server's URL, so reordering
    // them breaks the fixture.
    GatewayTestServer server;
    test::TemporaryFolder temporary;
    // The folder is only named here, not created; the early-check test relies on it still being
    // absent when nothing was cached.
    juce::File cacheFolder = temporary.child ("replay");
    ScopedEnvironmentVariable folderVariable { "TAVO_MELODY_AI_REPLAY_CACHE_DIR", cacheFolder.getFullPathName().toStdString() };
    // Unsetting the disable variable keeps the cache on whatever the surrounding environment
    // holds; tests that want it off set it to "1" in their own scope.
    ScopedEnvironmentVariable enabled { "TAVO_MELODY_DISABLE_AI_REPLAY_CACHE", std::nullopt };
    AiGatewayConfig config = test::gatewayConfigFor (server.baseUrl());
    GenerationRequest request = test::leadGenerationRequest();
    // Most tests use this tier; the status test changes it per case to get the tier-specific
    // timeout messages.
    AiModelTier tier = AiModelTier::Vantor;

    // An empty transport makes the call do its own HTTP transfer, so requests really reach the
    // loopback server; tests that inject a transport call the detail function directly instead.
    AiGatewayGenerateResult generate (const CancelFlag& cancelFlag = nullptr, const detail::GenerationCallSettings& settings = {}) const
    {
        return detail::generateCandidatesViaGateway (config, tier, request, {}, cancelFlag, settings);
    }

    // Computed from the current config, request and tier, so it must be called after a test
    // changes any of them; the identity ignores requestId, which is why a new id still replays.
    juce::String fingerprint() const
    {
        return replayCacheFingerprint (detail::replayIdentityText (buildChatCompletionsUrl (config.baseUrl), config, request, tier));
    }

    // Entries sit directly in the cache folder as "<fingerprint>.json".
    juce::File cacheEntry() const { return cacheFolder.getChildFile (fingerprint() + ".json"); }

    // Entries and anything else, but not the folder of request locks (which
    // holds a file only while a lock is taken).
    int cacheFileCount() const
    {
        // The lock folder is skipped because a call may leave it behind empty, and tests expect
        // exactly zero or one file.
        int count = 0;
        for (const auto& child : cacheFolder.findChildFiles (juce::File::findFilesAndDirectories, false))
            if (child != detail::replayLockFolder (cacheFolder))
                ++count;
        return count;
    }
};

// ---------------------------------------------------------------------------
// Main road

TEST_F (GenerationCallTest, ReturnsRankedCandidatesAndReplaysTheSameRequest)
{
    // Only one answer is queued, so the replay below could not be served by a second request.
    server.enqueue (ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()));

    const auto first = generate();

    ASSERT_TRUE (first.ok) << first.message;
    EXPECT_TRUE (first.message.isEmpty());
    // A successful call reports status 0, not the gateway's 200.
    EXPECT_EQ (first.httpStatus, 0);
    ASSERT_EQ (first.candidates.candidates.size(), 2u);
    EXPECT_FALSE (first.candidates.candidates[0].generation.replayCacheHit);

    ASSERT_EQ (server.requestCount(), 1u);
    const auto sent = server.requests().front();
    EXPECT_EQ (sent.method, "POST");
    EXPECT_EQ (sent.path, "/v1/chat/completions");
    // The body must match the builder's output byte for byte, so any change to the builder shows
    // up here.
    EXPECT_EQ (sent.body, buildOpenAiChatCompletionsBody (request, tier).toStdString());
    EXPECT_EQ (sent.header ("Authorization"), std::string ("Bearer ") + test::generationApiKey);
    EXPECT_EQ (sent.header ("Content-Type"), "application/json");
    EXPECT_TRUE (cacheEntry().existsAsFile());

    // Only the request id differs: the same identity, answered from disk.
    request.requestId = "tavo-melody-1718000009999";
    // Served from the entry written by the first call; the server is not asked again.
    const auto second = generate();

    ASSERT_TRUE (second.ok) << second.message;
    EXPECT_EQ (server.requestCount(), 1u) << "no request for a replay";
    EXPECT_EQ (second.httpStatus, 0);
    ASSERT_EQ (second.candidates.candidates.size(), first.candidates.candidates.size());
    // Each replayed candidate keeps the stored MIDI and request fingerprints but carries the new
    // request id, so ids are restamped on replay rather than read back from disk.
    for (std::size_t i = 0; i < first.candidates.candidates.size(); ++i)
    {
        const auto& before = first.candidates.candidates[i].generation;
        const auto& after = second.candidates.candidates[i].generation;
        EXPECT_TRUE (after.replayCacheHit);
        EXPECT_EQ (after.resultMidiFingerprint, before.resultMidiFingerprint);
        EXPECT_EQ (after.requestFingerprint, before.requestFingerprint);
        EXPECT_EQ (after.requestId, "tavo-melody-1718000009999");
    }
}

TEST_F (GenerationCallTest, CacheEntryIsNamedAfterTheReplayIdentity)
{
    // The padded key must produce the golden "credential.api-key" digest, the same value the
    // identity test checks for this key.
    config.apiKey = "  sk-live-9  ";
    config.accountEmail = "ada@example.com"; // no account token: the key names the identity
    server.enqueue (ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()));

    ASSERT_TRUE (generate().ok);

    // The identity text is the chat-completions URL, a newline, "credential=" plus the credential
    // digest, a newline, then the body built from the canonical form of the request.
    const auto identity = server.url ("/v1/chat/completions") + "\ncredential=" + test::replayGolden ("credential.api-key").toStdString() + "\n"
                          + buildOpenAiChatCompletionsBody (canonicalGenerationRequestForIdentity (request), tier).toStdString();
    const auto expectedName = replayCacheFingerprint (juce::String::fromUTF8 (identity.data(), (int) identity.size())) + ".json";
    EXPECT_TRUE (cacheFolder.getChildFile (expectedName).existsAsFile());
    // Exactly one file: the entry itself, with nothing else beside it except the lock folder.
    EXPECT_EQ (cacheFileCount(), 1);
}

TEST (GenerationCallIdentity, CredentialDigestFollowsTheAccountNotItsToken)
{
    // The expected digests live in golden data; the refreshed-token test below shows that the
    // first two cases must give the same digest despite a new token, different case and spacing in
    // the email, and an extra API key.
    const struct
    {
        const char* name;
        const char* token;
        const char* email;
        const char* apiKey;
    } cases[] = { { "account", " tok-1 ", " Ada@Example.COM ", "" },
                  { "account-refreshed", "tok-2", "ada@example.com", "sk-ignored" },
                  { "token-without-email", "tok-1", "   ", "" },
                  { "api-key", "", "ada@example.com", "  sk-live-9  " } };

    // Each case starts from a fresh config holding only the three credential fields.
    for (const auto& c : cases)
    {
        AiGatewayConfig config;
        config.accountToken = c.token;
        config.accountEmail = c.email;
        config.apiKey = c.apiKey;
        EXPECT_EQ (detail::replayCredentialDigest (config), test::replayGolden (juce::String ("credential.") + c.name)) << c.name;
    }
}

TEST_F (GenerationCallTest, RefreshedAccountTokenStillReplays)
{
    // With the key cleared the account token becomes the credential sent, as the Authorization
    // check below shows.
    config.apiKey = {};
    config.accountToken = "tok-1";
    config.accountEmail = " Ada@Example.COM ";
    server.enqueue (ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()));
    ASSERT_TRUE (generate().ok);

    // A new token and a normalised email still name the same account, so the identity and the
    // cache entry stay the same.
    config.accountToken = "tok-2";
    config.accountEmail = "ada@example.com";
    const auto replayed = generate();

    ASSERT_TRUE (replayed.ok) << replayed.message;
    EXPECT_TRUE (replayed.candidates.candidates[0].generation.replayCacheHit);
    EXPECT_EQ (server.requestCount(), 1u);
    // Only the first call reached the gateway, so the header still carries the first token.
    EXPECT_EQ (server.requests().front().header ("Authorization"), "Bearer tok-1");
}

TEST_F (GenerationCallTest, TamperedEntryIsDeletedAndFetchedAgain)
{
    // Two answers are queued because the call after tampering has to fetch again.
    server.enqueue ({ ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()), ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()) });
    ASSERT_TRUE (generate().ok);

    // A well-formed entry whose answer no longer passes answer handling.
    saveReplayCacheEntry (fingerprint(), juce::String (test::unusableGatewayAnswer()));
    // Confirms the store round-trips the bad answer, so what follows tests the call's handling and
    // not the store.
    ASSERT_EQ (loadReplayCacheEntry (fingerprint()), std::optional<juce::String> (juce::String (test::unusableGatewayAnswer())));

    // The entry is found but fails answer handling, so it is dropped and the gateway is asked
    // again.
    const auto result = generate();

    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_FALSE (result.candidates.candidates[0].generation.replayCacheHit);
    EXPECT_EQ (server.requestCount(), 2u);
    // The fresh usable answer replaces the tampered entry.
    EXPECT_EQ (loadReplayCacheEntry (fingerprint()), std::optional<juce::String> (juce::String (test::usableGatewayAnswer())));
}

// The answer that once killed the host: a 130 KB chat answer whose model
// output opens with `[-",` and 100,000 '[' (JUCE's parser read `-"` as a
// number and recursed past the worker's stack). Sent through the loopback
// gateway to a generation on a worker-sized stack, it is reported as unusable
// and not cached.
TEST_F (GenerationCallTest, HostileAnswerThroughTheGatewayIsRefused)
{
    // 4 bytes of prefix plus 100,000 brackets, wrapped below in a chat envelope.
    const auto content = juce::String ("[-\",") + juce::String::repeatedString ("[", 100000);
    const auto answer = test::compactJson (test::chatEnvelope (content)).toStdString();
    ASSERT_GT (answer.size(), 100000u);
    server.enqueue (ScriptedHttpAnswer::json (200, answer));

    AiGatewayGenerateResult result;
    // Runs the whole call on a small-stack thread so that deep recursion while parsing would crash
    // the test instead of passing unseen.
    test::runOnSmallStack ([&] { result = generate(); });

    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.message, utf8 ("Tavo AI Gateway 没有返回可用的 MIDI 候选"));
    // The full raw answer is kept in the result even though it was refused.
    EXPECT_EQ (result.rawResponse.toStdString(), answer);
    EXPECT_EQ (server.requestCount(), 1u);
    // exists() rather than existsAsFile(): neither a file nor a folder may appear under the
    // entry's name.
    EXPECT_FALSE (cacheEntry().exists());
}

TEST_F (GenerationCallTest, UnusableAnswerIsReportedAndNotCached)
{
    server.enqueue (ScriptedHttpAnswer::json (200, test::unusableGatewayAnswer()));

    const auto result = generate();

    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.message, utf8 ("Tavo AI Gateway 没有返回可用的 MIDI 候选"));
    EXPECT_EQ (result.rawResponse, juce::String (test::unusableGatewayAnswer()));
    // Status stays 0 for a 200 answer whose content is unusable; only failing statuses are
    // reported.
    EXPECT_EQ (result.httpStatus, 0);
    EXPECT_FALSE (cacheEntry().exists());
}

TEST_F (GenerationCallTest, DisabledCacheTakesNoLockAndStoresNothing)
{
    // Shadows the fixture's unset variable for this test only.
    const ScopedEnvironmentVariable disabled ("TAVO_MELODY_DISABLE_AI_REPLAY_CACHE", "1");
    // A fallback answer serves every request, however many the test makes.
    server.setFallbackAnswer (ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()));

    // Another holder of this request's replay lock would block a call that
    // took it.
    ScopedReplayRequestLock holder (fingerprint());
    // Held for the whole test with no cancel flag; a call that tried to take it would wait.
    ASSERT_TRUE (holder.acquire (1000, nullptr));

    detail::GenerationCallSettings settings;
    // A short wait turns a wrongly taken lock into a quick lock-timeout failure instead of a long
    // hang.
    settings.replayLockWaitMs = 200;
    EXPECT_TRUE (generate (nullptr, settings).ok);
    EXPECT_TRUE (generate (nullptr, settings).ok);

    // Two requests for two calls: with the cache off nothing is replayed.
    EXPECT_EQ (server.requestCount(), 2u);
    EXPECT_EQ (cacheFileCount(), 0);
}

// ---------------------------------------------------------------------------
// Retries and statuses

TEST_F (GenerationCallTest, RetriesOnceAfterAPauseForBusyStatuses)
{
    // 429 and 503 are retried once; 501 is not. A 500 is retried, and a dropped connection on that
    // retry ends with status 0 and a timeout that starts at 29, the budget left after the first
    // attempt. A drop on the first try is not retried and shows the full 300000.
    const struct
    {
        const char* name;
        std::vector<ScriptedHttpAnswer> answers;
        std::size_t requests;
        bool ok;
        int httpStatus;
        std::string rawResponseStart; // the last answer's text, or the transport's failure text
    } cases[] = {
        { "429, 429", { ScriptedHttpAnswer::json (429, "slow down 1"), ScriptedHttpAnswer::json (429, "slow down 2") }, 2, false, 429, "slow down 2" },
        { "503, 200", { ScriptedHttpAnswer::json (503, "busy"), ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()) }, 2, true, 0, test::usableGatewayAnswer() },
        { "501", { ScriptedHttpAnswer::json (501, "no such thing"), ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()) }, 1, false, 501, "no such thing" },
        { "500, drop", { ScriptedHttpAnswer::json (500, "oops"), ScriptedHttpAnswer::drop() }, 2, false, 0, "Server returned nothing (no headers, no data) (timeoutMs=29" }, // what was left of the budget
        { "drop", { ScriptedHttpAnswer::drop(), ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()) }, 1, false, 0, "Server returned nothing (no headers, no data) (timeoutMs=300000," },
    };

    // With the cache on, the success in "503, 200" would be stored and replayed in later cases,
    // and "500, drop" would never reach its gateway.
    const ScopedEnvironmentVariable disabled ("TAVO_MELODY_DISABLE_AI_REPLAY_CACHE", "1");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh server per case keeps unused answers, such as the 200 queued behind "501", out
        // of later cases.
        GatewayTestServer gateway;
        gateway.enqueue (c.answers);
        config.baseUrl = gateway.baseUrl();

        const auto result = generate();
        const auto received = gateway.requests();

        EXPECT_EQ (received.size(), c.requests);
        EXPECT_EQ (result.ok, c.ok) << result.message;
        EXPECT_EQ (result.httpStatus, c.httpStatus);
        EXPECT_FALSE (result.authenticationFailed);

        // Empty on success, the HTTP message when a status came back, and the network-error prefix
        // when the transfer itself failed.
        const auto expectedMessage = c.ok ? juce::String()
                                     : c.httpStatus != 0 ? utf8 ("Tavo AI Gateway 请求失败 (HTTP ") + juce::String (c.httpStatus) + ")"
                                                         : utf8 ("Tavo AI Gateway 网络错误: ");
        EXPECT_TRUE (result.message.startsWith (expectedMessage)) << result.message;
        EXPECT_TRUE (result.rawResponse.startsWith (juce::String (c.rawResponseStart))) << result.rawResponse;

        // Whenever a retry happened, it came at least 250 ms after the first request and resent
        // the identical body.
        if (received.size() == 2)
        {
            EXPECT_GE (millisecondsBetween (received[0].receivedAt, received[1].receivedAt), 250);
            EXPECT_EQ (received[1].body, received[0].body);
        }
    }
}

TEST_F (GenerationCallTest, NoRetryWhenTooLittleBudgetIsLeft)
{
    server.enqueue ({ ScriptedHttpAnswer::json (503, "busy"), ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()) });

    detail::GenerationCallSettings settings;
    // With the default budget the 503 would be retried; here 5200 minus the 250 ms pause leaves
    // 4950 ms, under the 5000 ms a retry needs, so the 503 is final.
    settings.budgetMs = 5200; // after the 250 ms pause less than 5000 ms are left

    const auto result = generate (nullptr, settings);

    EXPECT_EQ (server.requestCount(), 1u);
    EXPECT_EQ (result.httpStatus, 503);
    EXPECT_EQ (result.message, utf8 ("Tavo AI Gateway 请求失败 (HTTP 503)"));
}

TEST_F (GenerationCallTest, StatusesMapToTheirMessages)
{
    // A 524 on the Lumo tier gets this message, which advises shorter or simpler requests; other
    // tiers get one that points to the Lumo tier first.
    const auto lumoEnding = utf8 ("Tavo AI Gateway 上游模型超时 (HTTP 524, tier=Lumo)。当前 Lumo 路由也超过上游等待窗口，请稍后重试，或缩短小节、降低复杂度后再次生成。");
    const auto otherEnding = [] (const char* name) {
        return utf8 ("Tavo AI Gateway 上游模型超时 (HTTP 524, tier=") + name + utf8 (")。请先使用 Lumo 档位，或稍后重试 Vantor/Zentra。");
    };
    const struct
    {
        int status;
        AiModelTier tier;
        juce::String message;
        bool authenticationFailed;
    } cases[] = {
        { 401, AiModelTier::Lumo, utf8 ("Tavo AI Gateway 请求失败 (HTTP 401)"), true },
        { 403, AiModelTier::Lumo, utf8 ("Tavo AI Gateway 请求失败 (HTTP 403)"), true },
        { 404, AiModelTier::Lumo, utf8 ("Tavo AI Gateway 请求失败 (HTTP 404)"), false },
        { 302, AiModelTier::Lumo, utf8 ("Tavo AI Gateway 请求失败 (HTTP 302)"), false },
        { 524, AiModelTier::Lumo, lumoEnding, false },
        { 524, AiModelTier::Vantor, otherEnding ("Vantor"), false },
        { 524, AiModelTier::Zentra, otherEnding ("Zentra"), false },
    };

    // The fixture's server is reused; each case queues exactly one answer and its single request
    // consumes it.
    for (const auto& c : cases)
    {
        server.enqueue (ScriptedHttpAnswer::json (c.status, "gateway says no"));
        tier = c.tier;

        const auto result = generate();

        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.message, c.message) << c.status;
        EXPECT_EQ (result.httpStatus, c.status);
        // Only 401 and 403 mark the result as an authentication failure; 302 is treated as a plain
        // failure.
        EXPECT_EQ (result.authenticationFailed, c.authenticationFailed) << c.status;
        EXPECT_EQ (result.rawResponse, "gateway says no");
    }

    // The cache stayed on throughout, yet no failure left an entry.
    EXPECT_FALSE (cacheFolder.exists() && cacheFileCount() > 0);
}

TEST_F (GenerationCallTest, AnswerOverTheSizeLimitGetsTheSizeMessage)
{
    // 8388609 bytes is one byte over 8 MiB (8 × 1048576 = 8388608).
    server.enqueue (ScriptedHttpAnswer::ofSize (200, 8388609, 'x'));

    const auto result = generate();

    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.message, utf8 ("Tavo AI Gateway 响应超过 8 MiB 安全上限"));
    // The oversized body is not kept, and status 0 is reported even though the gateway sent 200.
    EXPECT_TRUE (result.rawResponse.isEmpty());
    EXPECT_EQ (result.httpStatus, 0);
}

// The first case shows the API key in transport text replaced by "[redacted]"; the second shows a
// timeout mapped to the timeout message keeping only the bracketed diagnostics; the third shows a
// 200 carrying the size-limit text turned into the size message.
TEST_F (GenerationCallTest, InjectedTransportFailuresAreFormattedAndRedacted)
{
    const struct
    {
        AiGatewayHttpResult answer;
        juce::String message;
    } cases[] = {
        { { 0, juce::String ("Couldn't connect to server for ") + test::generationApiKey + " (timeoutMs=300000, connectTimeoutMs=15000, elapsedMs=3)", true },
          utf8 ("Tavo AI Gateway 网络错误: Couldn't connect to server for [redacted] (timeoutMs=300000, connectTimeoutMs=15000, elapsedMs=3)") },
        { { 0, "Timeout was reached (timeoutMs=300000, connectTimeoutMs=15000, elapsedMs=300001)", true },
          utf8 ("Tavo AI Gateway 生成超时：当前 Lumo/AI 档位请求等待时间已耗尽。请重试，或先缩短小节、降低复杂度后再次生成。 诊断：(timeoutMs=300000, connectTimeoutMs=15000, elapsedMs=300001)") },
        { { 200, juce::String ("Gateway response exceeded the 8 MiB safety limit (timeoutMs=300000, connectTimeoutMs=15000, elapsedMs=80)"), true },
          utf8 ("Tavo AI Gateway 响应超过 8 MiB 安全上限") },
    };

    for (const auto& c : cases)
    {
        std::vector<AiGatewayHttpRequest> seen;
        // Records every request the call makes and answers each with the case's canned result.
        const AiGatewayTransport transport = [&] (const AiGatewayHttpRequest& httpRequest) {
            seen.push_back (httpRequest);
            return c.answer;
        };

        const auto result = detail::generateCandidatesViaGateway (config, tier, request, transport, nullptr, {});

        EXPECT_EQ (result.message, c.message);
        EXPECT_FALSE (result.authenticationFailed);
        ASSERT_EQ (seen.size(), 1u) << "a failed transfer is not retried";
        // The first attempt gets the whole default budget as its timeout.
        EXPECT_EQ (seen[0].timeoutMs, 300000);
        EXPECT_EQ (seen[0].url, juce::String (server.url ("/v1/chat/completions")));
    }
}

// ---------------------------------------------------------------------------
// Checks before anything is sent

TEST_F (GenerationCallTest, EarlyChecksComeInOrderAndSendNothing)
{
    // An unknown operation makes the request fail validation; its message is captured so the case
    // table can expect it exactly.
    GenerationRequest invalid = request;
    invalid.operation = "no_such_operation";
    juce::String validationMessage;
    ASSERT_FALSE (validateGenerationRequest (invalid, &validationMessage));

    const auto noUrl = utf8 ("Tavo AI Gateway 地址未配置");
    const auto noKey = utf8 ("Tavo AI Gateway API 密钥未配置");

    // Rows encode the order of checks: a blank URL wins over an invalid request, an invalid
    // request over a missing credential, and cancellation is seen only once URL, request and
    // credential pass. Credentials with a line break or control character count as missing.
    const struct
    {
        const char* name;
        const char* baseUrl;
        const char* apiKey;
        bool validRequest;
        bool cancelled;
        juce::String message;
    } cases[] = {
        { "blank base URL before an invalid request", "   ", "", false, false, noUrl },
        { "invalid request before a missing credential", nullptr, "", false, false, validationMessage },
        { "no credential", nullptr, "  ", true, false, noKey },
        { "credential with a line break", nullptr, "sk-1\r\nX-Injected: yes", true, false, noKey },
        { "credential with a control character", nullptr, "sk-1\x01", true, false, noKey },
        { "cancelled before the URL is built", nullptr, test::generationApiKey, true, true, cancelledText() },
    };

    for (const auto& c : cases)
    {
        // Each case works on a copy, so the fixture's config stays intact; a null base URL keeps
        // the server's.
        auto caseConfig = config;
        if (c.baseUrl != nullptr)
            caseConfig.baseUrl = c.baseUrl;
        caseConfig.apiKey = c.apiKey;

        const auto result = detail::generateCandidatesViaGateway (caseConfig, tier, c.validRequest ? request : invalid, {},
                                                                  newFlag (c.cancelled), {});
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.message, c.message) << c.name;
        EXPECT_EQ (result.httpStatus, 0);
    }

    // None of the early failures sent anything.
    EXPECT_EQ (server.requestCount(), 0u);
    // The cache folder was never created, so these checks come before any cache or lock work.
    EXPECT_FALSE (cacheFolder.exists());
}

// A chord progression of quotes: each is two bytes in the request's text
// (which must stay within 1 MiB) and four in the body (escaped twice).
GenerationRequest requestWithQuotes (int count)
{
    auto request = test::leadGenerationRequest();
    request.musicContext.chordProgression = juce::String::repeatedString ("\"", count);
    return request;
}

TEST_F (GenerationCallTest, BodyOver2MiBIsRefusedBeforeSending)
{
    // 523000 quotes are 1,046,000 bytes of request text, within 1 MiB, and 2,092,000 bytes escaped
    // in the body, which the rest of the body pushes past 2,097,152, as the next assertion checks.
    request = requestWithQuotes (523000);
    juce::String message;
    ASSERT_TRUE (validateGenerationRequest (request, &message)) << message;
    ASSERT_GT (buildOpenAiChatCompletionsBody (request, tier).getNumBytesAsUTF8(), 2097152u);

    const auto result = generate();

    EXPECT_EQ (result.message, utf8 ("Tavo AI Gateway 请求超过 2 MiB 安全上限"));
    EXPECT_EQ (server.requestCount(), 0u);
}

TEST_F (GenerationCallTest, IdentityOver1MiBIsSentButNotCached)
{
    // 300000 quotes make a body of about 1.2 MB, under the 2 MiB limit, but an identity text over
    // 1 MiB.
    request = requestWithQuotes (300000);
    server.enqueue (ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()));

    // Another holder of the lock would block a call that took it.
    ScopedReplayRequestLock holder (fingerprint());
    ASSERT_TRUE (holder.acquire (1000, nullptr));

    // Succeeds despite the held lock, so a call whose identity is too large neither takes the lock
    // nor caches.
    const auto result = generate();

    EXPECT_TRUE (result.ok) << result.message;
    EXPECT_EQ (server.requestCount(), 1u);
    EXPECT_EQ (cacheFileCount(), 0);
}

// ---------------------------------------------------------------------------
// Cancellation

TEST_F (GenerationCallTest, CancelDuringTheTransferAbortsIt)
{
    // 50000 bytes of which only the first 100 arrive before the stall.
    auto stalled = ScriptedHttpAnswer::ofSize (200, 50000, 's');
    stalled.stallAfterBytes = 100;
    stalled.stallFor = 60s; // the transfer would hang for a minute
    server.enqueue (stalled);

    const auto flag = newFlag();
    // The flag is set as soon as the server records the request, which is while the transfer is
    // still running.
    server.setRequestObserver ([flag] (const test::RecordedHttpRequest&) { flag->store (true); });

    const auto start = std::chrono::steady_clock::now();
    const auto result = generate (flag);

    EXPECT_EQ (result.message, cancelledText());
    // The transport's abort text is kept as the raw response.
    EXPECT_TRUE (result.rawResponse.startsWith ("Operation was aborted by an application callback")) << result.rawResponse;
    // Well below the 60 s stall, so the abort did not wait for the transfer to finish.
    EXPECT_LT (millisecondsBetween (start, std::chrono::steady_clock::now()), 20000);
    EXPECT_EQ (server.requestCount(), 1u);
    EXPECT_FALSE (cacheEntry().exists());
}

TEST_F (GenerationCallTest, CancelInTheRetryPauseStopsTheRetry)
{
    const auto flag = newFlag();
    server.enqueue ({ ScriptedHttpAnswer::json (503, "busy"), ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()) });

    // A cancel during the pause before the retry is first seen by the retry's
    // transfer (nothing looks at the flag in between): it comes here as that
    // transfer begins, the pause's last moment, whatever the timing.
    int transfers = 0;
    const AiGatewayTransport cancelInThePause = [&transfers, flag] (const AiGatewayHttpRequest& httpRequest)
    {
        // Only the second transfer, the retry, sets the flag, just before it starts.
        if (++transfers == 2)
            flag->store (true);
        // The real transfer runs with the now-set flag in force.
        return performWithCurl (httpRequest, true);
    };
    const auto result = detail::generateCandidatesViaGateway (config, tier, request, cancelInThePause, flag, {});

    EXPECT_EQ (result.message, cancelledText());
    // The retry is aborted by the transport before it reaches the gateway.
    EXPECT_TRUE (result.rawResponse.startsWith ("Operation was aborted by an application callback")) << result.rawResponse;
    // The retry never reached the server.
    EXPECT_EQ (server.requestCount(), 1u);
}

TEST_F (GenerationCallTest, CancelWhileWaitingForTheReplayLock)
{
    // Another holder has the request's lock, so the call below must wait for it.
    ScopedReplayRequestLock holder (fingerprint());
    ASSERT_TRUE (holder.acquire (1000, nullptr));

    const auto flag = newFlag();
    // Cancels 100 ms in, while the call is waiting for the lock.
    std::thread canceller ([flag] {
        std::this_thread::sleep_for (100ms);
        flag->store (true);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto result = generate (flag);
    canceller.join();

    EXPECT_EQ (result.message, cancelledText());
    EXPECT_LT (millisecondsBetween (start, std::chrono::steady_clock::now()), 20000) << "the lock is waited for up to 300 s";
    EXPECT_EQ (server.requestCount(), 0u);

    detail::GenerationCallSettings settings;
    // Without a cancel, a 150 ms wait on the still-held lock ends in the lock-timeout message.
    settings.replayLockWaitMs = 150;
    EXPECT_EQ (generate (nullptr, settings).message, utf8 ("Tavo AI 确定性重放锁等待超时"));
}

// ---------------------------------------------------------------------------
// Several callers at once

TEST_F (GenerationCallTest, TwoThreadsAskingAtOnceSendOneRequest)
{
    auto slow = ScriptedHttpAnswer::json (200, test::usableGatewayAnswer());
    // The delay keeps the first request in flight while the other thread arrives, so that one
    // waits on the lock and then replays.
    slow.delay = 300ms;
    server.setFallbackAnswer (slow);

    auto other = std::async (std::launch::async, [this] { return generate(); });
    const auto mine = generate();
    const auto theirs = other.get();

    ASSERT_TRUE (mine.ok) << mine.message;
    ASSERT_TRUE (theirs.ok) << theirs.message;
    EXPECT_EQ (server.requestCount(), 1u);
    // One call fetched and the other replayed; which one is left to timing.
    EXPECT_NE (mine.candidates.candidates[0].generation.replayCacheHit, theirs.candidates.candidates[0].generation.replayCacheHit);
}
// Names in the machine-wide temporary folders that look like this request's
// lock (other test runs on a shared machine may add names of their own).
juce::StringArray sharedTemporaryLockNames (const juce::String& fingerprint)
{
    juce::StringArray names;
    // Only the top level of each folder is searched, for names containing the fingerprint.
    for (const auto* path : { "/tmp", "/var/tmp" })
        for (const auto& file : juce::File (path).findChildFiles (juce::File::findFilesAndDirectories, false, "*" + fingerprint + "*"))
            names.add (file.getFullPathName());
    // Sorted so the comparison does not depend on listing order.
    names.sort (false);
    return names;
}

struct HelperRun
{
    // Outputs are each helper's trimmed stdout line, "ok=… replay=…"; exit codes stay in start
    // order.
    juce::StringArray outputs;
    juce::StringArray exitCodes;
};

HelperRun runTwoHelpers (const juce::String& baseUrl)
{
    HelperRun run;
    juce::ChildProcess helpers[2];
    // Both helpers start before either is read, so they run at the same time.
    for (auto& helper : helpers)
        EXPECT_TRUE (helper.start (juce::StringArray { TAVO_GENERATION_CALL_HELPER, baseUrl }, juce::ChildProcess::wantStdOut));

    for (auto& helper : helpers)
    {
        // Reads until the helper closes its output, then waits up to 20 s for it to exit.
        run.outputs.add (helper.readAllProcessOutput().trim());
        EXPECT_TRUE (helper.waitForProcessToFinish (20000));
        run.exitCodes.add (juce::String (helper.getExitCode()));
    }
    // Sorting makes the joined text independent of which helper finished first.
    run.outputs.sort (false);
    return run;
}

// The lock file of the request cannot be opened (a folder stands there): both
// processes report the lock failure and neither sends the paid request.
TEST_F (GenerationCallTest, TwoProcessesWithAnUnopenableLockFileBothReportTheFailure)
{
    const auto before = sharedTemporaryLockNames (fingerprint());
    server.setFallbackAnswer (ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()));
    // The path a helper would open as this request's lock file.
    const auto lockFile = detail::replayLockFolder (cacheFolder).getChildFile ("tavo-melody-ai-replay-" + fingerprint() + ".lock");
    // A folder in its place makes the lock file unopenable.
    ASSERT_TRUE (lockFile.createDirectory());

    const auto run = runTwoHelpers (server.baseUrl());

    EXPECT_EQ (server.requestCount(), 0u);
    // Both helpers fail without a replay and exit with code 1, and neither sends a request.
    EXPECT_EQ (run.outputs.joinIntoString (" | "), "ok=0 replay=0 | ok=0 replay=0");
    EXPECT_EQ (run.exitCodes.joinIntoString (","), "1,1");
    // The blocking folder is left where it was.
    EXPECT_TRUE (lockFile.isDirectory());
    EXPECT_EQ (sharedTemporaryLockNames (fingerprint()), before) << "nothing is left in the shared temporary folders";
}

// A cache folder that is a link: the call goes on without the cache (one
// request each time), and the link's target is left as it was.
TEST_F (GenerationCallTest, CacheFolderThatIsALinkIsNotUsed)
{
    // A world-writable folder with the sticky bit, linked in as the cache folder below.
    const auto shared = temporary.child ("shared");
    ASSERT_TRUE (shared.createDirectory());
    ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
    // The cache folder path becomes a link to that folder.
    ASSERT_EQ (::symlink (shared.getFullPathName().toRawUTF8(), cacheFolder.getFullPathName().toRawUTF8()), 0);
    server.setFallbackAnswer (ScriptedHttpAnswer::json (200, test::usableGatewayAnswer()));

    EXPECT_TRUE (generate().ok);
    const auto second = generate();
    ASSERT_TRUE (second.ok) << second.message;
    EXPECT_FALSE (second.candidates.candidates[0].generation.replayCacheHit);
    EXPECT_EQ (server.requestCount(), 2u);
    // Nothing was written through the link.
    EXPECT_EQ (shared.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    struct stat info {};
    ASSERT_EQ (::stat (shared.getFullPathName().toRawUTF8(), &info), 0);
    // The target's permission bits, sticky bit included, are unchanged.
    EXPECT_EQ (info.st_mode & 07777, 01777u);
}

TEST_F (GenerationCallTest, TwoProcessesAskingAtOnceSendOneRequest)
{
    const auto before = sharedTemporaryLockNames (fingerprint());
    auto slow = ScriptedHttpAnswer::json (200, test::usableGatewayAnswer());
    slow.delay = 600ms; // far longer than a helper takes to start
    server.setFallbackAnswer (slow);

    juce::ChildProcess helpers[2];
    // Both helpers are started before either is read so that their requests overlap.
    for (auto& helper : helpers)
        ASSERT_TRUE (helper.start (juce::StringArray { TAVO_GENERATION_CALL_HELPER, server.baseUrl() }, juce::ChildProcess::wantStdOut));

    juce::StringArray outputs;
    for (auto& helper : helpers)
    {
        outputs.add (helper.readAllProcessOutput().trim());
        ASSERT_TRUE (helper.waitForProcessToFinish (20000));
        EXPECT_EQ (helper.getExitCode(), 0u) << outputs.joinIntoString (" | ");
    }

    EXPECT_EQ (server.requestCount(), 1u);
    outputs.sort (false);
    // One helper fetched and the other replayed the stored answer.
    EXPECT_EQ (outputs.joinIntoString (" | "), "ok=1 replay=0 | ok=1 replay=1");
    EXPECT_EQ (sharedTemporaryLockNames (fingerprint()), before) << "nothing is left in the shared temporary folders";
    // The lock folder is empty once both helpers have exited.
    EXPECT_EQ (detail::replayLockFolder (cacheFolder).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "lock files go with their holders";
}
} // namespace
} // namespace tavo::melody
