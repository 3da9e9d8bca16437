#pragma once

#include "melody/midi/MidiCandidate.h"
#include "melody/request/GenerationRequest.h"

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// Bounds of a source clip's sketch: the full counts travel beside it.
inline constexpr int inputClipNoteSketchLimit = 64;
inline constexpr int inputClipExpressionSketchLimit = 32;

// Longest output an extension may ask for, in bars.
inline constexpr int maxGenerationOutputBars = 4096;

// What the workbench hands to the request builder: its settings as groups,
// the source clip and the locked seed. Lives for one build only.
struct GenerationRequestBuildInput
{
    juce::String requestId;
    juce::String operation;
    HostContext hostContext;
    MusicContext musicContext;
    UserIntent userIntent;
    OutputSpec outputSpec;
    // The clip the operation works on, or null; must outlive the build.
    const MidiCandidate* sourceClip = nullptr;
    // 1 or more is sent unchanged; 0 or less lets the builder derive the seed.
    int lockedSeed = 0;
};

// The bounded sketch of a source clip sent with a request: counts and extent,
// pitch classes (channel 10 left out), at most 64 notes in the order of their
// note-offs and at most 32 controller, pitch-bend and articulation events.
// The clip's length in bars is measured from tick 0 under the given time
// signature; a clip that ends at tick 0 takes `fallbackBars` (at least 1).
InputClipSummary summarizeInputClip (const MidiCandidate& clip,
                                     int timeSigNumerator,
                                     int timeSigDenominator,
                                     int fallbackBars);

// Turns a build input into a request: copies the groups, adds the summary of
// the source clip, lengthens the output where the operation has to keep the
// whole clip, stores the effective target role and sets the seed (the locked
// one, else the deterministic seed of the finished request).
GenerationRequest buildGenerationRequest (const GenerationRequestBuildInput& input);
} // namespace tavo::melody
