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

// A clip as a one-track Standard MIDI File (format 1, 960 ticks per quarter
// note) holding every event of the clip as it is, for storing clips inside
// other documents; an event cut shorter than the message it announces is left
// out. Empty when the clip cannot be stored (a gap between events above
// 0x0FFFFFFF ticks).
juce::MemoryBlock writeMidiClipData (const juce::MidiBuffer& clip);

// Reads bytes written by writeMidiClipData back into a clip: 1 byte to 8 MiB, a
// file that JUCE's reader accepts, exactly one track, at most 20 000 events and
// 4 096 note-ons with a velocity above 0, every tick within int range.
// Notes, note-offs, polyphonic and channel pressure, pitch bends and
// controllers 1, 2, 11, 64, 66, 67 and 74 are kept at their file ticks;
// everything else is dropped. Empty when refused.
std::optional<juce::MidiBuffer> readMidiClipData (const void* data, std::size_t size);
} // namespace tavo::melody
