#pragma once

#include "melody/gateway/GatewayConfig.h"

#include <juce_core/juce_core.h>

#include <stop_token>

namespace tavo::melody
{
// Resolves the gateway configuration afresh (nothing is cached between
// calls): the built-in defaults, then the configuration file (its keys
// "baseUrl", "apiKey", "keychainService", "keychainAccount", "timeoutMs"; the
// gateway credential's keychain item is read only when the file holds an
// object and gives no key), then TAVO_MELODY_AI_BASE_URL,
// TAVO_MELODY_AI_API_KEY and TAVO_MELODY_AI_TIMEOUT_MS, and, when none of
// them gave a credential, no explicit file was given and the sibling switch
// is off, the usable account session. `file` empty means the default file.
// Never fails: whatever cannot be read leaves the earlier values; a stop
// request only cuts the keychain read and the account calls short. Blocks.
AiGatewayConfig loadAiGatewayConfig (const juce::File& file, std::stop_token stop);

// Removes the local AI configuration: the gateway credential's keychain item
// (the one the default file names, else the default one), the default
// configuration file, the replay cache's files and the legacy cache folder.
// Every step runs; true only when all of them succeeded (absent things count
// as removed). Blocks for up to the probe's bound plus the file work.
bool clearLocalAiGatewaySession();
} // namespace tavo::melody
