/*
 * Checks AiGatewayConfig's defaults, how gatewayCredential picks and vets the bearer credential,
 * and where the default config file lives, without touching the network or the keychain.
 */
#include "melody/gateway/GatewayConfig.h"
#include "support/GatewayTestServer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace tavo::melody
{
namespace
{
TEST (GatewayConfig, DefaultsAndNoCredential)
{
    const AiGatewayConfig config;

    // The default base URL must be an https origin with an explicit port and no path.
    const juce::URL origin (config.baseUrl);
    EXPECT_TRUE (config.baseUrl.startsWith ("https://"));
    EXPECT_GT (origin.getPort(), 0);
    EXPECT_TRUE (origin.getSubPath().isEmpty());

    EXPECT_TRUE (config.apiKey.isEmpty());
    EXPECT_TRUE (config.accountToken.isEmpty());
    EXPECT_EQ (config.keychainService, "com.tavorecords.tavomelody.gateway.v2");
    EXPECT_EQ (config.keychainAccount, "Tavo AI Gateway");
    EXPECT_EQ (config.timeoutMs, 45000);
    EXPECT_FALSE (config.accountQuotaAvailable);
    EXPECT_TRUE (gatewayCredential (config).isEmpty());
}

TEST (GatewayConfig, CredentialPrefersTheAccountTokenAndRefusesControlCharacters)
{
    // A non-blank account token wins over the API key, and either one is trimmed. One holding a
    // control character inside it (tab, CR, LF, DEL) gives an empty credential. In the last case
    // the refused token does not fall back to the good key.
    const struct
    {
        const char* accountToken;
        const char* apiKey;
        const char* expected;
    } cases[] = {
        { "   ", "  sk-key  ", "sk-key" },
        { " tok-1 ", "sk-key", "tok-1" },
        { "", "", "" },
        { "", "sk-key\n", "sk-key" },                // surrounding white space only
        { "", "sk-key\r\nX-Injected: 1", "" },       // a header of its own
        { "", "sk\tkey", "" },
        { "", "sk\x7fkey", "" },
        { "tok\nen", "sk-key", "" },                 // the token still wins, and is refused
    };

    for (const auto& c : cases)
    {
        AiGatewayConfig config;
        config.accountToken = c.accountToken;
        config.apiKey = c.apiKey;
        EXPECT_EQ (gatewayCredential (config), juce::String (c.expected)) << juce::String (c.apiKey).quoted();
    }
}

TEST (GatewayConfig, DefaultFileLiesInApplicationSupportAndIsNotCreated)
{
    const test::TemporaryFolder home;
    // HOME is moved to an empty folder, so the path is built from it, and the final count of
    // children shows nothing was created.
    const test::ScopedEnvironmentVariable homeVariable ("HOME", home.path().getFullPathName().toStdString());

    const auto file = getDefaultAiGatewayConfigFile();

    EXPECT_EQ (file, home.child ("Library/Application Support/Tavo Melody/ai-gateway.json"));
    EXPECT_EQ (home.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
} // namespace
} // namespace tavo::melody
