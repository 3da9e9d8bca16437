#pragma once

#include "melody/gateway/GatewayConfig.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

namespace tavo::melody::detail
{
// A property of a parsed JSON object that holds a string, trimmed; the empty
// string for anything else (not an object, property absent or not a string).
juce::String stringProperty (const juce::var& value, const juce::Identifier& name);

// The configuration file holds five short keys written by hand; a megabyte is
// far beyond any real one and bounds what a damaged file in its place costs
// (it is read on every session check, generation and usage post).
inline constexpr std::int64_t maxGatewayConfigFileBytes = 1048576;

// The parsed configuration file: nothing when it does not exist, is not a
// regular file (a folder, a pipe, a device), is larger than
// maxGatewayConfigFileBytes, cannot be read or is not JSON. One open, without
// blocking; the checks and the read use that descriptor.
std::optional<juce::var> readConfigurationJson (const juce::File& file);

// loadAiGatewayConfig on the file as readConfigurationJson gave it, for a
// caller that looks at the file itself and reads it only once. `explicitFile`:
// the caller named a file (no account fallback then).
AiGatewayConfig loadAiGatewayConfigFrom (const std::optional<juce::var>& parsedFile, bool explicitFile,
                                         std::stop_token stop);

// `timeoutMs` of the file: a number (fraction dropped), a string's leading
// integer (0 when there is none), true as 1, false as 0; kept within
// 5000 ... 300000, numbers outside any integer range included. Nothing for
// null or a missing key.
std::optional<std::int32_t> fileTimeoutMs (const juce::var& value);

// TAVO_MELODY_AI_TIMEOUT_MS: the leading decimal integer as the C library's
// atoi reads it (blanks and one sign first; 0 when there is none), kept
// within 5000 ... 300000 without wrapping on long digit runs.
std::int32_t environmentTimeoutMs (const juce::String& text);

// Deletes a generic-password item through the keychain layer in this
// process, without the probe tool: true when it was deleted or was not there.
// Gives up (false) after `timeLimit`, also when the keyring does not answer.
bool deleteGenericPasswordInProcess (const juce::String& service, const juce::String& account,
                                     std::chrono::milliseconds timeLimit = std::chrono::milliseconds (5000));
} // namespace tavo::melody::detail
