#pragma once

#include "melody/gateway/ModelTiers.h"
#include "melody/request/GenerationRequest.h"

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// The fixed system prompt of every chat request: one line of ASCII text.
juce::String tavoMelodySystemPrompt();

// The header block of a gateway request, each line ended by CR LF:
// "Content-Type: application/json", then "Authorization: Bearer <credential>"
// when the credential is not empty. The credential is used as given (callers
// pass it trimmed); one that holds a line break is never put on the wire, so
// the block then has only the content-type line.
juce::String buildOpenAiHeaders (const juce::String& credential);

// The chat-completions body for a validated request and a tier: model, seed,
// reasoning effort, service tier (only when the tier has one), streaming off,
// a JSON-object response format and two messages (system prompt, payload).
// No whitespace outside strings, raw UTF-8. A pure function: the same request
// and tier always give the same bytes.
juce::String buildOpenAiChatCompletionsBody (const GenerationRequest& request, AiModelTier tier);
} // namespace tavo::melody
