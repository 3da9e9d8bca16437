#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tavo::melody
{
// Names the chord sounding in each window of one and a half beats (a new
// window every half beat, at most 512 windows) over the clip's pitched notes
// and joins the labels with " | ", e.g. "C | Am7 | F/A | Gsus4". Repeats are
// skipped and at most 16 labels are kept; empty when no chord is found.
juce::String inferChordProgressionFromMidi (const juce::MidiBuffer& clip);
} // namespace tavo::melody
