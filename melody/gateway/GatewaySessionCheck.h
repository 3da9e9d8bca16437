#pragma once

#include "melody/gateway/GatewayConfig.h"
#include "melody/gateway/GatewayTransport.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <stop_token>

namespace tavo::melody
{
// What the account and status display shows: whether a gateway credential is
// configured, where it comes from, and whether the gateway accepted it.
struct AiGatewaySessionStatus
{
    AiGatewaySessionStatus();

    bool ready = false;                // a credential and a correct answer of the gateway
    bool credentialConfigured = false;
    bool gatewayReachable = false;     // the models endpoint answered 2xx with a list
    juce::String configFile;           // full path of the inspected configuration file
    bool configFileExists = false;
    juce::String baseUrl;
    juce::String credentialSource;     // "missing", "environment", "keychain", ...
    juce::String accountAiTier;
    juce::String accountEmail;
    juce::StringArray allowedTiers;
    bool quotaAvailable = false;
    std::int32_t quotaRemaining = 0;
    std::int32_t quotaTotal = 0;
    std::int32_t timeoutMs = defaultAiGatewayTimeoutMs;
    std::int32_t generationTimeoutMs = defaultAiGatewayTimeoutMs;
    std::int32_t httpStatus = 0;       // of the reachability request; 0 when none came
    juce::String message;              // why the check did not succeed; empty on success
};

// The outcome of one reachability request.
struct AiGatewayReachability
{
    bool reachable = false;
    std::int32_t httpStatus = 0;
    juce::String message;
};

// Resolves the configuration as a generation would (loadAiGatewayConfig),
// describes it, and when a credential is configured makes one GET of the
// gateway's models endpoint with it. `file` empty means the default file; an
// empty `transport` selects the built-in one. Never fails: every problem ends
// up in the status. Blocks.
AiGatewaySessionStatus verifyAiGatewaySession (const juce::File& file, AiGatewayTransport transport, std::stop_token stop);

// The reachability part of the check: one GET of the models endpoint with a
// time-out of the configured one kept within 1000 ... 8000 ms; a stop request
// aborts the transfer.
AiGatewayReachability checkAiGatewayReachability (const AiGatewayConfig& config,
                                                  const AiGatewayTransport& transport,
                                                  std::stop_token stop);
} // namespace tavo::melody
