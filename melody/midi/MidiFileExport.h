#pragma once

#include "melody/midi/MidiCandidate.h"

#include <juce_core/juce_core.h>

// Exported clips are Standard MIDI Files of format 1, one track, 960 ticks per
// quarter note, with the candidate's provenance in text events.
namespace tavo::melody
{
// Writes the candidate (its clip repaired first) as "<title>.mid" into the
// folder, creating the folder when needed, through a temporary file that is
// then moved over the target. Never overwrites an existing file: a taken name
// gets "(2)", "(3)"... before the extension. Returns the written file, or an
// empty juce::File when nothing was written.
juce::File exportMidiCandidateFile (const MidiCandidate& candidate, const juce::File& targetDirectory);

// The bytes exportMidiCandidateFile writes for a candidate; empty when the clip
// cannot be stored in a MIDI file (a gap between events above 0x0FFFFFFF ticks).
juce::MemoryBlock midiCandidateFileData (const MidiCandidate& candidate);

// The file name (without ".mid") an export of a candidate with this title uses.
juce::String midiExportFileName (const juce::String& title);
} // namespace tavo::melody
