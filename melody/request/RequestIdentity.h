#pragma once

#include "melody/request/GenerationRequest.h"

#include <cstdint>

namespace tavo::melody
{
// Start value of the fingerprint's second FNV-1a lane (the first lane uses the
// standard basis).
inline constexpr std::uint64_t fingerprintSecondLaneBasis = 0x6c62272e07bb0142ULL;

// The request without the details that do not change what is asked: request
// id, project key source, music-context source and key source, clip ids and
// clip sources; each clip's role becomes its trimmed source role when that is
// not empty. The seed and everything else stay as they are.
GenerationRequest canonicalGenerationRequestForIdentity (const GenerationRequest& request);

// 1 .. 2147483647: a hash of the canonical request's text with seed 0.
int deterministicGenerationSeed (const GenerationRequest& request);

// 32 lower-case hex digits: two FNV-1a lanes over the prefix (the model tier's
// name), a line feed and the canonical request's text. A seed of 0 or below is
// replaced by the deterministic seed first; a positive seed is kept.
juce::String deterministicGenerationFingerprint (const GenerationRequest& request, const juce::String& prefix);
} // namespace tavo::melody
