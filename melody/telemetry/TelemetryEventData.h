#pragma once

#include "melody/gateway/ModelTiers.h"
#include "melody/midi/MidiCandidate.h"
#include "melody/request/GenerationRequest.h"

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// The data objects of the usage events. Each returns a new JSON object whose
// keys keep the order they are set in. What leaves the machine is settings,
// lengths, counts, clip metrics and the provenance of a generated clip: never
// the prompt or chord progression text, the seed, fingerprints, clip ids or
// titles, or any note or expression event.

// Request summary; "eventPhase" "session_start".
juce::var buildTavoMelodySessionStartTelemetryData (const GenerationRequest& request, AiModelTier tier);

// Request summary; "eventPhase" "requested".
juce::var buildTavoMelodyGenerateRequestedTelemetryData (const GenerationRequest& request, AiModelTier tier);

// Request summary; "eventPhase" "completed"; "candidateCount";
// "selectedCandidateIndex" as stored; then, for a set that is not empty, the
// role, metrics and generation metadata of the candidate at the selected
// index held within the set.
juce::var buildTavoMelodyGenerateCompletedTelemetryData (const GenerationRequest& request, AiModelTier tier,
                                                         const MidiCandidateSet& candidates);

// Request summary; "eventPhase" "failed"; "error": the trimmed text, cut to
// its first 512 characters.
juce::var buildTavoMelodyGenerateFailedTelemetryData (const GenerationRequest& request, AiModelTier tier,
                                                      const juce::String& error);

// "product"; "selectedCandidateIndex" as given; "candidateRole";
// "candidateMetrics"; the generation metadata. No "eventPhase".
juce::var buildTavoMelodyCandidateSelectedTelemetryData (int index, const MidiCandidate& candidate);

// The candidate-selected data for index 0, then "eventPhase" "import_midi".
juce::var buildTavoMelodyImportMidiTelemetryData (const MidiCandidate& candidate);
} // namespace tavo::melody
