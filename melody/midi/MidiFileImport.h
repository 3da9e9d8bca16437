#pragma once

#include "melody/midi/MidiCandidate.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <vector>

// Imported files are checked, merged into one clip and rescaled to 960 ticks
// per quarter note, keeping the provenance their text events carry.
namespace tavo::melody
{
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

// Checks and reads a ".mid"/".midi" file (up to 8 MiB, ticks per quarter note,
// 1 to 256 tracks, at most 20 000 events, 4 096 notes and 15 728 640 clip
// ticks). Safe on any input; never throws.
MidiFileImportResult importMidiClipFile (const juce::File& file);

// The same checks and reading for file bytes already in memory.
MidiFileImportResult importMidiClipData (const void* data, std::size_t size);
} // namespace tavo::melody
