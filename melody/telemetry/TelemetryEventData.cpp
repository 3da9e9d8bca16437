/*
 * Builds the JSON data objects of the melody usage events. Each request-based builder goes through
 * requestData, which writes a flat summary of the generation request and then an "eventPhase" tag.
 * The completed, failed, candidate-selected and import builders add failure text, candidate
 * metrics and generation provenance after those keys. The helpers keep no state, so the builders
 * may be called in any order. The summary holds the prompt only as a length and the chord
 * progression only as a yes/no flag.
 */
#include "melody/telemetry/TelemetryEventData.h"

#include "melody/common/VarArrays.h"
#include "melody/midi/MidiClipMetrics.h"

#include <algorithm>
#include <memory>

namespace tavo::melody
{
namespace
{
// Cap on the characters kept from a failure message: a 900-character error keeps its first 512,
// and a shorter one is kept whole.
constexpr int longestErrorText = 512;

juce::var newObject()
{
    return juce::var (new juce::DynamicObject());
}

// Precondition: `object` must wrap a DynamicObject, such as the one newObject makes; the property
// is set on that shared object, so every copy of the var sees it.
void set (juce::var& object, const char* key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

// Sums over all input clips of one request; `truncated` is set when any clip had its note or
// expression sketch cut.
struct InputClipTotals
{
    int notes = 0;
    int controllers = 0;
    int pitchBends = 0;
    int articulations = 0;
    bool truncated = false;
};

// Example: clips with 10 and 5 notes, the second with expressionSketchTruncated, give notes 15 and
// truncated true; an empty list gives zeros and false.
InputClipTotals inputClipTotals (const std::vector<InputClipSummary>& clips)
{
    InputClipTotals totals;

    for (const auto& clip : clips)
    {
        totals.notes += clip.noteCount;
        totals.controllers += clip.controllerEvents;
        totals.pitchBends += clip.pitchBendEvents;
        totals.articulations += clip.articulationEvents;
        totals.truncated = totals.truncated || clip.noteSketchTruncated || clip.expressionSketchTruncated;
    }

    return totals;
}

// Lists become JSON arrays and the prompt is reduced to its length. The chord progression is
// checked after trimming, so whitespace-only text counts as no progression.
void addRequestSummary (juce::var& object, const GenerationRequest& request, AiModelTier tier)
{
    const auto& intent = request.userIntent;
    const auto& music = request.musicContext;
    const auto& host = request.hostContext;
    const auto& output = request.outputSpec;
    const auto totals = inputClipTotals (request.inputClips);

    set (object, "product", "tavo_melody");
    set (object, "schemaVersion", request.schemaVersion);
    set (object, "requestId", request.requestId);
    set (object, "operation", request.operation);
    set (object, "modelTier", getAiModelTierSpec (tier).name);
    set (object, "promptLength", intent.prompt.length());
    set (object, "styles", stringArrayToVar (intent.styles));
    set (object, "emotions", stringArrayToVar (intent.emotions));
    set (object, "role", intent.role);
    set (object, "instrument", intent.instrument);
    set (object, "density", intent.density);
    set (object, "groove", intent.groove);
    set (object, "complexity", intent.complexity);
    set (object, "variationAmount", intent.variationAmount);
    set (object, "keyRoot", music.keyRoot);
    set (object, "scale", music.scale);
    set (object, "keySource", music.keySource);
    set (object, "allowedPitchClasses", intVectorToVar (music.allowedPitchClasses));
    // The count is sent beside the list itself so the reader need not measure the array.
    set (object, "allowedPitchClassCount", static_cast<int> (music.allowedPitchClasses.size()));
    set (object, "hasChordProgression", music.chordProgression.trim().isNotEmpty());
    set (object, "hostBpm", host.bpm);
    set (object, "timeSigNumerator", host.timeSigNumerator);
    set (object, "timeSigDenominator", host.timeSigDenominator);
    set (object, "outputBars", output.bars);
    set (object, "outputCandidates", output.candidates);
    set (object, "outputFormat", output.format);
    set (object, "inputClipCount", static_cast<int> (request.inputClips.size()));
    set (object, "inputNoteCount", totals.notes);
    set (object, "inputControllerEvents", totals.controllers);
    set (object, "inputPitchBendEvents", totals.pitchBends);
    set (object, "inputArticulationEvents", totals.articulations);
    set (object, "inputSketchTruncated", totals.truncated);
}

// Note metrics are recomputed from the candidate's MIDI on every call, while the articulation
// count comes from the candidate's own articulation list, not from the analysis.
juce::var midiMetricsToVar (const MidiCandidate& candidate)
{
    const auto metrics = analyzeMidiClip (candidate.midi);
    auto object = newObject();
    set (object, "noteOns", metrics.noteOns);
    set (object, "noteOffs", metrics.noteOffs);
    set (object, "controllerEvents", metrics.controllerEvents);
    set (object, "pitchBendEvents", metrics.pitchBendEvents);
    set (object, "articulationEvents", static_cast<int> (candidate.articulations.size()));
    set (object, "startTick", metrics.startTick);
    set (object, "endTick", metrics.endTick);
    set (object, "durationTicks", metrics.durationTicks);
    set (object, "minNote", metrics.minNote);
    set (object, "maxNote", metrics.maxNote);
    return object;
}

// Optional provenance: a text field is left out when empty and a count when negative (zero is
// kept), while replayCacheHit is always written.
void addGenerationMetadata (juce::var& object, const MidiGenerationMetadata& generation)
{
    const auto addText = [&object] (const char* key, const juce::String& value)
    {
        if (value.isNotEmpty())
            set (object, key, value);
    };
    const auto addCount = [&object] (const char* key, int value)
    {
        if (value >= 0)
            set (object, key, value);
    };

    addText ("gatewayModel", generation.gatewayModel);
    addText ("providerModel", generation.providerModel);
    addText ("reasoningEffort", generation.reasoningEffort);
    addText ("serviceTier", generation.serviceTier);
    addText ("responseId", generation.responseId);
    addCount ("elapsedMs", generation.elapsedMs);
    set (object, "replayCacheHit", generation.replayCacheHit);
    addCount ("promptTokens", generation.promptTokens);
    addCount ("completionTokens", generation.completionTokens);
    addCount ("totalTokens", generation.totalTokens);
}

// Shared by the four request-based builders; the summary comes first and "eventPhase" last, which
// fixes the key order.
juce::var requestData (const GenerationRequest& request, AiModelTier tier, const char* phase)
{
    auto object = newObject();
    addRequestSummary (object, request, tier);
    set (object, "eventPhase", phase);
    return object;
}
} // namespace

juce::var buildTavoMelodySessionStartTelemetryData (const GenerationRequest& request, AiModelTier tier)
{
    return requestData (request, tier, "session_start");
}

juce::var buildTavoMelodyGenerateRequestedTelemetryData (const GenerationRequest& request, AiModelTier tier)
{
    return requestData (request, tier, "requested");
}

juce::var buildTavoMelodyGenerateCompletedTelemetryData (const GenerationRequest& request, AiModelTier tier,
                                                         const MidiCandidateSet& candidates)
{
    auto object = requestData (request, tier, "completed");
    const auto count = static_cast<int> (candidates.candidates.size());
    set (object, "candidateCount", count);
    set (object, "selectedCandidateIndex", candidates.selectedIndex);

    // For an empty set only the count 0 and the stored index are sent, and the candidate vector is
    // never indexed.
    if (count == 0)
        return object;

    // The clamp keeps a stored index in range. With 3 candidates, -1 picks candidate 0 and 7 picks
    // candidate 2, while "selectedCandidateIndex" above still reports -1 or 7.
    const auto& selected = candidates.candidates[static_cast<size_t> (std::clamp (candidates.selectedIndex, 0, count - 1))];
    set (object, "selectedCandidateRole", selected.role);
    set (object, "selectedCandidateMetrics", midiMetricsToVar (selected));
    addGenerationMetadata (object, selected.generation);
    return object;
}

juce::var buildTavoMelodyGenerateFailedTelemetryData (const GenerationRequest& request, AiModelTier tier,
                                                      const juce::String& error)
{
    auto object = requestData (request, tier, "failed");
    // Trimmed before cutting, so leading whitespace does not use up part of the 512 characters.
    set (object, "error", error.trim().substring (0, longestErrorText));
    return object;
}

// Not built on requestData: there is no request summary and no "eventPhase" here.
juce::var buildTavoMelodyCandidateSelectedTelemetryData (int index, const MidiCandidate& candidate)
{
    auto object = newObject();
    set (object, "product", "tavo_melody");
    set (object, "selectedCandidateIndex", index);
    set (object, "candidateRole", candidate.role);
    set (object, "candidateMetrics", midiMetricsToVar (candidate));
    addGenerationMetadata (object, candidate.generation);
    return object;
}

juce::var buildTavoMelodyImportMidiTelemetryData (const MidiCandidate& candidate)
{
    // Reuses the candidate-selected keys with index 0, then adds "eventPhase" after them.
    auto object = buildTavoMelodyCandidateSelectedTelemetryData (0, candidate);
    set (object, "eventPhase", "import_midi");
    return object;
}
} // namespace tavo::melody
