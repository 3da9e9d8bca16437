#include "melody/gateway/GatewayConfig.h"

#include "melody/common/UserFolders.h"

namespace tavo::melody
{
namespace
{
bool isControlCharacter (juce::juce_wchar character)
{
    return character < 0x20 || (character >= 0x7f && character <= 0x9f);
}

bool holdsControlCharacter (const juce::String& text)
{
    for (auto pointer = text.getCharPointer(); ! pointer.isEmpty();)
        if (isControlCharacter (pointer.getAndAdvance()))
            return true;

    return false;
}
} // namespace

AiGatewayConfig::AiGatewayConfig()
    : baseUrl (defaultAiGatewayBaseUrl),
      keychainService (defaultAiGatewayKeychainService),
      keychainAccount (defaultAiGatewayKeychainAccount)
{
}

juce::File getDefaultAiGatewayConfigFile()
{
    const auto folder = userApplicationSupportFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("ai-gateway.json");
}

juce::String gatewayCredential (const AiGatewayConfig& config)
{
    const auto token = config.accountToken.trim();
    const auto credential = token.isNotEmpty() ? token : config.apiKey.trim();

    if (holdsControlCharacter (credential))
        return {};

    return credential;
}
} // namespace tavo::melody
