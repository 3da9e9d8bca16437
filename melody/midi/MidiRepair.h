#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tavo::melody
{
// The bounds of one clip repair. The defaults are the full MIDI range that
// file export and import use.
struct MidiRepairOptions
{
    int lowestNote = 0;
    int highestNote = 127;
    int minVelocity = 1;
    int maxVelocity = 127;
    int minNoteLengthTicks = 1;   // values below 1 count as 1
};

// Returns a clip that plays cleanly: pitches and note-on velocities inside the
// bounds, one note-off per note, no overlapping notes of one key, notes at
// least the shortest length, only controllers 1, 2, 11, 64, 66, 67 and 74
// kept, hanging notes closed and moved expression put back at rest at the
// clip's end. Pure; an empty clip gives an empty clip.
juce::MidiBuffer repairMidiClip (const juce::MidiBuffer& clip, const MidiRepairOptions& options);
} // namespace tavo::melody
