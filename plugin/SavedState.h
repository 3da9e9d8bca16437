#pragma once

#include "workbench/TavoMelodyUiState.h"

#include "melody/midi/MidiCandidate.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <optional>

// The plug-in's state inside the host project: JUCE's binary XML envelope
// around one "TavoMelodyState" document holding the workbench settings, the
// lit pitch classes and the candidate list, each clip as Base64 of a one-track
// Standard MIDI File. Nothing here takes a lock: the processor copies its
// values first and commits a restored session itself.
namespace tavo::melody
{
// Settings and candidates as one block stores them.
struct SavedSession
{
    TavoMelodyUiState uiState;
    MidiCandidateSession candidates;
};

// The stored form of a selected index: -1 for an empty list, 0 when it is out
// of range, otherwise the index.
int normalisedSelectedIndex (int index, std::size_t count) noexcept;

// The block for these settings and candidates. Only what a restore accepts is
// written: at most the first eight candidates, none whose clip cannot be stored
// in a MIDI file, and, should the whole block outgrow the restore's size limit,
// the oldest candidates are left out until it fits.
juce::MemoryBlock writeSavedState (const TavoMelodyUiState& uiState, const MidiCandidateSession& session);

// The first half of a restore: the envelope, the XML (checked for shape before
// JUCE parses it), the root element and the settings' limits. Empty when the
// block is refused.
std::optional<juce::ValueTree> readSavedStateTree (const void* data, int sizeInBytes);

// The second half: the candidates and the settings a checked tree restores.
// Settings the tree does not carry keep their value in `current`. Empty when
// any candidate is refused; then nothing of the block may be used.
std::optional<SavedSession> restoreSavedSession (const juce::ValueTree& state, const TavoMelodyUiState& current);
} // namespace tavo::melody
