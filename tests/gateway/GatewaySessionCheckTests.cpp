/*
 * Tests verifyAiGatewaySession and checkAiGatewayReachability. The check loads the gateway config
 * and labels where the credential came from. If a credential can be sent, it makes one GET of
 * "/v1/models" and judges the answer. Most tests drive a GatewayTestServer double; others inject a
 * transport callback to see the exact request or act during it, and a stop token to cut the check
 * short. The labelling tests store real keychain and account items.
 */
#include "GatewayHome.h"

#include "melody/common/Utf8.h"
#include "melody/gateway/GatewaySessionCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;
using test::GatewayHome;
using test::GatewayTestServer;
using test::ScopedEnvironmentVariable;
using test::ScriptedHttpAnswer;

// A well-formed models answer: an object whose data is an array.
constexpr const char* modelList = R"({"object": "list", "data": [{"id": "gpt-5.4-mini"}]})";

// Elapsed steady-clock time since start, in whole milliseconds.
std::chrono::milliseconds since (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
}

// A home with an API key in the environment and the gateway double as the
// base URL (given as the chat endpoint: the check asks the same root for
// "/v1/models").
struct EnvironmentKeyed
{
    // Declared first, so it unsets the variables before key and url set them, and its restore runs
    // last.
    GatewayHome home;
    GatewayTestServer gateway;
    ScopedEnvironmentVariable key { "TAVO_MELODY_AI_API_KEY", " env-key " };
    // Built from gateway, which is declared above it and so already exists.
    ScopedEnvironmentVariable url { "TAVO_MELODY_AI_BASE_URL", gateway.url ("/v1/chat/completions") };
};

TEST (GatewaySessionCheck, EnvironmentKeyMakesOneGetOfTheModelsEndpoint)
{
    EnvironmentKeyed setup;
    setup.gateway.enqueue (ScriptedHttpAnswer::json (200, modelList));

    const auto status = verifyAiGatewaySession ({}, {}, {});

    EXPECT_TRUE (status.ready);
    EXPECT_TRUE (status.credentialConfigured);
    EXPECT_TRUE (status.gatewayReachable);
    EXPECT_EQ (status.credentialSource, "environment");
    EXPECT_EQ (status.httpStatus, 200);
    EXPECT_EQ (status.message, "");
    EXPECT_EQ (status.configFile, setup.home.configFile().getFullPathName());
    EXPECT_FALSE (status.configFileExists);
    // The status reports the base URL as configured, not the models URL derived from it.
    EXPECT_EQ (status.baseUrl, juce::String (setup.gateway.url ("/v1/chat/completions")));
    EXPECT_EQ (status.allowedTiers, juce::StringArray ({ "Lumo", "Vantor", "Zentra" }));
    EXPECT_EQ (status.timeoutMs, 45000);
    // Both the configured time-out and the separate generation time-out are reported.
    EXPECT_EQ (status.generationTimeoutMs, 300000);

    const auto requests = setup.gateway.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].path, "/v1/models");
    // The environment key's padding is trimmed before it goes into the header.
    EXPECT_EQ (requests[0].header ("Authorization"), "Bearer env-key");
}

TEST (GatewaySessionCheck, ModelsAnswerIsJudgedInOrder)
{
    const auto invalid = utf8 ("Tavo AI Gateway /v1/models 返回格式无效");
    // A non-2xx status fails first, with the status in its message. Next, an answer over 8 MiB
    // (8388608 bytes) fails on size. Otherwise the body must be a JSON object whose data is an
    // array, and an empty array or a 203 still counts as reachable. Any other body gives the
    // message held in invalid, including exactly 8 MiB of spaces.
    const struct
    {
        const char* name;
        int status;
        std::string body;
        bool reachable;
        juce::String message;
    } cases[] = {
        { "list", 200, modelList, true, {} },
        { "empty list", 200, R"({"data": []})", true, {} },
        { "other 2xx", 203, R"({"data": []})", true, {} },
        { "no data", 200, R"({"object": "list"})", false, invalid },
        { "data not an array", 200, R"({"data": {"id": "m"}})", false, invalid },
        { "data null", 200, R"({"data": null})", false, invalid },
        { "not an object", 200, R"([{"data": []}])", false, invalid },
        { "not JSON", 200, "<html>ok</html>", false, invalid },
        { "empty", 200, "", false, invalid },
        { "server error", 500, R"({"data": []})", false, utf8 ("Tavo AI Gateway 可达性检查失败 (HTTP 500)") },
        { "refused key", 401, R"({"error": "bad key"})", false, utf8 ("Tavo AI Gateway 可达性检查失败 (HTTP 401)") },
        // The transport stops at the limit; the check words it as its own.
        { "exactly 8 MiB", 200, std::string (8388608, ' '), false, invalid },
        { "over 8 MiB", 200, std::string (8388609, ' '), false, utf8 ("Tavo AI Gateway 可达性响应超过 8 MiB 安全上限") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EnvironmentKeyed setup;
        setup.gateway.enqueue (ScriptedHttpAnswer::json (c.status, c.body));

        const auto status = verifyAiGatewaySession ({}, {}, {});

        EXPECT_EQ (status.gatewayReachable, c.reachable);
        EXPECT_EQ (status.ready, c.reachable);
        EXPECT_TRUE (status.credentialConfigured);
        // httpStatus is reported even when the check fails.
        EXPECT_EQ (status.httpStatus, c.status);
        EXPECT_EQ (status.message, c.message);
    }
}

TEST (GatewaySessionCheck, RequestTimeOutIsHeldWithinTheCheckBounds)
{
    // The request time-out is the configured value held to 5000..8000: 45000 gives 8000 and 6500
    // stays. "1" is first raised to 5000 by the loader, and 99999999999 becomes 300000 there and
    // then 8000 here.
    const struct
    {
        const char* configured;
        std::int32_t requested;
    } cases[] = { { "45000", 8000 }, { "5000", 5000 }, { "6500", 6500 }, { "1", 5000 }, { "99999999999", 8000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.configured);
        GatewayHome home;
        const ScopedEnvironmentVariable key ("TAVO_MELODY_AI_API_KEY", "env-key");
        const ScopedEnvironmentVariable url ("TAVO_MELODY_AI_BASE_URL", "http://gateway.invalid/v1");
        const ScopedEnvironmentVariable timeout ("TAVO_MELODY_AI_TIMEOUT_MS", c.configured);
        std::optional<AiGatewayHttpRequest> seen;

        // The injected callback stands in for the transport and answers 200 with an empty data
        // array.
        const auto status = verifyAiGatewaySession ({}, [&seen] (const AiGatewayHttpRequest& request) {
            seen = request;
            return AiGatewayHttpResult { 200, R"({"data": []})", false };
        }, {});

        EXPECT_TRUE (status.ready);
        ASSERT_TRUE (seen.has_value());
        EXPECT_EQ (seen->timeoutMs, c.requested);
        // With a base URL ending in /v1, the check asks for /v1/models, the same result as when
        // the chat endpoint is given.
        EXPECT_EQ (seen->url, "http://gateway.invalid/v1/models");
        EXPECT_EQ (seen->body, "");
        ASSERT_NE (seen->cancelFlag, nullptr);
        // A cancel flag is supplied and starts cleared.
        EXPECT_FALSE (seen->cancelFlag->load());
    }
}

TEST (GatewaySessionCheck, SlowAnswerEndsAtTheTimeOutAsANetworkError)
{
    EnvironmentKeyed setup;
    // Sets 5000 ms, the lowest the check allows, so the wait ends long before the 60 s delay.
    const ScopedEnvironmentVariable timeout ("TAVO_MELODY_AI_TIMEOUT_MS", "5000");
    auto slow = ScriptedHttpAnswer::json (200, modelList);
    slow.delay = 60s; // never within the test
    setup.gateway.enqueue (slow);

    const auto start = std::chrono::steady_clock::now();
    const auto status = verifyAiGatewaySession ({}, {}, {});
    const auto elapsed = since (start);

    EXPECT_GE (elapsed, 4500ms);
    EXPECT_LT (elapsed, 20000ms) << "well before the 45 s default time-out";
    EXPECT_FALSE (status.ready);
    EXPECT_FALSE (status.gatewayReachable);
    EXPECT_TRUE (status.credentialConfigured);
    // A transport time-out gives status 0 and a non-empty message that does not contain the key.
    EXPECT_EQ (status.httpStatus, 0);
    EXPECT_TRUE (status.message.isNotEmpty());
    EXPECT_FALSE (status.message.contains ("env-key"));
}

TEST (GatewaySessionCheck, StopDuringTheRequestAbortsItWithTheCancelledMessage)
{
    EnvironmentKeyed setup;
    auto slow = ScriptedHttpAnswer::json (200, modelList);
    slow.delay = 20s;
    setup.gateway.enqueue (slow);
    std::stop_source stop;

    // Waits until the double has the request, then stops 200 ms later, so the stop lands while the
    // request is in flight.
    std::jthread stopper ([&] {
        setup.gateway.waitForRequests (1, 5s);
        std::this_thread::sleep_for (200ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto status = verifyAiGatewaySession ({}, {}, stop.get_token());

    // Ten seconds is well under the 20 s delay, so the result comes from the stop, not from the
    // answer.
    EXPECT_LT (since (start), 10000ms) << "long before the gateway would answer";
    EXPECT_FALSE (status.ready);
    EXPECT_TRUE (status.credentialConfigured);
    EXPECT_EQ (status.message, utf8 ("Tavo AI Gateway 可达性检查已取消"));
}

TEST (GatewaySessionCheck, StopCallbackSetsTheTransportsCancelFlag)
{
    GatewayHome home;
    const ScopedEnvironmentVariable key ("TAVO_MELODY_AI_API_KEY", "env-key");
    std::stop_source stop;
    bool flagSet = false;

    const auto status = verifyAiGatewaySession ({}, [&] (const AiGatewayHttpRequest& request) {
        // request_stop runs the registered stop callbacks on this thread before returning, so the
        // cancel flag must already read true on the next line.
        stop.request_stop();
        flagSet = request.cancelFlag != nullptr && request.cancelFlag->load();
        // Reports an aborted transfer with status 0; the check words it with its mid-request
        // cancelled message.
        return AiGatewayHttpResult { 0, "aborted by callback", true };
    }, stop.get_token());

    EXPECT_TRUE (flagSet);
    EXPECT_EQ (status.message, utf8 ("Tavo AI Gateway 可达性检查已取消"));
}

TEST (GatewaySessionCheck, StopBeforeTheCheckSendsNothing)
{
    EnvironmentKeyed setup;
    std::stop_source stop;
    // Stopped before the call, the check sends nothing and gives a different cancelled message
    // from the one used during a request.
    stop.request_stop();

    const auto status = verifyAiGatewaySession ({}, {}, stop.get_token());

    EXPECT_FALSE (status.ready);
    EXPECT_TRUE (status.credentialConfigured);
    EXPECT_EQ (status.message, utf8 ("Tavo AI 会话检查已取消"));
    EXPECT_EQ (setup.gateway.requestCount(), 0u);
}

// A credential counts as configured only when a request would carry it: one
// holding a control character (it would add header lines) is missing, and an
// environment key that is not well-formed UTF-8 reads as unset.
TEST (GatewaySessionCheck, CredentialThatCouldNotBeSentCountsAsMissingAndSendsNothing)
{
    // Every case labels the credential missing and never reaches the callback; the label adds a
    // note when the file names keychain metadata. The message stays empty because no reachability
    // check is attempted.
    const struct
    {
        const char* name;
        std::string file;
        std::optional<std::string> environmentKey;
        const char* label;
    } cases[] = {
        { "file key with a line feed", R"({"apiKey": "line\nbreak"})", std::nullopt, "missing" },
        { "file key with a tab beside keychain metadata",
          R"({"apiKey": "a\tb", "keychainService": "s", "keychainAccount": "a"})", std::nullopt, "missing (keychain metadata present)" },
        { "environment key with a carriage return", "", "env\rkey", "missing" },
        { "environment key with DEL", "", "env\x7fkey", "missing" },
        { "environment key in ill-formed UTF-8", "", "a\xc0\x80" + std::string (4096, 'k'), "missing" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const GatewayHome home;
        // Turns off the account lookup, so no session can supply a credential.
        const ScopedEnvironmentVariable switchOff ("TAVO_MELODY_DISABLE_TAVO_SYNTH_KEYCHAIN", "1");
        const ScopedEnvironmentVariable key ("TAVO_MELODY_AI_API_KEY", c.environmentKey);
        if (! c.file.empty())
            home.writeConfig (c.file);

        const auto status = verifyAiGatewaySession ({}, [] (const AiGatewayHttpRequest&) {
            ADD_FAILURE() << "no request expected";
            return AiGatewayHttpResult {};
        }, {});

        EXPECT_EQ (status.credentialSource, c.label);
        EXPECT_FALSE (status.credentialConfigured);
        EXPECT_FALSE (status.ready);
        EXPECT_EQ (status.message, "");
    }
}

TEST (GatewaySessionCheck, EmptyBaseUrlOrCredentialSendsNothing)
{
    AiGatewayConfig config;
    // Default base URL with a key holding a line feed: the credential is refused and the callback
    // is never called.
    config.apiKey = "line\nbreak";
    auto reachability = checkAiGatewayReachability (config, [] (const AiGatewayHttpRequest&) {
        ADD_FAILURE() << "no request expected";
        return AiGatewayHttpResult {};
    }, {});
    EXPECT_FALSE (reachability.reachable);
    EXPECT_EQ (reachability.message, utf8 ("Tavo AI Gateway 凭据未配置"));

    // A blank base URL is refused. The empty callback is never used because nothing is sent.
    config.baseUrl = "  ";
    config.apiKey = "key";
    reachability = checkAiGatewayReachability (config, {}, {});
    EXPECT_FALSE (reachability.reachable);
    EXPECT_EQ (reachability.message, utf8 ("Tavo AI Gateway 地址未配置"));
}

// ---------------------------------------------------------------------------
// Credential labels

class GatewaySessionLabels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAVO_NEEDS_SECRET_SERVICE();
        cleanUp();
        // Every gateway request gets an empty model list, so each case that sends a credential
        // ends ready.
        gateway.setFallbackAnswer (ScriptedHttpAnswer::json (200, R"({"data": []})"));
        test::confirmAccountChecks (accountService);
    }

    void TearDown() override
    {
        if (! test::secretServiceSkipReason())
            cleanUp();
    }

    void cleanUp()
    {
        test::removeItem (keychainService, "Gateway Account");
        // Also removes the item under the default account, which the named-service case stores.
        test::removeItem (keychainService, defaultAiGatewayKeychainAccount);
        test::removeItem (home.ownService, test::itemAccount);
        test::removeItem (home.siblingService, test::itemAccount);
    }

    // more is spliced in before the closing brace, so it must begin with a comma.
    std::string keychainFile (const std::string& more = {}) const
    {
        return R"({"keychainService": ")" + keychainService + R"(", "keychainAccount": "Gateway Account", "baseUrl": ")"
               + gateway.baseUrl() + "\"" + more + "}";
    }

    GatewayHome home;
    std::string keychainService = test::testServiceName (".gateway");
    GatewayTestServer gateway;
    test::AccountServiceTestServer accountService;
};

TEST_F (GatewaySessionLabels, KeyFromTheFileOrTheKeychain)
{
    const auto url = gateway.baseUrl();
    // The label follows the keychain metadata even when the file's own apiKey is what is sent. A
    // service without an account reads its default-account item but is labelled unknown. Metadata
    // without an item is labelled missing and sends nothing.
    const struct
    {
        const char* name;
        std::string file;
        bool storeNamedItem;
        bool storeUnderDefaultAccount;
        const char* label;
        const char* bearer;
    } cases[] = {
        { "keychain", keychainFile(), true, false, "keychain", "keychain-key" },
        { "file key with keychain metadata", keychainFile (R"(, "apiKey": "file-key")"), true, false, "keychain", "file-key" },
        { "file key", R"({"apiKey": " file-key ", "baseUrl": ")" + url + "\"}", false, false, "config-file", "file-key" },
        { "named service only", R"({"keychainService": ")" + keychainService + R"(", "baseUrl": ")" + url + "\"}", false, true,
          "unknown", "service-key" },
        { "keychain metadata without an item", keychainFile(), false, false, "missing (keychain metadata present)", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cleanUp();
        if (c.storeNamedItem)
            test::storeItem (keychainService, "Gateway Account", "keychain-key");
        if (c.storeUnderDefaultAccount)
            test::storeItem (keychainService, defaultAiGatewayKeychainAccount, "service-key");
        home.writeConfig (c.file);
        // The double keeps requests from earlier cases, so new ones are counted from this mark.
        const auto before = gateway.requestCount();

        const auto status = verifyAiGatewaySession ({}, {}, {});

        EXPECT_EQ (status.credentialSource, c.label);
        EXPECT_TRUE (status.configFileExists);
        EXPECT_EQ (status.ready, c.bearer != nullptr);
        EXPECT_EQ (status.credentialConfigured, c.bearer != nullptr);
        const auto requests = gateway.requests();
        ASSERT_EQ (requests.size(), before + (c.bearer != nullptr ? 1 : 0));
        if (c.bearer != nullptr)
        {
            EXPECT_EQ (requests.back().header ("Authorization"), std::string ("Bearer ") + c.bearer);
        }
    }
}

TEST_F (GatewaySessionLabels, AccountSessionsOwnAndSibling)
{
    const ScopedEnvironmentVariable url ("TAVO_MELODY_AI_BASE_URL", gateway.baseUrl());
    // An own session and a sibling login both send acc-token and carry the same tier and quota
    // from the account double; only the label differs. The sibling item has no source field, yet
    // it gets its own label.
    const struct
    {
        const char* name;
        bool own;
        const char* label;
    } cases[] = { { "own session", true, "tavo-melody-account" }, { "sibling login", false, "tavo-account" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cleanUp();
        test::storeItem (c.own ? home.ownService : home.siblingService, test::itemAccount,
                         c.own ? test::storedAccountSession
                               : R"({"activated": true, "token": "acc-token", "deviceCode": "SIB-1", "email": "me@example.com"})");

        const auto status = verifyAiGatewaySession ({}, {}, {});

        EXPECT_EQ (status.credentialSource, c.label);
        EXPECT_TRUE (status.ready);
        // The own session's padded email comes back trimmed, equal to the sibling's unpadded one.
        EXPECT_EQ (status.accountEmail, "me@example.com");
        EXPECT_EQ (status.accountAiTier, "pro");
        EXPECT_TRUE (status.quotaAvailable);
        EXPECT_EQ (status.quotaRemaining, 3);
        EXPECT_EQ (status.quotaTotal, 10);
        EXPECT_EQ (gateway.requests().back().header ("Authorization"), "Bearer acc-token");
    }

    cleanUp();
    // With no session and no key the label is missing, nothing is ready and no message is set.
    const auto status = verifyAiGatewaySession ({}, {}, {});
    EXPECT_EQ (status.credentialSource, "missing");
    EXPECT_FALSE (status.ready);
    EXPECT_EQ (status.message, "");
}
} // namespace
} // namespace tavo::melody
