#pragma once

#include "melody/midi/CandidateQualityOptions.h"
#include "melody/midi/MidiCandidate.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tavo::melody
{
// One finding of the quality check. candidateIndex is the candidate's position
// in the set, or -1 for a finding about the whole set.
struct AiCandidateQualityIssue
{
    int candidateIndex = -1;
    juce::String code;
    juce::String message;   // English detail
};

// The findings in the order they were made; the set passed when it is empty.
struct AiCandidateQualityReport
{
    std::vector<AiCandidateQualityIssue> issues;
};

// Checks every candidate against the options: not empty, not too long, true to
// the operation's source contract, drum conventions, key/scale mask, bass,
// chord and pad texture, velocity variety, the effect of expression and
// articulation operations, and pitch bends returned to centre. Changes nothing.
AiCandidateQualityReport validateAiCandidateSet (const MidiCandidateSet& set, const AiCandidateQualityOptions& options);

// A role text names a drum part: "drum" or "percussion" in any case, or "鼓".
bool isDrumRole (const juce::String& roleText);

void addIssue (AiCandidateQualityReport& report, int candidateIndex, const juce::String& code, const juce::String& message);
} // namespace tavo::melody
