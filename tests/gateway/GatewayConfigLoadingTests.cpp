/*
 * Exercises loadAiGatewayConfig and its helpers: time-out parsing from the file and the
 * environment, the config file's size, type and shape checks, and the order in which environment,
 * file, keychain item and account session supply a credential. It also covers clearing the local
 * gateway session and telemetry posts made with the signed-in account. Each test builds a
 * GatewayHome, which points HOME at a fresh folder, unsets the gateway variables and redirects the
 * account store, so the loader sees only what the test writes. Fixtures based on
 * GatewayConfigSources store real keychain items and remove them before and after each test,
 * because the keyring outlives the process.
 */
#include "GatewayHome.h"

#include "melody/account/detail/AccountSessionStoreDetail.h"
#include "melody/gateway/GatewayConfigLoading.h"
#include "melody/gateway/ReplayCache.h"
#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/TelemetryDelivery.h"
#include "melody/telemetry/detail/TelemetryDeliveryDetail.h"
#include "melody/gateway/detail/GatewayConfigLoadingDetail.h"
#include "support/AccountServiceTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;
using test::AccountServiceTestServer;
using test::RecordedHttpRequest;
using test::ScopedEnvironmentVariable;
using test::ScriptedHttpAnswer;

using test::itemAccount;

using test::GatewayHome;
using test::confirmAccountChecks;
using test::itemExists;
using test::removeItem;
using test::storeItem;
using test::storedAccountSession;

// ---------------------------------------------------------------------------
// Time-outs

TEST (GatewayConfigTimeouts, FileValuesAreReadAsIntegersAndKeptInRange)
{
    // Hands fileTimeoutMs the value under "t". A missing key yields a void var, so it behaves like
    // an explicit null and gives nullopt, which means the default is kept.
    const auto parse = [] (const char* json) { return detail::fileTimeoutMs (juce::JSON::parse (json)["t"]); };
    // Results are held to the range 5000..300000 ms: 1 becomes 5000, 999999 becomes 300000, and
    // 45000.9 truncates to 45000. A string is read by its leading signed integer after blanks, so
    // " 70000ms" gives 70000. Any other type (bool, array, object) or unreadable text gives the
    // 5000 floor rather than nullopt.
    const struct
    {
        const char* json;
        std::optional<std::int32_t> expected;
    } cases[] = {
        { R"({"t": 60000})", 60000 },        { R"({"t": 1})", 5000 },
        { R"({"t": 999999})", 300000 },      { R"({"t": -5})", 5000 },
        { R"({"t": 45000.9})", 45000 },      { R"({"t": 1e300})", 300000 },
        { R"({"t": -1e300})", 5000 },        { R"({"t": 99999999999})", 300000 },
        { R"({"t": -99999999999})", 5000 },  { R"({"t": 4294997296})", 300000 },
        { R"({"t": " 70000ms"})", 70000 },   { R"({"t": "abc"})", 5000 },
        { R"({"t": "99999999999"})", 300000 }, { R"({"t": "99999999999999999999999"})", 300000 },
        { R"({"t": "-70000"})", 5000 },      { R"({"t": "+7000"})", 7000 },
        { R"({"t": true})", 5000 },          { R"({"t": false})", 5000 },
        { R"({"t": [60000]})", 5000 },       { R"({"t": {"ms": 60000}})", 5000 },
        { R"({"t": null})", std::nullopt },  { R"({})", std::nullopt },
    };

    // 4294997296 is 2^32 + 30000. A value narrowed to 32 bits would wrap to 30000 and pass the
    // range check, so expecting 300000 shows the clamp comes before any narrowing. The 23-digit
    // string is held the same way.
    for (const auto& c : cases)
        EXPECT_EQ (parse (c.json), c.expected) << c.json;
}

TEST (GatewayConfigTimeouts, EnvironmentValuesTakeTheLeadingIntegerWithoutWrapping)
{
    // The environment text yields its leading integer, clamped to 5000..300000, with no nullopt
    // case. The sign must touch the digits: "- 6000" has no integer and gives 5000, "6 000" reads
    // 6, which is raised to 5000, and "  +6000" skips the blanks and gives 6000.
    const struct
    {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        { "70000", 70000 },          { "70000abc", 70000 },   { "abc", 5000 },          { "1", 5000 },
        { "999999", 300000 },        { "99999999999", 300000 }, { "4294997296", 300000 }, { "-99999999999", 5000 },
        { "  +6000", 6000 },         { "- 6000", 5000 },      { "6 000", 5000 },        { "99999999999999999999999999", 300000 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (detail::environmentTimeoutMs (c.text), c.expected) << c.text;
}

TEST (GatewayConfigTimeouts, FileAndEnvironmentApplyThroughTheLoader)
{
    const GatewayHome home;
    // With no environment variable set, the file value 99999999999 is clamped to 300000.
    home.writeConfig (R"({"timeoutMs": 99999999999, "apiKey": "file-key"})");
    EXPECT_EQ (loadAiGatewayConfig ({}, {}).timeoutMs, 300000);

    // The environment variable wins over the file; its leading integer 70000 is taken and the
    // trailing words are ignored.
    const ScopedEnvironmentVariable environment ("TAVO_MELODY_AI_TIMEOUT_MS", " 70000 and letters ");
    EXPECT_EQ (loadAiGatewayConfig ({}, {}).timeoutMs, 70000);
}

// ---------------------------------------------------------------------------
// Sources

TEST (GatewayConfigLoading, FileKeysOfTheWrongTypeAreIgnored)
{
    const GatewayHome home;
    // Each key is type-checked on its own. baseUrl as a number, keychainService as an array and a
    // blank keychainAccount fall back to their defaults, the padded apiKey is trimmed, and the
    // unknown "extra" key is ignored without failing the load.
    home.writeConfig (R"({"baseUrl": 5, "apiKey": " file-key ", "keychainService": [], "keychainAccount": "  ",
                          "extra": "x"})");

    const auto config = loadAiGatewayConfig ({}, {});

    EXPECT_EQ (config.baseUrl, defaultAiGatewayBaseUrl);
    EXPECT_EQ (config.apiKey, "file-key");
    EXPECT_EQ (config.keychainService, defaultAiGatewayKeychainService);
    EXPECT_EQ (config.keychainAccount, defaultAiGatewayKeychainAccount);
    EXPECT_EQ (config.timeoutMs, defaultAiGatewayTimeoutMs);
}

TEST (GatewayConfigLoading, FileThatIsNotJsonOrNotARegularFileLeavesTheDefaults)
{
    const GatewayHome home;

    // Plain text, an empty file, truncated JSON and a bare JSON string all fail to give an object,
    // so no key is read and every checked field stays at its default.
    for (const std::string text : { "apiKey=file-key", "", R"({"apiKey": "file-key")", "\"file-key\"" })
    {
        SCOPED_TRACE (text);
        home.writeConfig (text);
        const auto config = loadAiGatewayConfig ({}, {});
        EXPECT_EQ (config.apiKey, "");
        EXPECT_EQ (config.baseUrl, defaultAiGatewayBaseUrl);
    }

    // A pipe in the file's place is not opened for reading (which would block).
    ASSERT_TRUE (home.configFile().deleteFile());
    // Replaces the config file with a FIFO; opening it for reading would wait for a writer that
    // never comes.
    ASSERT_EQ (::mkfifo (home.configFile().getFullPathName().toRawUTF8(), 0600), 0);
    // Turns off the account lookup, so the result depends on the config file alone.
    const ScopedEnvironmentVariable switchOff ("TAVO_MELODY_DISABLE_TAVO_SYNTH_KEYCHAIN", "1");
    // Runs the load on another thread, so a blocking open shows up as a timed-out wait instead of
    // a hung test.
    auto loading = std::async (std::launch::async, [] { return loadAiGatewayConfig ({}, {}); });
    ASSERT_EQ (loading.wait_for (10s), std::future_status::ready);
    EXPECT_EQ (loading.get().apiKey, "");
}

// A file of the limit's size is read; a byte more, or a huge (sparse) file,
// is refused without being read.
TEST (GatewayConfigLoading, FileOverTheSizeLimitIsRefusedQuickly)
{
    const GatewayHome home;
    const ScopedEnvironmentVariable switchOff ("TAVO_MELODY_DISABLE_TAVO_SYNTH_KEYCHAIN", "1");
    const std::string key = R"({"apiKey": "file-key"})";
    // Pads the key with spaces to exactly maxGatewayConfigFileBytes, so the file sits on the limit
    // and must still be read.
    const auto atLimit = key + std::string ((std::size_t) detail::maxGatewayConfigFileBytes - key.size(), ' ');
    ASSERT_TRUE (home.configFile().getParentDirectory().createDirectory());

    ASSERT_TRUE (home.configFile().replaceWithData (atLimit.data(), atLimit.size()));
    EXPECT_EQ (loadAiGatewayConfig ({}, {}).apiKey, "file-key");

    // One extra byte puts the size over the limit, and the whole file is refused even though it is
    // valid JSON.
    const auto overLimit = atLimit + " ";
    ASSERT_TRUE (home.configFile().replaceWithData (overLimit.data(), overLimit.size()));
    EXPECT_EQ (loadAiGatewayConfig ({}, {}).apiKey, "");

    ASSERT_TRUE (home.configFile().replaceWithData (key.data(), key.size()));
    // Extends the file to 2^34 bytes (16 GiB) without writing data. A loader that read before
    // checking the size would take far longer than the 10 s allowed.
    ASSERT_EQ (::truncate (home.configFile().getFullPathName().toRawUTF8(), (off_t) 1 << 34), 0);
    auto loading = std::async (std::launch::async, [] { return loadAiGatewayConfig ({}, {}); });
    ASSERT_EQ (loading.wait_for (10s), std::future_status::ready);
    EXPECT_EQ (loading.get().apiKey, "");
}

// Base fixture for tests that store real keychain items; TearDown cleans up only when
// secretServiceSkipReason reports none, matching the TAVO_NEEDS_SECRET_SERVICE guard in SetUp.
class GatewayConfigSources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAVO_NEEDS_SECRET_SERVICE();
        // Clears leftovers of an earlier run before the test stores its own items.
        cleanUp();
    }

    void TearDown() override
    {
        if (! test::secretServiceSkipReason())
            cleanUp();
    }

    // removeItem ignores the probe's result, so items that were never stored are simply passed
    // over.
    void cleanUp()
    {
        removeItem (keychainService, "Gateway Account");
        removeItem (home.ownService, itemAccount);
        removeItem (home.siblingService, itemAccount);
    }

    GatewayHome home;
    // Built by testServiceName with a ".gateway" suffix, which keeps this fixture's item apart
    // from the own and sibling session items.
    std::string keychainService = test::testServiceName (".gateway");
    // Account double that confirmAccountChecks scripts; the loader checks the stored session
    // against it.
    AccountServiceTestServer accountService;
};

TEST_F (GatewayConfigSources, PrecedenceOfFileKeychainEnvironmentAndAccount)
{
    storeItem (keychainService, "Gateway Account", "keychain-key");
    storeItem (home.ownService, itemAccount, storedAccountSession);
    confirmAccountChecks (accountService);
    // File text naming the stored keychain item, left without its closing brace so cases can
    // append more keys.
    const auto keychainFile = R"({"keychainService": ")" + keychainService + R"(", "keychainAccount": "Gateway Account")";

    // Expected precedence: a non-blank environment key first, then a non-empty file apiKey, then
    // the keychain item the file names. Only when none of these gives a key does the account token
    // fill accountToken. Keys are trimmed, and a key made only of blanks counts as unset.
    const struct
    {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> environmentKey;
        const char* apiKey;
        const char* accountToken;
    } cases[] = {
        { "nothing but the account", std::nullopt, std::nullopt, "", "acc-token" },
        { "file key", R"({"apiKey": " file-key "})", std::nullopt, "file-key", "" },
        { "file key over the keychain", keychainFile + R"(, "apiKey": "file-key"})", std::nullopt, "file-key", "" },
        { "empty file key reads the keychain", keychainFile + R"(, "apiKey": ""})", std::nullopt, "keychain-key", "" },
        { "no file key reads the keychain", keychainFile + "}", std::nullopt, "keychain-key", "" },
        { "environment over the file", R"({"apiKey": "file-key"})", " env-key ", "env-key", "" },
        { "environment over the keychain", keychainFile + "}", "env-key", "env-key", "" },
        { "environment without a file", std::nullopt, "env-key", "env-key", "" },
        { "blank environment is ignored", R"({"apiKey": "file-key"})", "   ", "file-key", "" },
        { "file without a credential falls back to the account", R"({"keychainService": ")" + keychainService + R"(", "keychainAccount": "Nobody"})",
          std::nullopt, "", "acc-token" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removes the previous case's file, so a case with no file really has none.
        home.configFile().deleteFile();
        if (c.file)
            home.writeConfig (*c.file);
        // A nullopt value unsets the variable for this case.
        const ScopedEnvironmentVariable key ("TAVO_MELODY_AI_API_KEY", c.environmentKey);

        const auto config = loadAiGatewayConfig ({}, {});

        EXPECT_EQ (config.apiKey, c.apiKey);
        // accountToken is filled only in the cases where no API key was found.
        EXPECT_EQ (config.accountToken, c.accountToken);
    }
}

TEST_F (GatewayConfigSources, AccountSessionFillsItsSevenFields)
{
    storeItem (home.ownService, itemAccount, storedAccountSession);
    confirmAccountChecks (accountService);

    const auto config = loadAiGatewayConfig ({}, {});

    // Token, email and source come from the stored session, whose padded email is trimmed. Tier
    // and both quota counts come from the account double's answer, whose " pro " tier is trimmed.
    EXPECT_EQ (config.accountToken, "acc-token");
    EXPECT_EQ (config.accountAiTier, "pro");
    EXPECT_EQ (config.accountEmail, "me@example.com");
    EXPECT_EQ (config.accountSource, "tavo-melody-account");
    EXPECT_TRUE (config.accountQuotaAvailable);
    EXPECT_EQ (config.accountQuotaRemaining, 3);
    EXPECT_EQ (config.accountQuotaTotal, 10);
    // With no API key, gatewayCredential returns the account token.
    EXPECT_EQ (gatewayCredential (config), "acc-token");
}

TEST_F (GatewayConfigSources, ExplicitFileOrTheSwitchNeverAsksForTheAccount)
{
    storeItem (home.ownService, itemAccount, storedAccountSession);
    confirmAccountChecks (accountService);
    const test::TemporaryFolder elsewhere;
    const auto existing = elsewhere.child ("gateway.json");
    ASSERT_TRUE (existing.replaceWithText (R"({"baseUrl": "http://gw"})"));

    // Passing a config file explicitly, whether present or missing, leaves accountToken empty. The
    // request count of 0 shows the account service was never asked.
    EXPECT_EQ (loadAiGatewayConfig (existing, {}).accountToken, "");
    EXPECT_EQ (loadAiGatewayConfig (existing, {}).baseUrl, "http://gw");
    EXPECT_EQ (loadAiGatewayConfig (elsewhere.child ("missing.json"), {}).accountToken, "");
    EXPECT_EQ (accountService.requestCount(), 0u);

    // The switch is read trimmed and without regard to case, so " YES ", "true" and "On" all turn
    // the account lookup off.
    for (const char* on : { " YES ", "true", "On" })
    {
        const ScopedEnvironmentVariable switchOn ("TAVO_MELODY_DISABLE_TAVO_SYNTH_KEYCHAIN", on);
        EXPECT_EQ (loadAiGatewayConfig ({}, {}).accountToken, "") << on;
    }
    EXPECT_EQ (accountService.requestCount(), 0u);

    // A value of "0" leaves the lookup on, so the stored session's token comes back.
    const ScopedEnvironmentVariable switchOff ("TAVO_MELODY_DISABLE_TAVO_SYNTH_KEYCHAIN", "0");
    EXPECT_EQ (loadAiGatewayConfig ({}, {}).accountToken, "acc-token");
}

TEST_F (GatewayConfigSources, StopRequestOnlyCutsTheKeychainAndAccountCallsShort)
{
    storeItem (keychainService, "Gateway Account", "keychain-key");
    storeItem (home.ownService, itemAccount, storedAccountSession);
    confirmAccountChecks (accountService);
    home.writeConfig (R"({"keychainService": ")" + keychainService
                      + R"(", "keychainAccount": "Gateway Account", "baseUrl": "http://gw"})");
    // The token is stopped before the call. The file is still parsed, so baseUrl arrives, but the
    // keychain read and the account check give no credential.
    std::stop_source stop;
    stop.request_stop();

    const auto config = loadAiGatewayConfig ({}, stop.get_token());

    EXPECT_EQ (config.baseUrl, "http://gw");
    EXPECT_EQ (config.apiKey, "");
    EXPECT_EQ (config.accountToken, "");
}

// ---------------------------------------------------------------------------
// Clearing

class GatewayClear : public GatewayConfigSources
{
protected:
    // An entry of the replay cache and the legacy folder with a file in it.
    void fillCaches()
    {
        // Goes through the replay cache's own writer, so the cache directory exists as it would in
        // use.
        saveReplayCacheEntry (replayCacheFingerprint ("identity"), R"({"choices": []})");
        ASSERT_TRUE (replayCacheDirectory().isDirectory());
        // File::create also makes the missing legacy folder, which clearing must remove together
        // with its contents.
        ASSERT_TRUE (legacyReplayCacheDirectory().getChildFile ("old.json").create());
    }

    void expectFilesGone()
    {
        // Clearing removes the config file and both cache folders, whatever the keychain step
        // reports.
        EXPECT_FALSE (home.configFile().exists());
        EXPECT_FALSE (replayCacheDirectory().exists());
        EXPECT_FALSE (legacyReplayCacheDirectory().exists());
    }
};

TEST_F (GatewayClear, RemovesTheItemTheFileNamesTheFileAndBothCaches)
{
    storeItem (keychainService, "Gateway Account", "keychain-key");
    home.writeConfig (R"({"keychainService": ")" + keychainService + R"(", "keychainAccount": "Gateway Account"})");
    fillCaches();

    // Returns true because every step succeeded, including the keychain delete of the item the
    // file names.
    EXPECT_TRUE (clearLocalAiGatewaySession());

    EXPECT_FALSE (itemExists (keychainService, "Gateway Account"));
    expectFilesGone();
}

// The cases that use the gateway's default item, in one test because the
// private keyring holds one such item for every test.
TEST_F (GatewayClear, DefaultItemCases)
{
    removeItem (defaultAiGatewayKeychainService, defaultAiGatewayKeychainAccount);
    // With the default item and the file both absent, clearing has nothing to delete and still
    // returns true.
    EXPECT_TRUE (clearLocalAiGatewaySession()) << "nothing present";
    expectFilesGone();

    // A file that is an array gives no keys, but the (default) item is read.
    storeItem (defaultAiGatewayKeychainService, defaultAiGatewayKeychainAccount, "default-item-key");
    // An array at the top level is not an object, so no key or baseUrl is read from it. The loader
    // still falls back to the default keychain item.
    home.writeConfig (R"([{"apiKey": "file-key", "baseUrl": "http://gw"}])");
    auto config = loadAiGatewayConfig ({}, {});
    EXPECT_EQ (config.apiKey, "default-item-key");
    EXPECT_EQ (config.baseUrl, defaultAiGatewayBaseUrl);

    // A service without an account: the loader reads that service under the
    // default account, clearing deletes the default item only.
    storeItem (keychainService, defaultAiGatewayKeychainAccount, "named-service-key");
    home.writeConfig (R"({"keychainService": ")" + keychainService + R"("})");
    // The named service is read under the default account name.
    EXPECT_EQ (loadAiGatewayConfig ({}, {}).apiKey, "named-service-key");

    EXPECT_TRUE (clearLocalAiGatewaySession());

    EXPECT_FALSE (itemExists (defaultAiGatewayKeychainService, defaultAiGatewayKeychainAccount));
    // Clearing leaves the named service's item in place, so the test deletes it itself.
    EXPECT_TRUE (itemExists (keychainService, defaultAiGatewayKeychainAccount));
    removeItem (keychainService, defaultAiGatewayKeychainAccount);
    expectFilesGone();
}

TEST_F (GatewayClear, FailingKeychainDeleteGivesFalseWhileTheOtherStepsRun)
{
    // No Secret Service can be reached: the probe tool and the keychain layer
    // both fail to delete the item the file names.
    home.writeConfig (R"({"keychainService": "gateway", "keychainAccount": "Gateway Account"})");
    fillCaches();
    // Points D-Bus at a socket that does not exist, so the keychain delete fails while file
    // removal still goes ahead.
    const ScopedEnvironmentVariable noBus ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavo-test-bus");

    // False reports the failed keychain delete; the file checks that follow show the other steps
    // ran anyway.
    EXPECT_FALSE (clearLocalAiGatewaySession());

    expectFilesGone();
}

TEST_F (GatewayClear, KeychainLayerDeletesInProcess)
{
    storeItem (keychainService, "Gateway Account", "keychain-key");

    EXPECT_TRUE (detail::deleteGenericPasswordInProcess (juce::String (keychainService), "Gateway Account"));
    EXPECT_FALSE (itemExists (keychainService, "Gateway Account"));
    // Deleting an item that is already gone still counts as success.
    EXPECT_TRUE (detail::deleteGenericPasswordInProcess (juce::String (keychainService), "Gateway Account"));
    // An empty service name is refused with false.
    EXPECT_FALSE (detail::deleteGenericPasswordInProcess ({}, "Gateway Account"));
}

TEST_F (GatewayClear, WaitsForTheReplayCacheMutex)
{
    home.writeConfig (R"({"keychainService": ")" + keychainService + R"(", "keychainAccount": "Gateway Account"})");
    fillCaches();
    std::future<bool> clearing;
    {
        // Holds the cache mutex on this thread, so the clear started on another thread has to wait
        // for it.
        const std::lock_guard cacheBusy (replayCacheMutex());
        clearing = std::async (std::launch::async, [] { return clearLocalAiGatewaySession(); });
        // After 1.5 s the clear has not returned and the cache folder is still there, so it waits
        // for the lock rather than deleting underneath it.
        EXPECT_EQ (clearing.wait_for (1500ms), std::future_status::timeout);
        EXPECT_TRUE (replayCacheDirectory().isDirectory());
    }

    // Leaving the block released the lock; the clear then finishes with true and removes
    // everything.
    EXPECT_TRUE (clearing.get());
    expectFilesGone();
}

// ---------------------------------------------------------------------------
// Usage statistics for the account signed in when the post runs

TEST_F (GatewayConfigSources, CurrentAccountPostsCarryTheSignedInAccountsTokenOnlyWithConsent)
{
    storeItem (home.ownService, itemAccount, storedAccountSession);
    // Telemetry posts are accepted whatever their header. Every other request, such as the account
    // check, succeeds only with the bearer acc-token.
    accountService.setAnswerer ([] (const RecordedHttpRequest& request) -> std::optional<ScriptedHttpAnswer> {
        if (request.path == "/api/v1/telemetry")
            return ScriptedHttpAnswer::json (200, R"({"received": 1})");
        if (request.header ("Authorization") != "Bearer acc-token")
            return ScriptedHttpAnswer::json (401, "{}");
        return ScriptedHttpAnswer::json (200, R"({"activated": true})");
    });

    // Collects only the telemetry posts from everything the double recorded.
    const auto telemetryPosts = [this] {
        std::vector<RecordedHttpRequest> posts;
        for (const auto& request : accountService.requests())
            if (request.path == "/api/v1/telemetry")
                posts.push_back (request);
        return posts;
    };
    // Posts a marker task to the telemetry worker and returns true once it has run, within 30 s;
    // the test reads the recorded posts only after that.
    const auto drained = [] {
        auto reached = std::make_shared<std::promise<void>>();
        auto future = reached->get_future();
        return detail::postToTelemetryWorker ([reached] (std::stop_token) { reached->set_value(); })
               && future.wait_for (30s) == std::future_status::ready;
    };
    const std::vector<TavoTelemetryEvent> events { { "session_end", juce::var (new juce::DynamicObject()) } };

    ASSERT_TRUE (setTavoTelemetryConsentEnabled (false));
    // Without consent the call returns false at once.
    EXPECT_FALSE (postTavoTelemetryEventsWithCurrentTavoAccountAsync ("tavo-session-1", events));

    ASSERT_TRUE (setTavoTelemetryConsentEnabled (true));
    // The padded session id is trimmed before it goes into the body.
    ASSERT_TRUE (postTavoTelemetryEventsWithCurrentTavoAccountAsync (" tavo-session-1 ", events));
    ASSERT_TRUE (drained());

    const auto posts = telemetryPosts();
    ASSERT_EQ (posts.size(), 1u);
    EXPECT_EQ (posts.front().header ("Authorization"), "Bearer acc-token");
    EXPECT_NE (posts.front().body.find ("\"sessionId\": \"tavo-session-1\""), std::string::npos);

    // Signed out: the task finds no account token and sends nothing.
    removeItem (home.ownService, itemAccount);
    // After signing out the post is still accepted, but the task finds no token when it runs, so
    // the count stays at one.
    ASSERT_TRUE (postTavoTelemetryEventsWithCurrentTavoAccountAsync ("tavo-session-2", events));
    ASSERT_TRUE (drained());
    EXPECT_EQ (telemetryPosts().size(), 1u);
    // Turns consent off again, so later tests start without it.
    ASSERT_TRUE (setTavoTelemetryConsentEnabled (false));
}
} // namespace
} // namespace tavo::melody
