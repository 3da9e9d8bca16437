#pragma once

#include "melody/midi/MidiCandidate.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <vector>

// Standard MIDI Files in and out of the system. Exported clips are format 1,
// one track, 960 ticks per quarter note, with the candidate's provenance in
// text events; imported files are checked, merged into one clip and rescaled
// to 960 ticks per quarter note.
namespace tavo::melody
{
// Text-event prefixes of the metadata a file carries (compared byte for byte).
inline constexpr char generationMetadataPrefix[] = "Tavo generation: ";
inline constexpr char articulationJsonMetadataPrefix[] = "Tavo articulation JSON: ";
inline constexpr char articulationMetadataPrefix[] = "Tavo articulation: ";   // older form, read but never written

// What reading a MIDI file yields. When errorMessage is not empty the file was
// refused and the other fields mean nothing.
struct MidiFileImportResult
{
    juce::MidiBuffer midi;                                 // the merged clip at 960 ticks per quarter note
    std::optional<MidiGenerationMetadata> generation;
    std::vector<MidiArticulationEvent> articulations;      // sorted by tick
    std::optional<int> candidateSeed;
    std::optional<int> variantIndex;
    juce::String errorMessage;                             // user-facing reason for a refusal
};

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

// Checks and reads a ".mid"/".midi" file (up to 8 MiB, ticks per quarter note,
// 1 to 256 tracks, at most 20 000 events, 4 096 notes and 15 728 640 clip
// ticks). Safe on any input; never throws.
MidiFileImportResult importMidiClipFile (const juce::File& file);

// The same checks and reading for file bytes already in memory.
MidiFileImportResult importMidiClipData (const void* data, std::size_t size);

// Limits of a clip stored inside another document (the plug-in's saved
// state), in one place for the writer and the reader. The largest clip the
// workbench makes: 4 096 notes (8 192 events), 8 192 controller changes and
// 8 192 pitch bends from the gateway plus the expression resets of the clean-up
// (up to 137 per channel); an imported clip holds at most 20 000 events before
// the clean-up closes its notes and resets its expression. Both stay below the
// event bound.
inline constexpr std::size_t maxStoredClipBytes = 8 * 1024 * 1024;
inline constexpr std::size_t maxStoredClipEvents = 32768;     // the end-of-track event included
inline constexpr std::size_t maxStoredClipNoteOns = 4096;      // note-ons with a velocity above 0

// A clip as a one-track Standard MIDI File (format 1, 960 ticks per quarter
// note) for storing clips inside other documents: every event of the clip as
// it is, with a note-off added before each note-on of a key that still sounds
// (as juce::MidiMessageSequence::updateMatchedPairs adds them). An event that
// is not a whole, well-formed message (cut short, or a data byte of 0x80 or
// above) is left out. Empty when the clip cannot be stored: a gap between
// events above 0x0FFFFFFF ticks, or more events or note-ons than
// readMidiClipData accepts.
//
// Storing is a fixed point: for any clip c, x = readMidiClipData
// (writeMidiClipData (c)) gives readMidiClipData (writeMidiClipData (x)) == x
// and writeMidiClipData (x) == writeMidiClipData (c) when c holds only the
// kinds of events a clip keeps.
juce::MemoryBlock writeMidiClipData (const juce::MidiBuffer& clip);

// The one reader of stored clips: 1 byte to maxStoredClipBytes, a file that
// JUCE's reader accepts, exactly one track, at most maxStoredClipEvents events
// and maxStoredClipNoteOns note-ons with a velocity above 0, every kept tick
// within int range. The events come in the order the file import uses;
// notes, note-offs, polyphonic and channel pressure, pitch bends and
// controllers 1, 2, 11, 64, 66, 67 and 74 (the kinds a file import keeps) stay
// at their file ticks; everything else is dropped. Empty when refused.
std::optional<juce::MidiBuffer> readMidiClipData (const void* data, std::size_t size);
} // namespace tavo::melody
