#pragma once

#include "melody/midi/CandidateQualityOptions.h"
#include "melody/request/GenerationRequest.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace tavo::melody
{
// One sounding note of a clip or of a source sketch. endTick > startTick.
struct QualityNoteEvent
{
    int pitch = 0;
    int channel = 1;       // 1..16
    int startTick = 0;
    int endTick = 1;
    int velocity = 0;

    bool operator== (const QualityNoteEvent&) const = default;
};

using QualityNotes = std::vector<QualityNoteEvent>;

// Called with a note of the first list, then a candidate partner from the second.
using NoteMatchPredicate = std::function<bool (const QualityNoteEvent&, const QualityNoteEvent&)>;

// (channel, startTick, duration), sorted ascending.
using RhythmSignature = std::vector<std::array<int, 3>>;
// (channel, startTick, duration, pitch or pitch class), sorted ascending.
using HarmonicSignature = std::vector<std::array<int, 4>>;

// Paired notes of a clip (overlapping repeats of one key close last-in
// first-out; unclosed notes are dropped), sorted by startTick, then pitch.
QualityNotes extractQualityNotes (const juce::MidiBuffer& clip);

// Notes of a request's note sketch (durations below 1 become 1), sorted by
// startTick, then pitch, then channel.
QualityNotes qualityNotesFromSourceSketch (const std::vector<InputClipNote>& sketch);

// Greedy first-fit matching: each note of `first`, in order, takes the first
// untaken note of `second` that the predicate accepts. No reassignment.
bool everyNoteMatchesUnique (const QualityNotes& first, const QualityNotes& second, const NoteMatchPredicate& matches);
int countUniqueMatches (const QualityNotes& first, const QualityNotes& second, const NoteMatchPredicate& matches);

RhythmSignature rhythmSignature (const QualityNotes& notes);
HarmonicSignature harmonicSignature (const QualityNotes& notes, bool exactPitches);

// True when a note starts before an earlier note of the same channel and
// pitch has ended. Expects notes sorted by startTick.
bool hasSamePitchOverlap (const QualityNotes& notes);

// The most notes sounding at once; a note ending where another starts does
// not sound with it.
int maximumSimultaneousNotes (const QualityNotes& notes);

// Whether the candidate's notes keep what the options' operation promises to
// keep of the source sketch. Holds for every operation without a sketch.
bool operationContractSatisfied (const QualityNotes& candidateNotes, const AiCandidateQualityOptions& options);
} // namespace tavo::melody
