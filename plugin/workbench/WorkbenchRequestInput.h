#pragma once

#include "melody/midi/MidiCandidate.h"
#include "workbench/RequestBuilding.h"
#include "workbench/TavoMelodyUiState.h"

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// The host's last tempo and time signature as the processor holds them.
struct HostTiming
{
    double bpm = 120.0;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
};

// The bars selector's text as a number: leading blanks skipped, an optional
// sign and the digits up to the first other character; a text without
// leading digits reads as 0, and anything below 1 gives 1.
int outputBarsForSelectorText (const juce::String& barsText);

// Output group of the bars selector: its bars, 1 candidate, format "midi".
OutputSpec outputSpecForBarsText (const juce::String& barsText);

// 0.25 for a text containing "简单", else 0.78 for "复杂", else 0.5.
double complexityForSelectorText (const juce::String& complexityText);

// 0.25 for a text containing "轻微", else 0.78 for "大胆", else 0.5.
double variationAmountForSelectorText (const juce::String& variationText);

// "tavo-melody-" followed by the wall-clock time in milliseconds.
juce::String generationRequestIdForTime (juce::int64 wallClockMilliseconds);

// Milliseconds since the Unix epoch (whole seconds x 1000 + microseconds / 1000).
juce::int64 currentWallClockMilliseconds();

// The candidate an operation works on: the selected one of the session,
// except for generate_from_scratch, which never takes a clip; null when the
// selection lies outside the list.
const MidiCandidate* sourceClipForOperation (const juce::String& operationId, const MidiCandidateSession& session);

// Fills a build input from the settings as the controls show them (selector
// texts exactly as shown, the prompt as typed, the lit keys), the host timing,
// the candidate list and the seed lock; the settings' own seed and onboarding
// flags are not read. The returned input points into `session`, which must
// outlive its use. Reads the source clip's chords; changes nothing.
GenerationRequestBuildInput makeGenerationRequestBuildInput (const TavoMelodyUiState& controls,
                                                             const HostTiming& hostTiming,
                                                             const MidiCandidateSession& session,
                                                             int lockedSeed,
                                                             juce::int64 wallClockMilliseconds);
} // namespace tavo::melody
