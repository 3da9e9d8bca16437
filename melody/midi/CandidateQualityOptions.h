#pragma once

#include "melody/request/GenerationRequest.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tavo::melody
{
// What a generated candidate set is checked and ranked against: requested
// length and metre, clip resolution, roles, operation, the target instrument's
// note range, the key/scale mask and the facts of the source clip. The gateway
// answer handling fills one per answer; the quality check, the operation
// contracts and the ranking only read it, and each clamps what it needs.
struct AiCandidateQualityOptions
{
    AiCandidateQualityOptions();

    int bars = 8;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    int ticksPerQuarter = 960;
    juce::String targetRole;
    juce::String fallbackRole;
    juce::String operation;                    // as sent: readers trim and lower-case it
    int lowNote = 0;
    int highNote = 127;
    std::vector<int> allowedPitchClasses;      // empty: no key/scale test
    std::vector<InputClipNote> sourceNotes;    // note sketch of the first input clip
    int sourceNoteCount = 0;                   // that clip's note count before the sketch was cut
    int sourceControllerEventCount = 0;
    int sourceArticulationEventCount = 0;
    bool sourceSketchTruncated = false;
};
} // namespace tavo::melody
