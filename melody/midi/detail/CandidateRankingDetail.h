#pragma once

#include "melody/midi/CandidateQualityOptions.h"
#include "melody/midi/MidiCandidate.h"

namespace tavo::melody::detail
{
// The ranking score of one candidate: -1000 without note-ons, at most 94.
int candidateQualityScore (const MidiCandidate& candidate, const AiCandidateQualityOptions& options);
} // namespace tavo::melody::detail
