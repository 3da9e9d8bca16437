#pragma once

#include "melody/request/GenerationRequest.h"

#include <cstddef>

namespace tavo::melody
{
// Largest UTF-8 text form of a request that may be sent (inclusive).
inline constexpr std::size_t maxGenerationRequestTextBytes = 1048576;

// Checks whether a request may be sent: a known operation with the source clip
// it needs, clip summaries that agree with their note sketches, lengths and
// note counts that fit the operation, every field of the JSON form within its
// limit and the text form within 1 MiB. Returns true when everything holds
// (the message is left untouched). Otherwise returns false and, when `message`
// is not null, writes the Chinese user message of the first failing rule.
bool validateGenerationRequest (const GenerationRequest& request, juce::String* message);
} // namespace tavo::melody
