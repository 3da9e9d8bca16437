#pragma once

#include "melody/gateway/GatewayTransport.h"
#include "melody/gateway/GenerateResult.h"
#include "melody/gateway/ModelTiers.h"
#include "melody/request/GenerationRequest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace tavo::melody
{
// The largest answer text (UTF-8 bytes) that is read at all: what the
// transport accepts.
inline constexpr std::size_t maxGatewayAnswerBytes = maxGatewayResponseBytes;

// Turns the text of a successful chat-completions answer (fresh, or replayed
// from the cache) into the outcome of a generation: the candidates are read,
// repaired, quality-checked against the request and ranked, and every clip is
// stamped with its provenance, the request fingerprint and its own replay
// fingerprint. A failure carries one user-facing line, no candidates,
// httpStatus 0, and the answer text as rawResponse (empty when the text is
// over the size limit). Keeps no state; never throws.
AiGatewayGenerateResult resultFromSuccessfulGatewayResponse (const juce::String& answerText,
                                                             AiModelTier tier,
                                                             const GenerationRequest& request,
                                                             int elapsedMs,
                                                             bool fromReplayCache);

// The same, stopping early once `cancelFlag` (may be null) is set: it is
// checked before parsing, between the envelope and its content, before each
// candidate is read and again before its clip is repaired, before the quality
// check and before the ranking. A stopped call gives the failure
// generationCancelledMessage() with the answer text as rawResponse.
AiGatewayGenerateResult resultFromSuccessfulGatewayResponse (const juce::String& answerText,
                                                             AiModelTier tier,
                                                             const GenerationRequest& request,
                                                             int elapsedMs,
                                                             bool fromReplayCache,
                                                             const std::shared_ptr<std::atomic<bool>>& cancelFlag);

// The one line a generation stopped by its cancel flag reports.
juce::String generationCancelledMessage();
} // namespace tavo::melody
