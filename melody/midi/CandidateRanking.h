#pragma once

#include "melody/midi/CandidateQualityOptions.h"
#include "melody/midi/MidiCandidate.h"

namespace tavo::melody
{
// Orders a checked candidate set best first by a whole-number musical score
// (note count, velocity variety, rests, contour, no scale runs, no drones).
// Equal scores keep their order. selectedIndex becomes 0, or -1 when empty;
// the candidates themselves are not changed.
MidiCandidateSet rankAiCandidateSetByQuality (MidiCandidateSet set, const AiCandidateQualityOptions& options);
} // namespace tavo::melody
