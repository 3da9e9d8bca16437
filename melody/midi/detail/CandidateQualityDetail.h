#pragma once

#include "melody/midi/CandidateQualityOptions.h"
#include "melody/midi/MidiCandidate.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tavo::melody::detail
{
// The role a candidate is judged by: the options' target role, else the
// candidate's own role, else the fallback role (the first that is not blank),
// trimmed.
juce::String qualityRoleText (const AiCandidateQualityOptions& options, const MidiCandidate& candidate);

// "bass", "808" or "sub" in any case, or "贝斯" or "低音".
bool isBassRole (const juce::String& roleText);

// "pad" in any case, or "铺底".
bool isPadRole (const juce::String& roleText);

// The requested clip length in ticks: numerator x bars x ticks per beat, each
// at least 1, ticks per beat = ticksPerQuarter x 4 / denominator rounded half
// to even. In 64 bits, so that no option values can wrap it.
std::int64_t requestedClipLengthTicks (const AiCandidateQualityOptions& options);
} // namespace tavo::melody::detail
