#pragma once

#include "melody/midi/MidiCandidate.h"

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// The outcome of one generation. On success `ok` is true, `message` is empty
// and `candidates` holds the ranked, stamped clips; on failure `message` is the
// one line the status label shows and `candidates` is empty.
struct AiGatewayGenerateResult
{
    bool ok = false;
    juce::String message;             // user-facing line; empty on success
    MidiCandidateSet candidates;      // ranked candidates on success
    juce::String rawResponse;         // the gateway's answer text, kept for diagnosis
    int httpStatus = 0;               // status of an answer that was not a success; 0 otherwise
    bool authenticationFailed = false; // the gateway answered 401 or 403
};
} // namespace tavo::melody
