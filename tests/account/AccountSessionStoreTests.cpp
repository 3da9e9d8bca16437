/*
 * Tests the account session store, which keeps the own session and reads a sibling login from
 * keychain items. loadUsableTavoAccountSession checks the own token at the device check path,
 * renews it once through the refresh path if the check fails, and falls back to the sibling item,
 * which is checked but never renewed. A rotation id is stored in the own item before the refresh
 * is sent and kept until a renewal succeeds, so a retry sends the same id. The fixture gives every
 * test private test items, a temporary HOME for the lock shared across processes, and the account
 * double. Threads and helper processes show that renewals running at once send one refresh, and
 * further tests cover storing, signing out and an unavailable lock.
 */
#include "CredentialProbeTestSupport.h"

#include "melody/account/AccountSessionStore.h"
#include "melody/account/detail/AccountSessionStoreDetail.h"
#include "melody/common/JsonInputGuard.h"
#include "support/AccountServiceTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;
using test::AccountServiceTestServer;
using test::RecordedHttpRequest;
using test::ScopedEnvironmentVariable;
using test::ScriptedHttpAnswer;

// The two paths the double tells apart, and the account name under which both services keep their
// item.
constexpr const char* checkPath = "/api/v1/device/check";
constexpr const char* refreshPath = "/api/v1/auth/refresh";
constexpr const char* itemAccount = "auth_state";

// Wall-clock milliseconds, used as "now" for usability checks and for token expiry.
std::int64_t nowMs()
{
    return juce::Time::currentTimeMillis();
}

// juce::JSON::parse returns a void var when the text is not valid JSON.
juce::var jsonOf (const std::string& text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text.c_str()));
}

// The own session as the plug-in would have stored it after a connect, with
// the access token `token` and refresh token `refresh`. No "source": an own
// item counts as own without one.
std::string storedOwnSession (const std::string& token, const std::string& refresh, const std::string& rotationId = {})
{
    // Values are pasted in without escaping, so a backslash sequence in a token is read by the
    // JSON parser.
    return R"({"activated":true,"token":")" + token + R"(","refreshToken":")" + refresh
           + R"(","refreshOperationId":")" + rotationId
           + R"(","deviceCode":"DEV-1","email":"me@example.com","aiTier":"free","tokenExpiresAt":0})";
}

// A good renewal answer: new tokens, an hour to live, no e-mail or device code.
std::string renewalAnswer (const std::string& token, const std::string& refresh)
{
    // The token expires one hour (3600000 ms) after now.
    return R"({"token":")" + token + R"(","refreshToken":")" + refresh + R"(","tokenExpiresAt":)"
           + std::to_string (nowMs() + 3600000) + "}";
}

// The whole header value must match, including the "Bearer " prefix; a missing header never
// matches.
bool hasBearer (const RecordedHttpRequest& request, const std::string& token)
{
    return request.header ("Authorization") == "Bearer " + token;
}

// The account double answers a session check by the token it carries: the
// tokens in `goodTokens` are activated, any other is refused with 401. A
// refresh takes the queued answers.
void answerChecksFor (AccountServiceTestServer& server, std::vector<std::string> goodTokens)
{
    // The token list is copied into the answerer, so it outlives this call. Requests to other
    // paths return nullopt and get the double's other answers.
    server.setAnswerer ([goodTokens] (const RecordedHttpRequest& request) -> std::optional<ScriptedHttpAnswer> {
        if (request.path != checkPath)
            return std::nullopt;
        for (const auto& token : goodTokens)
            if (hasBearer (request, token))
                return ScriptedHttpAnswer::json (200, R"({"activated": true, "aiTier": "pro", "remaining": 7, "quotaTotal": 9})");
        return ScriptedHttpAnswer::json (401, R"({"error": "token expired"})");
    });
}

// Counts the recorded requests whose path matches exactly.
std::size_t countOn (const AccountServiceTestServer& server, const std::string& path)
{
    std::size_t count = 0;
    for (const auto& request : server.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

// The recorded requests on one path, in the order they arrived.
std::vector<RecordedHttpRequest> requestsOn (const AccountServiceTestServer& server, const std::string& path)
{
    std::vector<RecordedHttpRequest> found;
    for (const auto& request : server.requests())
        if (request.path == path)
            found.push_back (request);
    return found;
}

// The session check refuses a token with a control character (it would add
// header lines of its own) before anything is sent.
TEST (AccountSessionCheck, SendsNothingForATokenWithALineBreak)
{
    AccountServiceTestServer server;
    // The fallback would accept any request, so a request count of zero shows that none was sent.
    server.setFallbackAnswer (ScriptedHttpAnswer::json (200, R"({"activated": true})"));

    for (const char* token : { "acc\nHost: elsewhere", "acc\r\nX-Extra: 1", "acc\rtail" })
    {
        TavoAccountSession session;
        session.valid = session.activated = true;
        session.token = token;
        session.deviceCode = "DEV-1";
        // Even a session marked valid and activated comes back invalid.
        EXPECT_FALSE (verifyMelodyAccountSession (session, {}, {}, {}).valid);
    }

    EXPECT_EQ (server.requestCount(), 0u);
}

// Every test gets keychain items of its own in the private test keyring, a
// temporary home folder (where the lock shared by the user's processes
// lives), the sibling switch unset and the account double.
class AccountSessionStore : public ::testing::Test
{
protected:
    // The tests are pointed at the test services before leftovers are removed, so each test starts
    // with neither item present.
    void SetUp() override
    {
        TAVO_NEEDS_SECRET_SERVICE();
        detail::setAccountSessionItemsForTesting (juce::String (ownService), juce::String (siblingService));
        removeItems();
    }

    void TearDown() override
    {
        // Items are deleted only when the secret service is usable, but the item override is
        // always reset.
        if (! test::secretServiceSkipReason())
            removeItems();
        detail::setAccountSessionItemsForTesting ({}, {});
    }

    void removeItems()
    {
        test::runProbe ({ "delete", ownService, itemAccount });
        test::runProbe ({ "delete", siblingService, itemAccount });
    }

    // An ASSERT inside a helper returns only from the helper, so the test goes on after a failed
    // write.
    static void store (const std::string& service, const std::string& text)
    {
        ASSERT_EQ (test::runProbe ({ "write", service, itemAccount }, text).exitCode, 0);
    }

    // The item's text as the tool reads it; nullopt when there is none.
    static std::optional<std::string> itemText (const std::string& service)
    {
        // A non-zero exit code means there is no item; the output is trimmed of the tool's
        // surrounding blanks.
        const auto read = test::runProbe ({ "read", service, itemAccount });
        if (read.exitCode != 0)
            return std::nullopt;
        return juce::String::fromUTF8 (read.output.c_str()).trim().toStdString();
    }

    // A void var when the item is missing or is not JSON.
    juce::var ownItem() const
    {
        const auto text = itemText (ownService);
        return text ? jsonOf (*text) : juce::var();
    }

    std::string ownService = test::testServiceName (".own");
    std::string siblingService = test::testServiceName (".sibling");
    // home must be declared before homeVariable, because members are built in order and
    // homeVariable reads home's path.
    test::TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.path().getFullPathName().toStdString() };
    // nullopt unsets the switch for the test's lifetime.
    ScopedEnvironmentVariable siblingSwitch { detail::tavoSynthKeychainSwitch, std::nullopt };
    AccountServiceTestServer server;
};

// ---------------------------------------------------------------------------
// Check and renewal

TEST_F (AccountSessionStore, GoodCheckIsUsedWithoutRenewal)
{
    store (ownService, storedOwnSession ("acc-A", "ref-A"));
    answerChecksFor (server, { "acc-A" });

    // A check that succeeds is used as is: one request goes out and no refresh follows.
    const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

    EXPECT_TRUE (session.isUsableForGateway (nowMs()));
    EXPECT_EQ (session.token, "acc-A");
    EXPECT_EQ (session.source, ownAccountSessionSource);
    EXPECT_EQ (session.aiTier, "pro");
    EXPECT_TRUE (session.quotaAvailable);
    EXPECT_EQ (session.quotaRemaining, 7);
    EXPECT_EQ (session.email, "me@example.com");

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].path, checkPath);
    EXPECT_TRUE (hasBearer (requests[0], "acc-A"));
    // The check body carries the stored device code as "code".
    EXPECT_EQ (jsonOf (requests[0].body)["code"].toString(), "DEV-1");
    // The item is left byte for byte as stored.
    EXPECT_EQ (itemText (ownService), storedOwnSession ("acc-A", "ref-A"));
}

TEST_F (AccountSessionStore, FailedCheckRenewsOnceWithTheRotationIdStoredBeforeTheRequest)
{
    store (ownService, storedOwnSession ("acc-A", "ref-A"));
    // Every check is refused with 401, so the only way to a usable session is a renewal.
    answerChecksFor (server, {});
    server.answerOn (refreshPath, 200, renewalAnswer ("acc-B", "ref-B"));

    std::optional<std::string> itemWhenRefreshArrived;
    // The observer reads the item at the moment the refresh arrives, which shows what was stored
    // before sending.
    server.setRequestObserver ([&] (const RecordedHttpRequest& request) {
        if (request.path == refreshPath)
            itemWhenRefreshArrived = itemText (ownService);
    });

    const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

    EXPECT_TRUE (session.isUsableForGateway (nowMs()));
    EXPECT_EQ (session.token, "acc-B");
    EXPECT_EQ (session.email, "me@example.com");
    EXPECT_EQ (session.deviceCode, "DEV-1");

    const auto refreshes = requestsOn (server, refreshPath);
    ASSERT_EQ (refreshes.size(), 1u);
    // The refresh carries no Authorization header; the refresh token travels in the body.
    EXPECT_FALSE (refreshes[0].header ("Authorization").has_value());
    const auto body = jsonOf (refreshes[0].body);
    EXPECT_EQ (body["refreshToken"].toString(), "ref-A");
    const auto rotationId = body["rotationId"].toString();
    // The id must round-trip through juce::Uuid's dashed form unchanged.
    EXPECT_EQ (juce::Uuid (rotationId).toDashedString(), rotationId);
    EXPECT_NE (refreshes[0].body.find ("\"refreshToken\""), std::string::npos);
    // refreshToken is written before rotationId in the body text.
    EXPECT_LT (refreshes[0].body.find ("\"refreshToken\""), refreshes[0].body.find ("\"rotationId\""));

    ASSERT_TRUE (itemWhenRefreshArrived.has_value());
    const auto before = jsonOf (*itemWhenRefreshArrived);
    EXPECT_EQ (before["refreshOperationId"].toString(), rotationId);
    EXPECT_EQ (before["token"].toString(), "acc-A");
    EXPECT_EQ (before["refreshToken"].toString(), "ref-A");

    const auto after = ownItem();
    EXPECT_EQ (after["token"].toString(), "acc-B");
    EXPECT_EQ (after["refreshToken"].toString(), "ref-B");
    // A renewal that succeeds clears the pending id, and it keeps email and device code from the
    // old item because the answer lacks them.
    EXPECT_EQ (after["refreshOperationId"].toString(), "");
    EXPECT_EQ (after["email"].toString(), "me@example.com");
    EXPECT_EQ (after["deviceCode"].toString(), "DEV-1");
    EXPECT_EQ (after["source"].toString(), ownAccountSessionSource);
}

TEST_F (AccountSessionStore, FailedRefreshKeepsTheOldTokensAndTheNextCallResendsTheSameId)
{
    store (ownService, storedOwnSession ("acc-A", "ref-A"));
    answerChecksFor (server, {});
    // A dropped refresh leaves the renewal pending.
    server.answerOn (refreshPath, ScriptedHttpAnswer::drop());

    const auto first = loadUsableTavoAccountSession (nowMs(), {}, {});

    EXPECT_FALSE (first.isUsableForGateway (nowMs()));
    EXPECT_TRUE (first.valid); // the own session is returned when no sibling login is usable
    EXPECT_EQ (first.token, "acc-A");
    const auto firstId = jsonOf (requestsOn (server, refreshPath).at (0).body)["rotationId"].toString();
    const auto kept = ownItem();
    EXPECT_EQ (kept["token"].toString(), "acc-A");
    EXPECT_EQ (kept["refreshToken"].toString(), "ref-A");
    // The id sent stays stored, so the next attempt can repeat it.
    EXPECT_EQ (kept["refreshOperationId"].toString(), firstId);

    server.answerOn (refreshPath, 200, renewalAnswer ("acc-B", "ref-B"));
    const auto second = loadUsableTavoAccountSession (nowMs(), {}, {});

    EXPECT_EQ (second.token, "acc-B");
    const auto refreshes = requestsOn (server, refreshPath);
    ASSERT_EQ (refreshes.size(), 2u);
    // The retry sends the first id together with the old refresh token, and the id is cleared only
    // once the retry succeeds.
    EXPECT_EQ (jsonOf (refreshes[1].body)["rotationId"].toString(), firstId);
    EXPECT_EQ (jsonOf (refreshes[1].body)["refreshToken"].toString(), "ref-A");
    EXPECT_EQ (ownItem()["refreshOperationId"].toString(), "");
}

TEST_F (AccountSessionStore, StoredRotationIdIsSentAsStoredOnlyWhenItIsADashedUuid)
{
    // A dashed id is kept after trimming, whether written in upper or lower case.
    const juce::String upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    EXPECT_EQ (detail::rotationIdFor (upper), upper);
    EXPECT_EQ (detail::rotationIdFor ("  " + upper.toLowerCase() + "\n"), upper.toLowerCase());

    // Empty, undashed, all-zero, one digit short, plain text and braced ids are each replaced.
    for (const juce::String replaced : { "", "0f8fad5bd9cb469fa16570867728950e", "00000000-0000-0000-0000-000000000000",
                                         "0f8fad5b-d9cb-469f-a165-70867728950", "not an id", "{0f8fad5b-d9cb-469f-a165-70867728950e}" })
    {
        SCOPED_TRACE (replaced);
        const auto id = detail::rotationIdFor (replaced);
        EXPECT_NE (id, replaced);
        EXPECT_EQ (juce::Uuid (id).toDashedString(), id);
        // In dashed form, offsets 0 to 7 hold digits, 8 is a dash, 9 to 12 digits, 13 a dash, so
        // offset 14 is the version digit.
        EXPECT_EQ (id.substring (14, 15), "4"); // version 4, random
        // A replacement is drawn fresh on every call, so two calls differ.
        EXPECT_NE (detail::rotationIdFor (replaced), id);
    }

    // A valid stored id is sent on the refresh exactly as stored.
    store (ownService, storedOwnSession ("acc-A", "ref-A", upper.toStdString()));
    answerChecksFor (server, {});
    server.answerOn (refreshPath, 503, "{}");
    loadUsableTavoAccountSession (nowMs(), {}, {});
    EXPECT_EQ (jsonOf (requestsOn (server, refreshPath).at (0).body)["rotationId"].toString(), upper);
}

TEST_F (AccountSessionStore, BadRenewalAnswersLeaveTheStoredTokens)
{
    // Expired one second ago.
    const auto past = std::to_string (nowMs() - 1000);
    const struct
    {
        const char* name;
        int status;
        std::string body;
    } cases[] = {
        { "no refresh token", 200, R"({"token": "acc-B"})" },
        { "blank refresh token", 200, R"({"token": "acc-B", "refreshToken": "  "})" },
        { "expired token", 200, R"({"token": "acc-B", "refreshToken": "ref-B", "tokenExpiresAt": )" + past + "}" },
        { "empty token", 200, R"({"token": " ", "refreshToken": "ref-B", "activated": true})" },
        { "no token", 200, R"({"activated": true, "refreshToken": "ref-B"})" },
        { "token with a line break", 200, R"({"token": "acc-B\nHost: elsewhere", "refreshToken": "ref-B"})" },
        { "not JSON", 200, "acc-B ref-B" },
        { "array", 200, R"([{"token": "acc-B", "refreshToken": "ref-B"}])" },
        { "error status with good tokens", 500, renewalAnswer ("acc-B", "ref-B") },
        { "refused", 401, R"({"error": "refresh token reused"})" },
    };

    // Each bad answer leaves the session unusable after exactly one refresh, and the stored tokens
    // stay unchanged.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The item is restored on every pass; requestsBefore is needed because the double records
        // requests across all passes.
        store (ownService, storedOwnSession ("acc-A", "ref-A"));
        answerChecksFor (server, {});
        server.answerOn (refreshPath, c.status, c.body);
        const auto requestsBefore = requestsOn (server, refreshPath).size();

        const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

        EXPECT_FALSE (session.isUsableForGateway (nowMs()));
        const auto refreshes = requestsOn (server, refreshPath);
        ASSERT_EQ (refreshes.size(), requestsBefore + 1);
        const auto item = ownItem();
        EXPECT_EQ (item["token"].toString(), "acc-A");
        EXPECT_EQ (item["refreshToken"].toString(), "ref-A");
        // The id just sent stays pending in the item.
        EXPECT_EQ (item["refreshOperationId"].toString(), jsonOf (refreshes.back().body)["rotationId"].toString());
    }
}

TEST_F (AccountSessionStore, CorruptOwnItemSendsNothingStaysAsItWasAndFallsBackToTheSiblingLogin)
{
    store (siblingService, R"({"activated": true, "token": "sib-S", "deviceCode": "SIB-1", "email": "sib@example.com"})");
    answerChecksFor (server, { "sib-S" });

    // The corrupt forms are: not JSON, a JSON array, and JSON cut off inside a string.
    for (const std::string corrupt : { "not json at all", R"([{"token": "acc-A", "refreshToken": "ref-A"}])",
                                       R"({"activated": true, "token": "acc-A", "refreshToken": "ref-A)" })
    {
        SCOPED_TRACE (corrupt);
        store (ownService, corrupt);
        const auto requestsBefore = server.requestCount();

        const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

        EXPECT_TRUE (session.isUsableForGateway (nowMs()));
        EXPECT_EQ (session.token, "sib-S");
        EXPECT_EQ (session.source, siblingAccountSessionSource);
        const auto requests = server.requests();
        // Only the sibling check is sent: one request per pass, with no refresh.
        ASSERT_EQ (requests.size(), requestsBefore + 1);
        EXPECT_TRUE (hasBearer (requests.back(), "sib-S"));
        EXPECT_EQ (itemText (ownService), corrupt);
    }

    EXPECT_EQ (countOn (server, refreshPath), 0u);
}

TEST_F (AccountSessionStore, SiblingLoginIsNeverRenewedAndAnUnusableOwnSessionIsReturnedBeforeIt)
{
    // The own item has an empty refresh token, so it cannot be renewed.
    store (ownService, storedOwnSession ("acc-A", ""));
    store (siblingService, R"({"activated": true, "token": "sib-S", "refreshToken": "sib-R", "deviceCode": "SIB-1"})");
    answerChecksFor (server, {});

    const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

    EXPECT_FALSE (session.isUsableForGateway (nowMs()));
    EXPECT_EQ (session.token, "acc-A");
    // Both tokens are checked and both are refused; the sibling is not renewed despite its refresh
    // token.
    EXPECT_EQ (countOn (server, checkPath), 2u);
    EXPECT_EQ (countOn (server, refreshPath), 0u);
}

// A token with a line break would add header lines of its own (a second
// Host: among them) to the check: it is never sent, whichever item holds it.
TEST_F (AccountSessionStore, TokensWithAControlCharacterAreNeverSent)
{
    // The doubled backslash puts "\n" into the JSON text, and the parser turns it into a real line
    // break in the token.
    store (ownService, storedOwnSession ("acc-A\\nHost: elsewhere", ""));
    store (siblingService, R"({"activated": true, "token": "sib-S\r\nX-Extra: 1", "deviceCode": "SIB-1"})");
    // Even though the double would accept both token prefixes, nothing is sent.
    answerChecksFor (server, { "acc-A", "sib-S" });

    const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

    EXPECT_FALSE (session.isUsableForGateway (nowMs()));
    EXPECT_EQ (server.requestCount(), 0u);
}

TEST_F (AccountSessionStore, NothingStoredGivesAnInvalidSessionWithoutAnyRequest)
{
    // SetUp removed both items.
    const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

    EXPECT_FALSE (session.valid);
    EXPECT_EQ (server.requestCount(), 0u);
}

TEST_F (AccountSessionStore, SwitchKeepsTheSiblingItemUnread)
{
    store (siblingService, R"({"activated": true, "token": "sib-S", "deviceCode": "SIB-1"})");
    answerChecksFor (server, { "sib-S" });

    const struct
    {
        std::optional<std::string> value;
        bool read;
    } cases[] = { { " YES ", false }, { "TRUE", false }, { "\ton\n", false }, { "1", false },
                  { "0", true },      { "no", true },    { "", true },         { std::nullopt, true }, { "enabled", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.value_or ("(unset)"));
        const ScopedEnvironmentVariable value (detail::tavoSynthKeychainSwitch, c.value);
        const auto requestsBefore = server.requestCount();

        const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

        EXPECT_EQ (isTavoSynthKeychainDisabled(), ! c.read);
        EXPECT_EQ (session.isUsableForGateway (nowMs()), c.read);
        // Reading the sibling item costs exactly one check; skipping it costs none.
        EXPECT_EQ (server.requestCount() - requestsBefore, c.read ? 1u : 0u);
    }
}

// ---------------------------------------------------------------------------
// Whatever the own item holds is an own session

TEST_F (AccountSessionStore, OwnItemWithoutASourceOfItsOwnLoadsAsOwn)
{
    // A missing, blank, null or padded own source loads as own; only a source naming the sibling
    // item loads as sibling.
    const struct
    {
        const char* stored;
        const char* source;
    } cases[] = {
        { R"({"activated": true, "token": "acc-A"})", ownAccountSessionSource },
        { R"({"activated": true, "token": "acc-A", "source": "  "})", ownAccountSessionSource },
        { R"({"activated": true, "token": "acc-A", "source": null})", ownAccountSessionSource },
        { R"({"activated": true, "token": "acc-A", "source": " tavo-melody-account "})", ownAccountSessionSource },
        { R"({"activated": true, "token": "acc-A", "source": "tavo-synth-auth-state"})", siblingAccountSessionSource },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        store (ownService, c.stored);
        // This load only reads the item, so it is valid but never verified.
        const auto session = loadMelodyOwnedAccountSession ({});
        EXPECT_TRUE (session.valid);
        EXPECT_FALSE (session.verified);
        EXPECT_EQ (session.source, c.source);
    }

    test::runProbe ({ "delete", ownService, itemAccount });
    // With the item gone, the load gives an invalid session.
    EXPECT_FALSE (loadMelodyOwnedAccountSession ({}).valid);
}

TEST_F (AccountSessionStore, OwnItemNamingAnotherSourceIsStillRenewedUnderTheLockAndStored)
{
    // The source field does not stop renewal of the own item.
    store (ownService, R"({"activated": true, "token": "acc-A", "refreshToken": "ref-A", "deviceCode": "DEV-1",
                          "source": "tavo-synth-auth-state"})");
    answerChecksFor (server, {});
    server.answerOn (refreshPath, 200, renewalAnswer ("acc-B", "ref-B"));

    const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

    EXPECT_EQ (session.token, "acc-B");
    EXPECT_EQ (ownItem()["refreshToken"].toString(), "ref-B");
}

// ---------------------------------------------------------------------------
// Renewals running at once

TEST_F (AccountSessionStore, TwoThreadsRenewingAtOnceSendOneRefresh)
{
    store (ownService, storedOwnSession ("acc-A", "ref-A"));
    answerChecksFor (server, { "acc-B" });
    // The 300 ms delay keeps the first refresh open while the other thread reaches its own
    // renewal.
    auto slow = ScriptedHttpAnswer::json (200, renewalAnswer ("acc-B", "ref-B"));
    slow.delay = 300ms;
    server.answerOn (refreshPath, slow);

    TavoAccountSession results[2];
    {
        // Both jthreads join when this block ends, before the results are read.
        std::jthread first ([&] { results[0] = loadUsableTavoAccountSession (nowMs(), {}, {}); });
        std::jthread second ([&] { results[1] = loadUsableTavoAccountSession (nowMs(), {}, {}); });
    }

    // One refresh is sent, and both threads end up with the renewed token.
    EXPECT_EQ (countOn (server, refreshPath), 1u);
    for (const auto& result : results)
    {
        EXPECT_TRUE (result.isUsableForGateway (nowMs()));
        EXPECT_EQ (result.token, "acc-B");
    }
    EXPECT_EQ (ownItem()["refreshToken"].toString(), "ref-B");
}

// The helper program in a second process, against the double and the
// test's keychain items (it inherits the temporary home folder).
struct HelperRun
{
    juce::ChildProcess process;

    HelperRun (const AccountServiceTestServer& server, const std::string& own, const std::string& sibling)
    {
        // TAVO_ACCOUNT_SESSION_HELPER is passed in by the build. The helper gets the double's base
        // URL and both service names, and only its standard output is captured.
        started = process.start (juce::StringArray { TAVO_ACCOUNT_SESSION_HELPER, juce::String (server.baseUrl()),
                                                     juce::String (own), juce::String (sibling) },
                                 juce::ChildProcess::wantStdOut);
    }

    // The helper's report, once it ended.
    std::string finish()
    {
        // "not started" makes any expected report comparison fail visibly.
        if (! started)
            return "not started";
        // Reads until the helper closes its output, then waits up to 30 s for it to exit.
        auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (30000);
        return output.trim().toStdString();
    }

    bool started = false;
};

TEST_F (AccountSessionStore, RenewalByAnotherProcessMeanwhileIsUsedNotRepeated)
{
    store (ownService, storedOwnSession ("acc-A", "ref-A"));
    answerChecksFor (server, { "acc-B" });
    server.answerOn (refreshPath, 200, renewalAnswer ("acc-B", "ref-B"));

    // While this process's first check is on its way, another process runs
    // its whole renewal.
    std::atomic<bool> helperRan { false };
    std::string helperReport;
    // The first check blocks here until the helper has finished its whole run. exchange makes sure
    // only one helper is started, even though the helper's own checks pass through the observer.
    server.setRequestObserver ([&] (const RecordedHttpRequest& request) {
        if (request.path != checkPath || helperRan.exchange (true))
            return;
        HelperRun helper (server, ownService, siblingService);
        helperReport = helper.finish();
    });

    const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

    // The helper reports whether its session was usable and which token it holds.
    EXPECT_EQ (helperReport, "usable=1 token=acc-B");
    EXPECT_TRUE (session.isUsableForGateway (nowMs()));
    EXPECT_EQ (session.token, "acc-B");
    // This process sends no refresh of its own; its last check already carries the helper's new
    // token.
    EXPECT_EQ (countOn (server, refreshPath), 1u);
    const auto checks = requestsOn (server, checkPath);
    ASSERT_FALSE (checks.empty());
    EXPECT_TRUE (hasBearer (checks.back(), "acc-B"));
}

TEST_F (AccountSessionStore, TwoProcessesRenewingAtOnceSendOneRefresh)
{
    store (ownService, storedOwnSession ("acc-A", "ref-A"));
    answerChecksFor (server, { "acc-B" });
    auto slow = ScriptedHttpAnswer::json (200, renewalAnswer ("acc-B", "ref-B"));
    slow.delay = 300ms;
    server.answerOn (refreshPath, slow);

    // Both helpers start at once and run side by side against the slow refresh.
    HelperRun first (server, ownService, siblingService);
    HelperRun second (server, ownService, siblingService);

    EXPECT_EQ (first.finish(), "usable=1 token=acc-B");
    EXPECT_EQ (second.finish(), "usable=1 token=acc-B");
    EXPECT_EQ (countOn (server, refreshPath), 1u);
    EXPECT_EQ (ownItem()["refreshToken"].toString(), "ref-B");
}

// ---------------------------------------------------------------------------
// Storing and signing out

TEST_F (AccountSessionStore, PersistWritesTheStoredFormUnderTheLock)
{
    // The stored form is parsed back into a session, and persisting it must write exactly
    // storedTavoAccountSessionJson of that session.
    auto session = parseTavoAccountSessionJson (storedOwnSession ("acc-A", "ref-A"));
    session.source = ownAccountSessionSource;

    ASSERT_TRUE (persistMelodyOwnedAccountSession (session));

    EXPECT_EQ (itemText (ownService), storedTavoAccountSessionJson (session).toStdString());
}

TEST_F (AccountSessionStore, SignOutDeletesOnlyTheOwnItem)
{
    store (ownService, storedOwnSession ("acc-A", "ref-A"));
    store (siblingService, R"({"activated": true, "token": "sib-S"})");

    EXPECT_TRUE (deleteMelodyOwnedAccountSession());

    EXPECT_FALSE (itemText (ownService).has_value());
    EXPECT_TRUE (itemText (siblingService).has_value());
    EXPECT_TRUE (deleteMelodyOwnedAccountSession()); // a missing item counts as deleted
}

TEST_F (AccountSessionStore, MutexHeldElsewhereForMoreThanFiveSecondsFailsSignOutAndStoring)
{
    store (ownService, storedOwnSession ("acc-A", "ref-A"));
    // Held until the sign-out has given up, however long that takes.
    std::latch holding { 1 };
    std::latch letGo { 1 };
    std::jthread holder ([&] {
        const std::lock_guard lock (detail::accountRefreshProcessMutex());
        holding.count_down();
        letGo.wait();
    });
    holding.wait();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (deleteMelodyOwnedAccountSession());
    // The sign-out gives up after about five seconds; 4900 ms allows for timer slack.
    EXPECT_GE (std::chrono::steady_clock::now() - start, 4900ms);
    // Releasing lets the holder thread end, and it is joined when the test ends.
    letGo.count_down();

    // The failed sign-out left the item as it was.
    EXPECT_EQ (itemText (ownService), storedOwnSession ("acc-A", "ref-A"));
}

TEST_F (AccountSessionStore, LockThatCannotBeTakenIsAFailureAndNothingIsRenewed)
{
    store (ownService, storedOwnSession ("acc-A", "ref-A"));
    answerChecksFor (server, {});
    server.answerOn (refreshPath, 200, renewalAnswer ("acc-B", "ref-B"));

    // The user's lock folder is a file: no lock file can be made there.
    const auto lockFolder = detail::accountRefreshLockFolder();
    // A file is put where the lock folder should be, so no lock file can be created inside it.
    ASSERT_TRUE (lockFolder.getParentDirectory().createDirectory());
    ASSERT_TRUE (lockFolder.replaceWithText ("not a folder"));

    EXPECT_FALSE (deleteMelodyOwnedAccountSession());
    EXPECT_FALSE (persistMelodyOwnedAccountSession (parseTavoAccountSessionJson (storedOwnSession ("acc-C", "ref-C"))));
    const auto session = loadUsableTavoAccountSession (nowMs(), {}, {});

    EXPECT_FALSE (session.isUsableForGateway (nowMs()));
    // Without the lock no refresh is sent, and the item stays as stored.
    EXPECT_EQ (countOn (server, refreshPath), 0u);
    EXPECT_EQ (itemText (ownService), storedOwnSession ("acc-A", "ref-A"));
}

TEST (AccountSessionStoreItems, FixedItemsAreTheProductsOwn)
{
    // This test runs outside the fixture, so no item override is active and the built-in names
    // apply.
    EXPECT_EQ (detail::ownAccountSessionItemService(), "com.tavorecords.tavomelody.account.v1");
    EXPECT_EQ (detail::siblingAccountSessionItemService(), "com.tavorecords.tavosynth.auth.v2");
    EXPECT_STREQ (detail::accountSessionItemAccount, "auth_state");
}
} // namespace
} // namespace tavo::melody
