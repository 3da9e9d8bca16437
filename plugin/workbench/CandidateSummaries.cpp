/*
 * Builds the short display texts for candidates: clip metrics and provenance joined with one
 * shared middle-dot separator, display titles, role labels and a usage line. The usage line sums
 * token and latency figures once per generation request. It skips candidates whose metadata
 * reports nothing and requests that were already counted. It then appends the account quota.
 */
#include "workbench/CandidateSummaries.h"

#include "melody/common/Utf8.h"
#include "melody/request/Operations.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace tavo::melody
{
namespace
{
// Built once on first use, so every summary shares the same separator text.
const juce::String& separator()
{
    static const juce::String text = utf8 (" · ");
    return text;
}

// Adds the separator only between parts, so the text never starts with one.
void appendPart (juce::String& text, const juce::String& part)
{
    if (text.isNotEmpty())
        text << separator();
    text << part;
}

// The generation a candidate's usage belongs to; empty when it cannot be told.
juce::String usageKey (const MidiCandidate& candidate)
{
    // Uses the trimmed request id first, then the request fingerprint, then the candidate's own
    // id, so candidates of one request share a key.
    const auto requestId = candidate.generation.requestId.trim();
    if (requestId.isNotEmpty())
        return requestId;
    const auto fingerprint = candidate.generation.requestFingerprint.trim();
    if (fingerprint.isNotEmpty())
        return fingerprint;
    return candidate.id.trim();
}

// A negative figure means the value was not reported; any one figure at zero or above counts as
// usage.
bool reportsUsage (const MidiGenerationMetadata& metadata)
{
    return metadata.totalTokens >= 0 || metadata.promptTokens >= 0 || metadata.completionTokens >= 0
           || metadata.elapsedMs >= 0;
}
} // namespace

juce::String formatMidiMetricSummary (const MidiClipMetrics& metrics)
{
    juce::String text;
    text << metrics.noteOns << utf8 (" 个音符");
    // Beats are whole quarter notes by integer division, so a clip that ends inside its first beat
    // shows 0 beats.
    if (metrics.endTick > 0)
        text << separator() << metrics.endTick / clipTicksPerQuarterNote << utf8 (" 拍");
    if (metrics.controllerEvents > 0)
        text << separator() << metrics.controllerEvents << " CC";
    if (metrics.pitchBendEvents > 0)
        text << separator() << metrics.pitchBendEvents << utf8 (" 弯音");
    return text;
}

juce::String formatGenerationMetadataSummary (const MidiGenerationMetadata& metadata)
{
    juce::String text;
    // Only this exact source string earns the AI part; any other source adds nothing.
    if (metadata.source == "tavo-ai-gateway")
        appendPart (text, "AI");
    if (const auto modelTier = metadata.modelTier.trim(); modelTier.isNotEmpty())
        appendPart (text, modelTier);
    if (const auto serviceTier = metadata.serviceTier.trim(); serviceTier.isNotEmpty())
        appendPart (text, serviceTier);
    if (metadata.elapsedMs >= 0)
        appendPart (text, juce::String (metadata.elapsedMs) + " ms");
    if (metadata.replayCacheHit)
        appendPart (text, utf8 ("确定性重放"));
    if (metadata.totalTokens >= 0)
        appendPart (text, juce::String (metadata.totalTokens) + " tokens");
    return text;
}

juce::String formatCandidateStatusSummary (const MidiCandidate& candidate)
{
    auto text = formatMidiMetricSummary (analyzeMidiClip (candidate.midi));
    if (const auto metadata = formatGenerationMetadataSummary (candidate.generation); metadata.isNotEmpty())
        text << separator() << metadata;
    return text;
}

juce::String candidateDisplayTitle (const MidiCandidate& candidate, int index)
{
    return candidate.title.trim().isEmpty() ? standInCandidateTitle (index + 1) : candidate.title;
}

juce::String sourceRoleLabel (const juce::String& role)
{
    struct RoleLabel
    {
        const char* role;
        const char* label;
    };
    static constexpr RoleLabel labels[] = {
        { "melody", "旋律" },
        { "chords", "和弦" },
        { "bass", "贝斯" },
        { "drums", "鼓组" },
        { "pad", "Pad" },
        { importedMidiRole, "导入 MIDI" },
    };

    // Lower-casing the trimmed id lets " Bass " match "bass".
    const auto wanted = role.trim().toLowerCase();
    for (const auto& entry : labels)
        if (wanted == entry.role)
            return utf8 (entry.label);
    return utf8 ("未确定");
}

juce::String formatSessionUsageLine (const std::vector<MidiCandidate>& candidates, const AccountQuotaDisplay& quota)
{
    // 64-bit sums keep many int figures from overflowing.
    std::int64_t tokens = 0;
    std::int64_t latency = 0;
    bool tokensSeen = false;
    bool latencySeen = false;
    std::set<juce::String> counted;

    for (const auto& candidate : candidates)
    {
        const auto& metadata = candidate.generation;
        if (! reportsUsage (metadata))
            continue;
        const auto key = usageKey (candidate);
        // insert(...).second is false for a key already counted, so a request with three
        // candidates adds its usage once.
        if (key.isEmpty() || ! counted.insert (key).second)
            continue;

        if (metadata.totalTokens >= 0)
        {
            tokens += metadata.totalTokens;
            tokensSeen = true;
        }
        else if (metadata.promptTokens >= 0 || metadata.completionTokens >= 0)
        {
            // Without a total, prompt and completion are added, with a missing one counted as 0:
            // prompt 120 and completion -1 add 120.
            tokens += std::max (0, metadata.promptTokens);
            tokens += std::max (0, metadata.completionTokens);
            tokensSeen = true;
        }

        if (metadata.elapsedMs >= 0)
        {
            latency += metadata.elapsedMs;
            latencySeen = true;
        }
    }

    juce::String text;
    if (tokensSeen)
        text << utf8 ("本次会话已用 ") << juce::String (static_cast<juce::int64> (tokens)) << " tokens";
    else
        text << utf8 ("本次会话用量：暂无");
    if (latencySeen)
        text << separator() << juce::String (static_cast<juce::int64> (latency)) << " ms";

    // The quota part is always appended, with its own text when the quota is unknown.
    if (quota.available)
        text << utf8 (" · 账号配额：") << quota.remaining << "/" << quota.total;
    else
        text << utf8 (" · 账号配额：不可用");
    return text;
}
} // namespace tavo::melody
