#pragma once

#include "melody/request/GenerationRequest.h"

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// The JSON document carried as the user message of a chat request: the task,
// the request (with its effective target role), the directives chosen by
// operation and role, the composition contract and the hard rules. Written
// without whitespace, raw UTF-8. A pure function of the request: equal
// requests give byte-identical text. Expects a validated request; cannot fail.
juce::String buildMelodyUserPayload (const GenerationRequest& request);
} // namespace tavo::melody
