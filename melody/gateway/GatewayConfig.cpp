/*
 * Holds the configuration defaults, builds the default file path, and chooses the bearer
 * credential from a configuration.
 */
#include "melody/gateway/GatewayConfig.h"

#include "melody/common/ControlCharacters.h"
#include "melody/common/UserFolders.h"

namespace tavo::melody
{
AiGatewayConfig::AiGatewayConfig()
    : baseUrl (defaultAiGatewayBaseUrl),
      keychainService (defaultAiGatewayKeychainService),
      keychainAccount (defaultAiGatewayKeychainAccount)
{
}

juce::File getDefaultAiGatewayConfigFile()
{
    const auto folder = userApplicationSupportFolder();
    // Without a usable folder this gives the empty File rather than a path relative to the working
    // directory.
    return folder == juce::File() ? juce::File() : folder.getChildFile ("ai-gateway.json");
}

juce::String gatewayCredential (const AiGatewayConfig& config)
{
    const auto token = config.accountToken.trim();
    // The token wins even when an API key is set; a token of only spaces falls back to the key.
    const auto credential = token.isNotEmpty() ? token : config.apiKey.trim();

    if (holdsControlCharacter (credential))
        return {};

    return credential;
}
} // namespace tavo::melody
