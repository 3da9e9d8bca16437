#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tavo::melody
{
// The maker's production gateway origin: https, host and explicit port, no path.
inline constexpr const char* defaultAiGatewayBaseUrl = "https://ai-gateway.tavorecords.com:443";
inline constexpr const char* defaultAiGatewayKeychainService = "com.tavorecords.tavomelody.gateway.v2";
inline constexpr const char* defaultAiGatewayKeychainAccount = "Tavo AI Gateway";
inline constexpr std::int32_t defaultAiGatewayTimeoutMs = 45000;
inline constexpr std::int32_t minAiGatewayTimeoutMs = 5000;
inline constexpr std::int32_t maxAiGatewayTimeoutMs = 300000;

// The resolved configuration of one conversation with the AI gateway. The
// configuration loader is its only writer; everyone else reads a copy.
struct AiGatewayConfig
{
    AiGatewayConfig();

    juce::String baseUrl;
    juce::String apiKey;
    juce::String accountToken;
    juce::String accountAiTier;
    juce::String accountEmail;
    juce::String accountSource;
    bool accountQuotaAvailable = false;
    std::int32_t accountQuotaRemaining = 0;
    std::int32_t accountQuotaTotal = 0;
    juce::String keychainService;
    juce::String keychainAccount;
    std::int32_t timeoutMs = defaultAiGatewayTimeoutMs;
};

// ~/Library/Application Support/Tavo Melody/ai-gateway.json (the home folder
// as userHomeFolder gives it); the empty file without a usable home folder.
// Only builds the path; touches nothing on disk.
juce::File getDefaultAiGatewayConfigFile();

// The bearer credential of a configuration: the trimmed account token when it
// is not empty, else the trimmed API key. Empty means "not configured". A
// credential that still holds a control character (a line break, say) after
// trimming would let header lines through, so it counts as not configured.
juce::String gatewayCredential (const AiGatewayConfig& config);
} // namespace tavo::melody
