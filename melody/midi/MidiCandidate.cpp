#include "melody/midi/MidiCandidate.h"

#include <type_traits>

namespace tavo::melody
{
// The clip records travel between threads as copies and moved values.
static_assert (std::is_copy_constructible_v<MidiCandidate> && std::is_copy_assignable_v<MidiCandidate>);
static_assert (std::is_move_constructible_v<MidiCandidate> && std::is_move_assignable_v<MidiCandidate>);
static_assert (std::is_aggregate_v<MidiArticulationEvent> && std::is_aggregate_v<MidiGenerationMetadata>);
static_assert (! std::is_same_v<MidiCandidateSet, MidiCandidateSession>);
} // namespace tavo::melody
