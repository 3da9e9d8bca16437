#pragma once

#include "melody/gateway/AnswerReader.h"
#include "melody/midi/CandidateQuality.h"
#include "melody/midi/CandidateQualityOptions.h"
#include "melody/request/GenerationRequest.h"

#include <juce_core/juce_core.h>

namespace tavo::melody::detail
{
// The repair limits the candidate reader gets for a request: the key/scale
// mask unless the operation keeps the source pitches, the target role, and a
// note range narrowed for bass roles and range-fitting operations. Operations
// that keep the source pitches (other than fitting a range) are repaired
// within the full MIDI range so that a source outside a role's range survives.
AiGenerationRepairOptions repairOptionsForRequest (const GenerationRequest& request);

// What the candidates of a request are checked and ranked against.
AiCandidateQualityOptions qualityOptionsForRequest (const GenerationRequest& request);

// The status line of a failed quality check: a fixed prefix, then one segment
// per issue ("code", " candidate=<index>" for a candidate's issue, " <detail>"
// when there is one), joined with "; ".
juce::String qualityFailureMessage (const AiCandidateQualityReport& report);

// A usage token count: -1 when absent, null, or not a number within the
// 32-bit range; otherwise the number without its fraction.
int usageTokenCount (const juce::var& usage, const juce::Identifier& name);
} // namespace tavo::melody::detail
