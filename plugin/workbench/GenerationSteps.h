#pragma once

#include "melody/gateway/GenerateResult.h"
#include "melody/gateway/ModelTiers.h"
#include "melody/midi/MidiCandidate.h"
#include "melody/request/GenerationRequest.h"
#include "melody/telemetry/TavoStructuredLog.h"
#include "melody/telemetry/TelemetryDelivery.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// The steps of a generation that need no window: the checks before a start,
// the choice of the model tier, the reuse of an identical earlier candidate,
// the classification and logging of the outcome, and the usage-statistics session claim with the events of a
// generation. The editor's generation flow and its task on the gateway worker
// call them in order. Any thread unless said otherwise.
namespace tavo::melody
{
// The status text that stops a start before anything is sent: a missing
// source clip, or "无法生成：" and the validation message. Empty when the
// request may go.
juce::String generationStartProblem (const GenerationRequest& request);

// The model-tier selector's items: the tier names in table order.
juce::StringArray modelTierSelectorItems();

// The tier whose name equals the selector's text, trimmed and ignoring case;
// Lumo for any other text.
AiModelTier modelTierForSelectorText (const juce::String& text);

// The index of the first candidate that holds the answer to `fingerprint`
// unchanged (its request fingerprint equal, its result fingerprint set and
// equal to its clip's replay fingerprint); -1 when there is none.
int reusableCandidateIndex (const MidiCandidateSession& session, const juce::String& fingerprint);

// The error code a failed generation is logged with.
juce::String structuredGenerationErrorCode (const AiGatewayGenerateResult& result);

// How a finished gateway call is recorded, first rule that applies.
enum class GenerationOutcome
{
    stopped,     // the worker is stopping: cancelled, nothing posted, no usage event
    cancelled,   // the user's stop, or the gateway's cancellation text
    succeeded,
    failed
};

GenerationOutcome classifyGenerationResult (bool stopRequested, bool cancelFlagSet, const AiGatewayGenerateResult& result);

// Writes the outcome's record: cancelled (also for stopped), succeeded with
// the number of candidates, or failed with the error code and HTTP status.
void recordGenerationOutcome (TavoStructuredLog& log, GenerationOutcome outcome, const GenerationRequest& request,
                              AiModelTier tier, const AiGatewayGenerateResult& result, std::int64_t durationMs);

//==============================================================================
// The usage-statistics session of an editor, shared with its generations.

// Claims the session's start: true for the one caller that turns
// `sessionStarted` from false to true.
bool claimUsageSessionStart (std::atomic<bool>& sessionStarted);

// After the events of a claimed start were handed over: accepted, the
// session starts at `nowMs`; refused, the claim is given back so that a
// later action claims the start again. Nothing happens without a claim.
void settleUsageSessionStart (std::atomic<bool>& sessionStarted, std::atomic<std::int64_t>& startMs, bool claimed,
                              bool accepted, std::int64_t nowMs);

// The events sent before the gateway call: "session_start" first when this
// generation claimed the start, then "melody_generate_requested".
std::vector<TavoTelemetryEvent> generationRequestedEvents (const GenerationRequest& request, AiModelTier tier,
                                                           bool claimedSessionStart);

// The event sent after the call: "melody_generate_completed" for a success,
// "melody_generate_failed" for a failure the user did not cancel, none else.
std::optional<TavoTelemetryEvent> generationOutcomeEvent (const GenerationRequest& request, AiModelTier tier,
                                                          const AiGatewayGenerateResult& result, bool cancelFlagSet);
} // namespace tavo::melody
