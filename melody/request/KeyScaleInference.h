#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace tavo::melody
{
// A key proposed for an imported clip.
struct InferredKeyScale
{
    juce::String keyRoot;          // sharp name, "C" ... "B"
    juce::String scale;            // "大调" (major) or "小调" (minor)
    std::vector<int> pitchClasses; // the key's seven pitch classes, in interval order
};

// Scores the 24 major and minor keys against the clip's sounding note-ons
// (channel 10 left out) and returns the best one only when it wins clearly;
// no value for fewer than 4 note-ons or fewer than 4 distinct pitch classes.
std::optional<InferredKeyScale> inferKeyScaleFromMidi (const juce::MidiBuffer& clip);
} // namespace tavo::melody
