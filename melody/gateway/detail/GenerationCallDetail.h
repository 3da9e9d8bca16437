#pragma once

#include "melody/gateway/GenerationCall.h"

#include <cstddef>

namespace tavo::melody::detail
{
// The time bounds of a generation. Production uses the defaults; tests
// shorten the budget.
struct GenerationCallSettings
{
    int budgetMs = 300000;           // both attempts together
    int retryPauseMs = 250;
    int minimumRetryBudgetMs = 5000; // less left: no retry
    int replayLockWaitMs = 300000;
};

inline constexpr std::size_t maxGenerationBodyBytes = 2097152;        // 2 MiB
inline constexpr std::size_t maxReplayIdentityBytes = 1048576;        // 1 MiB

// SHA-256 (64 lower-case hex digits) of "tavo-account:<e-mail, trimmed and
// lower-cased>" when the configuration has both an account token and an
// e-mail, else of "credential-token:<credential>": a signed-in account keeps
// its identity when its token is refreshed.
juce::String replayCredentialDigest (const AiGatewayConfig& config);

// Endpoint URL, "\ncredential=", the credential digest, "\n", and the body
// built for the request's canonical identity and the tier.
juce::String replayIdentityText (const juce::String& endpointUrl, const AiGatewayConfig& config,
                                 const GenerationRequest& request, AiModelTier tier);

AiGatewayGenerateResult generateCandidatesViaGateway (const AiGatewayConfig& config, AiModelTier tier,
                                                      const GenerationRequest& request, const AiGatewayTransport& transport,
                                                      const std::shared_ptr<std::atomic<bool>>& cancelFlag,
                                                      const GenerationCallSettings& settings);
} // namespace tavo::melody::detail
