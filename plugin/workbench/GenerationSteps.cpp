/*
 * Holds the window-free steps of one generation: checking a request before it starts, mapping the
 * tier selector, finding a reusable earlier candidate, and classifying, logging and reporting the
 * gateway result. The usage-statistics session start is shared through an atomic flag. A
 * generation claims the flag and sends its requested events with session_start first. It then
 * settles the claim by recording the start time or releasing the flag.
 */
#include "workbench/GenerationSteps.h"

#include "melody/common/Utf8.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/request/Operations.h"
#include "melody/request/RequestValidation.h"
#include "melody/telemetry/TelemetryEventData.h"

namespace tavo::melody
{
juce::String generationStartProblem (const GenerationRequest& request)
{
    // The missing-clip check runs before validation, so the user gets this specific hint rather
    // than a generic validation message.
    if (operationRequiresInputClip (request.operation) && request.inputClips.empty())
        return utf8 ("请先导入 MIDI 或选择一个候选，再进行变奏、延展、重配和声、补层或优化。");
    juce::String message;
    if (! validateGenerationRequest (request, &message))
        return utf8 ("无法生成：") + message;
    return {};
}

juce::StringArray modelTierSelectorItems()
{
    juce::StringArray names;
    for (const auto tier : aiModelTiers)
        names.add (getAiModelTierSpec (tier).name);
    return names;
}

AiModelTier modelTierForSelectorText (const juce::String& text)
{
    const auto wanted = text.trim();
    for (const auto tier : aiModelTiers)
        if (wanted.equalsIgnoreCase (getAiModelTierSpec (tier).name))
            return tier;
    // Any text that matches no tier name falls back to this tier.
    return AiModelTier::Lumo;
}

int reusableCandidateIndex (const MidiCandidateSession& session, const juce::String& fingerprint)
{
    for (size_t i = 0; i < session.candidates.size(); ++i)
    {
        const auto& candidate = session.candidates[i];
        const auto& generation = candidate.generation;
        // A non-empty result fingerprint is required, and the clip must still hash to it, so a
        // candidate edited since its generation is not reused.
        if (generation.requestFingerprint == fingerprint && generation.resultMidiFingerprint.isNotEmpty()
            && midiReplayFingerprint (candidate.midi) == generation.resultMidiFingerprint)
            return (int) i;
    }
    return -1;
}

juce::String structuredGenerationErrorCode (const AiGatewayGenerateResult& result)
{
    // An HTTP status wins over every other signal: status 429 gives "http_429".
    if (result.httpStatus >= 1)
        return "http_" + juce::String (result.httpStatus);
    if (result.authenticationFailed)
        return "session_invalidated";
    // Lower-casing only affects the English keywords; the Chinese ones match as written.
    const auto message = result.message.toLowerCase();
    if (message.contains ("timeout") || message.contains (utf8 ("超时")))
        return "timeout";
    if (message.contains ("network") || message.contains (utf8 ("网络")))
        return "network_error";
    return "gateway_error";
}

GenerationOutcome classifyGenerationResult (bool stopRequested, bool cancelFlagSet, const AiGatewayGenerateResult& result)
{
    // The order matters: a stop beats the user's cancel, which beats even a successful result.
    if (stopRequested)
        return GenerationOutcome::stopped;
    if (cancelFlagSet)
        return GenerationOutcome::cancelled;
    if (result.ok)
        return GenerationOutcome::succeeded;
    // A failed result whose message carries the gateway's cancellation text counts as cancelled,
    // not failed.
    if (result.message.contains (utf8 ("已取消")))
        return GenerationOutcome::cancelled;
    return GenerationOutcome::failed;
}

void recordGenerationOutcome (TavoStructuredLog& log, GenerationOutcome outcome, const GenerationRequest& request,
                              AiModelTier tier, const AiGatewayGenerateResult& result, std::int64_t durationMs)
{
    switch (outcome)
    {
        // Stopped shares the cancelled record; the candidate count is logged only for a success.
        case GenerationOutcome::stopped:
        case GenerationOutcome::cancelled:
            return log.recordGenerationCancelled (request, tier, durationMs);
        case GenerationOutcome::succeeded:
            return log.recordGenerationSucceeded (request, tier, (int) result.candidates.candidates.size(), durationMs);
        case GenerationOutcome::failed:
            return log.recordGenerationFailed (request, tier, structuredGenerationErrorCode (result), result.httpStatus,
                                               durationMs);
    }
}

bool claimUsageSessionStart (std::atomic<bool>& sessionStarted)
{
    bool expected = false;
    // Compare-exchange makes the claim atomic: of several concurrent callers, only one sees false
    // and sets it to true.
    return sessionStarted.compare_exchange_strong (expected, true);
}

void settleUsageSessionStart (std::atomic<bool>& sessionStarted, std::atomic<std::int64_t>& startMs, bool claimed,
                              bool accepted, std::int64_t nowMs)
{
    if (! claimed)
        return;
    // Accepted events fix the start time; refused ones reset the flag, so the next generation
    // claims the start and sends session_start again.
    if (accepted)
        startMs.store (nowMs);
    else
        sessionStarted.store (false);
}

std::vector<TavoTelemetryEvent> generationRequestedEvents (const GenerationRequest& request, AiModelTier tier,
                                                           bool claimedSessionStart)
{
    std::vector<TavoTelemetryEvent> events;
    if (claimedSessionStart)
        events.push_back ({ "session_start", buildTavoMelodySessionStartTelemetryData (request, tier) });
    events.push_back ({ "melody_generate_requested", buildTavoMelodyGenerateRequestedTelemetryData (request, tier) });
    return events;
}

std::optional<TavoTelemetryEvent> generationOutcomeEvent (const GenerationRequest& request, AiModelTier tier,
                                                          const AiGatewayGenerateResult& result, bool cancelFlagSet)
{
    // Success is checked before the cancel flag, so a result that succeeded still reports
    // completion after a late cancel.
    if (result.ok)
        return TavoTelemetryEvent { "melody_generate_completed",
                                    buildTavoMelodyGenerateCompletedTelemetryData (request, tier, result.candidates) };
    if (cancelFlagSet)
        return std::nullopt;
    return TavoTelemetryEvent { "melody_generate_failed",
                                buildTavoMelodyGenerateFailedTelemetryData (request, tier, result.message) };
}
} // namespace tavo::melody
