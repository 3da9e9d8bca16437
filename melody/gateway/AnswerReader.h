#pragma once

#include "melody/midi/MidiCandidate.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace tavo::melody
{
// The limits for turning a model's candidates document into clips. The answer
// handling fills and narrows them from the request before reading an answer.
struct AiGenerationRepairOptions
{
    std::vector<int> allowedPitchClasses; // pitched notes snap to these; empty = no snapping
    juce::String role;                    // every candidate's role; blank keeps the answer's own
    int lowestNote = 0;
    int highestNote = 127;
    int minVelocity = 1;
    int maxVelocity = 127;
    int minNoteLengthTicks = 1;
};

// Reads a parsed candidates document (an object with "candidates") into a
// candidate set: every value is type- and range-checked, ticks are rescaled to
// 960 per quarter note, pitches are clamped or snapped, and each clip is
// repaired. All or nothing: any malformed value, or no candidate with notes,
// gives an empty result. Never throws.
std::optional<MidiCandidateSet> candidateSetFromParsedAiObject (const juce::var& document,
                                                                const AiGenerationRepairOptions& options);
} // namespace tavo::melody
