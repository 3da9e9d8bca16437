#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace tavo::melody
{
// Clip time: every juce::MidiBuffer that holds a clip is stamped in ticks at
// 960 per quarter note, counted from 0 at the start of the clip. Inside the
// message bytes a channel is the status byte's low nibble (0..15); every
// `channel` field below counts 1..16.
inline constexpr int clipTicksPerQuarterNote = 960;

// A named articulation laid over part of a clip.
struct MidiArticulationEvent
{
    int tick = 0;
    int durationTicks = 0;
    juce::String name;
    int channel = 1;

    bool operator== (const MidiArticulationEvent&) const = default;
};

// Where a clip came from. A record that still holds all its defaults stands
// for a clip without provenance.
struct MidiGenerationMetadata
{
    juce::String source;
    juce::String modelTier;
    juce::String gatewayModel;
    juce::String providerModel;
    juce::String reasoningEffort;
    juce::String serviceTier;
    juce::String requestId;
    juce::String requestFingerprint;
    juce::String resultMidiFingerprint;
    juce::String responseId;
    int elapsedMs = -1;
    bool replayCacheHit = false;
    int promptTokens = -1;
    int completionTokens = -1;
    int totalTokens = -1;

    bool operator== (const MidiGenerationMetadata&) const = default;
};

// One generated or imported clip. A value type: copies share nothing.
struct MidiCandidate
{
    juce::String id;
    juce::String title;
    juce::String role;
    juce::MidiBuffer midi;
    std::vector<MidiArticulationEvent> articulations;
    MidiGenerationMetadata generation;
    int seed = 0;
    int variantIndex = 0;
};

// The title a candidate without one goes by: "AI Candidate " and its
// position (counted from 1) in its list.
inline juce::String standInCandidateTitle (int position)
{
    return "AI Candidate " + juce::String (position);
}

// The candidates of one generation.
struct MidiCandidateSet
{
    std::vector<MidiCandidate> candidates;
    int selectedIndex = 0;
};

// The workbench's current candidate list; selectedIndex is -1 while the list
// is empty.
struct MidiCandidateSession
{
    std::vector<MidiCandidate> candidates;
    int selectedIndex = -1;
};
} // namespace tavo::melody
