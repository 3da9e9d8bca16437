#pragma once

#include "melody/midi/MidiCandidate.h"
#include "melody/midi/MidiClipMetrics.h"

#include <juce_core/juce_core.h>

#include <vector>

// Short texts about candidates that the status line, the import flow, the
// usage line and the MIDI stage share. Pure functions; any thread.
namespace tavo::melody
{
// "<noteOns> 个音符", then " · <beats> 拍" (whole quarter notes of endTick)
// when the clip ends after tick 0, " · <n> CC" and " · <n> 弯音" when there
// are any.
juce::String formatMidiMetricSummary (const MidiClipMetrics& metrics);

// Where a clip came from, as " · "-joined parts: "AI" for the gateway's own
// source, the model and service tiers, "<n> ms", "确定性重放" for a replay,
// "<n> tokens". Empty for a clip without provenance.
juce::String formatGenerationMetadataSummary (const MidiGenerationMetadata& metadata);

// The metric summary of the candidate's clip, followed by " · " and its
// metadata summary when that is not empty: what the status line shows after a
// generation and when a candidate is chosen.
juce::String formatCandidateStatusSummary (const MidiCandidate& candidate);

// The title the workbench shows for the candidate at `index` in its list:
// its own, or for an empty (or blank) one the stand-in the answer reader gives an
// untitled candidate (JUCE's selector cannot list an empty text).
juce::String candidateDisplayTitle (const MidiCandidate& candidate, int index);

// A role id (trimmed, any case) to its short Chinese label; "未确定" for an
// empty or unknown role.
juce::String sourceRoleLabel (const juce::String& role);

// Whether the account's quota is known, and its values.
struct AccountQuotaDisplay
{
    bool available = false;
    int remaining = 0;
    int total = 0;
};

// The usage line: tokens and latency summed once per generation request over
// the list, then the account quota.
juce::String formatSessionUsageLine (const std::vector<MidiCandidate>& candidates, const AccountQuotaDisplay& quota);
} // namespace tavo::melody
