#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tavo::melody
{
// The seed a default-constructed request starts with: an arbitrary value in
// 0 .. 2147483646, safe to draw on any thread. The request builder always
// replaces it with a locked or deterministic seed.
int drawArbitraryRequestSeed();

struct HostContext
{
    double bpm = 120.0;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    int loopBars = 8;
    double playheadBars = 0.0;
    bool projectKeyAvailable = false;
    juce::String projectKeyRoot;
    juce::String projectScale;
    juce::String projectKeySource { "not-provided-by-standard-host" };
};

struct MusicContext
{
    juce::String keyRoot { "C" };
    juce::String scale { "minor" };
    juce::String source { "manual" };
    juce::String keySource { "manual-piano" };
    std::vector<int> allowedPitchClasses;
    juce::String chordProgression;
};

struct UserIntent
{
    juce::StringArray styles;
    juce::StringArray emotions;
    juce::String role;
    juce::String instrument;
    juce::String density;
    juce::String groove;
    double complexity = 0.5;
    double variationAmount = 0.5;
    juce::String prompt;
};

// Sketch records of a source clip. Ticks are clip ticks (960 per quarter
// note); channels are numbered 1 to 16.
struct InputClipNote
{
    int pitch = 0;
    int startTick = 0;
    int durationTicks = 0;
    int velocity = 0;
    int channel = 0;
};

struct InputClipControllerEvent
{
    int controller = 0;
    int tick = 0;
    int value = 0;
    int channel = 0;
};

struct InputClipPitchBendEvent
{
    int tick = 0;
    int value = 0; // 14-bit, 8192 = centre
    int channel = 0;
};

struct InputClipArticulationEvent
{
    int tick = 0;
    int durationTicks = 0;
    juce::String name;
    int channel = 0;
};

// A bounded, checkable sketch of one source clip.
struct InputClipSummary
{
    juce::String id;
    juce::String contentFingerprint;
    juce::String role;
    juce::String sourceRole;
    int bars = 0;
    juce::String source;
    int noteCount = 0;
    int controllerEvents = 0;
    int pitchBendEvents = 0;
    int articulationEvents = 0;
    int startTick = 0;
    int endTick = 0;
    int durationTicks = 0;
    int minNote = -1;
    int maxNote = -1;
    std::vector<int> pitchClasses;
    std::vector<InputClipNote> noteSketch;
    std::vector<InputClipControllerEvent> controllerSketch;
    std::vector<InputClipPitchBendEvent> pitchBendSketch;
    std::vector<InputClipArticulationEvent> articulationSketch;
    bool noteSketchTruncated = false;
    bool expressionSketchTruncated = false;
};

struct OutputSpec
{
    int bars = 8;
    int candidates = 1;
    juce::String format { "midi" };
};

// Everything sent to the gateway for one generation. A plain value: construction
// checks nothing; validateGenerationRequest enforces the limits.
struct GenerationRequest
{
    int schemaVersion = 2;
    juce::String requestId;
    int seed = drawArbitraryRequestSeed();
    juce::String operation;
    HostContext hostContext;
    MusicContext musicContext;
    UserIntent userIntent;
    std::vector<InputClipSummary> inputClips;
    OutputSpec outputSpec;
};

// The request's JSON form: every key, in declaration order, values unchanged.
juce::var toVar (const GenerationRequest& request);

// The request's text form (multi-line JSON, CR LF, two-space indent, raw
// UTF-8): the bytes that are measured, hashed and sent inside the payload.
juce::String toJsonTextForm (const GenerationRequest& request);
} // namespace tavo::melody
