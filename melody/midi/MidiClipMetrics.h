#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace tavo::melody
{
// Counts and extent of a clip. Only notes, note-offs, controllers and pitch
// bends are counted and give the extent.
struct MidiClipMetrics
{
    int noteOns = 0;          // note-ons with a velocity above 0
    int noteOffs = 0;         // note-offs, and note-ons with velocity 0
    int controllerEvents = 0;
    int pitchBendEvents = 0;
    int minNote = -1;         // -1 without note-ons
    int maxNote = -1;
    int startTick = 0;        // tick of the first counted event
    int endTick = 0;          // highest tick of a counted event, never below 0
    int durationTicks = 0;    // endTick - startTick, never below 0

    bool operator== (const MidiClipMetrics&) const = default;
};

MidiClipMetrics analyzeMidiClip (const juce::MidiBuffer& clip);

// A stable identity of a clip: 64-bit FNV-1a over each event's tick (4 bytes,
// little-endian), size (4 bytes, little-endian) and message bytes, in buffer
// order; 16 lower-case hexadecimal digits.
juce::String midiReplayFingerprint (const juce::MidiBuffer& clip);
} // namespace tavo::melody
