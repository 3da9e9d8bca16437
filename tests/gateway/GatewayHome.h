/*
 * Test support shared by the gateway tests. For the lifetime of one object, GatewayHome isolates
 * HOME, the gateway's environment variables and the account session store. The free functions
 * store, read and delete keychain items through runProbe. storedAccountSession and
 * confirmAccountChecks go together, so a stored own session is confirmed with a fixed tier and
 * quota.
 */
#pragma once

#include "account/CredentialProbeTestSupport.h"

#include "melody/account/detail/AccountSessionStoreDetail.h"
#include "support/AccountServiceTestServer.h"
#include "support/GatewayTestServer.h"
#include "support/TestFiles.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavo::melody::test
{
// Account name under which both the own and the sibling session items are stored.
inline constexpr const char* itemAccount = "auth_state";

// A temporary home folder with nothing of the gateway's in it, every gateway
// and account variable unset, and the account store pointed at keychain items
// of the running test.
struct GatewayHome
{
    GatewayHome()
    {
        // Redirects the account store to this object's own and sibling services; the destructor
        // sets both back to empty.
        detail::setAccountSessionItemsForTesting (juce::String (ownService), juce::String (siblingService));
    }

    ~GatewayHome()
    {
        detail::setAccountSessionItemsForTesting ({}, {});
    }

    // The same path the loader uses when HOME points at the temporary folder.
    juce::File configFile() const { return home.child ("Library/Application Support/Tavo Melody/ai-gateway.json"); }

    void writeConfig (const std::string& text) const
    {
        // ASSERT in a void function only returns from it, so the calling test keeps running with
        // no file written; the fatal failure is still recorded.
        ASSERT_TRUE (configFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (configFile().replaceWithText (juce::String::fromUTF8 (text.c_str())));
    }

    // Declared before homeVariable, which reads home.path() while it is built; members start in
    // declaration order.
    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.path().getFullPathName().toStdString() };
    ScopedEnvironmentVariable baseUrl { "TAVO_MELODY_AI_BASE_URL", std::nullopt };
    ScopedEnvironmentVariable apiKey { "TAVO_MELODY_AI_API_KEY", std::nullopt };
    ScopedEnvironmentVariable timeout { "TAVO_MELODY_AI_TIMEOUT_MS", std::nullopt };
    ScopedEnvironmentVariable siblingSwitch { "TAVO_MELODY_DISABLE_TAVO_SYNTH_KEYCHAIN", std::nullopt };
    ScopedEnvironmentVariable cacheFolder { "TAVO_MELODY_AI_REPLAY_CACHE_DIR", std::nullopt };
    ScopedEnvironmentVariable cacheSwitch { "TAVO_MELODY_DISABLE_AI_REPLAY_CACHE", std::nullopt };
    std::string ownService = testServiceName (".own");
    std::string siblingService = testServiceName (".sibling");
};

inline void storeItem (const std::string& service, const std::string& account, const std::string& secret)
{
    // An exit status of 0 counts as success; any other fails the calling test.
    ASSERT_EQ (runProbe ({ "write", service, account }, secret).exitCode, 0);
}

inline bool itemExists (const std::string& service, const std::string& account)
{
    return runProbe ({ "read", service, account }).exitCode == 0;
}

inline void removeItem (const std::string& service, const std::string& account)
{
    // The result is ignored, so deleting an absent item does no harm.
    runProbe ({ "delete", service, account });
}

// An own account session that confirmAccountChecks confirms.
inline constexpr const char* storedAccountSession =
    R"({"activated":true,"token":"acc-token","refreshToken":"acc-refresh","deviceCode":"DEV-1","email":" me@example.com ","source":"tavo-melody-account"})";

// The account double confirms checks of "acc-token" (tier, quota) and refuses
// any other token.
inline void confirmAccountChecks (AccountServiceTestServer& server)
{
    // Any other bearer gets 401. acc-token gets an activated answer whose tier is padded, so
    // callers can see whether it is trimmed.
    server.setAnswerer ([] (const RecordedHttpRequest& request) -> std::optional<ScriptedHttpAnswer> {
        if (request.header ("Authorization") != "Bearer acc-token")
            return ScriptedHttpAnswer::json (401, "{}");
        return ScriptedHttpAnswer::json (200, R"({"activated": true, "aiTier": " pro ", "remaining": 3, "quotaTotal": 10})");
    });
}
} // namespace tavo::melody::test
