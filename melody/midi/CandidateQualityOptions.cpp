#include "melody/midi/CandidateQualityOptions.h"

namespace tavo::melody
{
// Every field takes its default from its member initialiser.
AiCandidateQualityOptions::AiCandidateQualityOptions() = default;
} // namespace tavo::melody
