#pragma once

#include "melody/midi/MidiCandidate.h"

#include <vector>

// How the workbench's candidate list takes in the candidates of a finished
// generation. Pure functions; any thread.
namespace tavo::melody
{
// The most candidates the workbench keeps.
inline constexpr int maxWorkbenchCandidates = 8;

// Gives every candidate an id that no earlier candidate in the list has
// (exact, case-sensitive comparison). The first holder of an id keeps it; a
// later one becomes the id followed by "-2", "-3", ... (the first number not
// taken); an empty id counts as "candidate".
void makeCandidateIdsUnique (std::vector<MidiCandidate>& candidates);

// The list after a generation: the fresh candidates in their order, then the
// current ones in theirs, ids made unique, cut to the first eight, the first
// one selected (-1 for an empty list). A generation without candidates leaves
// the current list and its selection as they are.
MidiCandidateSession mergeGeneratedCandidates (MidiCandidateSession current, std::vector<MidiCandidate> fresh);
} // namespace tavo::melody
