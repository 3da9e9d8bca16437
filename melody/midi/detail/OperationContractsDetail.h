#pragma once

#include "melody/midi/OperationContracts.h"

#include <cstdint>

namespace tavo::melody::detail
{
// Tolerances of the timing-based contracts, in ticks (at 960 per quarter note:
// a thirty-second and a sixteenth note).
inline constexpr int humanizeTimingToleranceTicks = 120;
inline constexpr int looseToleranceTicks = 240;

// Byte `index` of a clip event, 0 when the event is shorter.
inline int eventByte (const juce::MidiMessageMetadata& event, int index) noexcept
{
    return index < event.numBytes ? (int) event.data[index] : 0;
}

// pitch modulo 12, in 0..11 for negative pitches too.
int pitchClassOf (int pitch) noexcept;
std::int64_t durationOf (const QualityNoteEvent& note) noexcept;

// The note predicates of the contracts; `a` is from the first list.
bool exactMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept;
bool identicalMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept;
bool velocityChangedMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept;
bool octaveMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept;
bool repitchedMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept;
bool onsetMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept;
bool movedMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept;
bool looseMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept;
// Same pitch and channel, start and duration each within `toleranceTicks`.
NoteMatchPredicate timingMatch (int toleranceTicks);

// Sum over the notes of each start's distance to the nearest sixteenth-note
// grid line (ticksPerQuarter / 4, at least 1).
std::int64_t gridDeviation (const QualityNotes& notes, int ticksPerQuarter);
} // namespace tavo::melody::detail
