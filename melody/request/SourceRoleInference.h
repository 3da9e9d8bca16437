#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tavo::melody
{
// The part a clip most likely plays, from its note statistics: "drums",
// "bass", "melody", "chords", "pad", or "unknown" when it has no paired notes.
juce::String inferMidiSourceRole (const juce::MidiBuffer& clip);
} // namespace tavo::melody
