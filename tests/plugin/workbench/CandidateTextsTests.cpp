// The texts the workbench shows about candidates: clip metrics, provenance,
// role labels and the usage line, compared byte for byte.
#include "midi/ClipEvents.h"
#include "workbench/CandidateSummaries.h"

#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo::melody::test
{
namespace
{
using clipevents::clipOf;

// Sets the four counts these cases vary; other metric fields keep their defaults.
MidiClipMetrics metricsOf (int noteOns, int endTick, int controllers, int pitchBends)
{
    MidiClipMetrics metrics;
    metrics.noteOns = noteOns;
    metrics.endTick = endTick;
    metrics.controllerEvents = controllers;
    metrics.pitchBendEvents = pitchBends;
    return metrics;
}

TEST (MetricSummary, ShowsEachCountOnlyWhenThereIsOne)
{
    struct Case
    {
        MidiClipMetrics metrics;
        std::string expected;
    };
    // The table shows the rules: the note count always appears, even at zero; the beat part
    // appears once endTick is above zero and is endTick divided by 960, rounded down (900 and 959
    // give 0, 7680 gives 8); CC and pitch bend counts appear only when non-zero; parts are joined
    // with " · " in the order notes, beats, CC, bends.
    const std::vector<Case> cases {
        { metricsOf (0, 0, 0, 0), "0 个音符" },
        { metricsOf (4, 900, 0, 0), "4 个音符 · 0 拍" },
        { metricsOf (4, 959, 0, 0), "4 个音符 · 0 拍" },
        { metricsOf (4, 960, 0, 0), "4 个音符 · 1 拍" },
        { metricsOf (1, 0, 0, 5), "1 个音符 · 5 弯音" },
        { metricsOf (0, 0, 7, 0), "0 个音符 · 7 CC" },
        { metricsOf (12, 7680, 3, 2), "12 个音符 · 8 拍 · 3 CC · 2 弯音" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (toUtf8Bytes (formatMidiMetricSummary (c.metrics)), c.expected) << c.expected;
}

// -1 for elapsedMs or totalTokens marks that value as not reported.
MidiGenerationMetadata metadataOf (const char* source, const char* modelTier, const char* serviceTier, int elapsedMs,
                                   bool replay, int totalTokens)
{
    MidiGenerationMetadata metadata;
    metadata.source = source;
    metadata.modelTier = modelTier;
    metadata.serviceTier = serviceTier;
    metadata.elapsedMs = elapsedMs;
    metadata.replayCacheHit = replay;
    metadata.totalTokens = totalTokens;
    return metadata;
}

TEST (MetadataSummary, JoinsThePartsThatArePresent)
{
    struct Case
    {
        MidiGenerationMetadata metadata;
        std::string expected;
    };
    // The gateway source must match exactly, case and trailing space included, to show as AI; the
    // two tier strings are trimmed and dropped when blank; elapsed time and tokens show from zero
    // up and are hidden at -1; the replay flag adds its own label; default metadata gives an empty
    // string. Parts keep the order source, model tier, service tier, time, replay, tokens.
    const std::vector<Case> cases {
        { MidiGenerationMetadata {}, "" },
        { metadataOf ("tavo-ai-gateway", "", "", -1, false, -1), "AI" },
        { metadataOf ("Tavo-AI-Gateway", "", "", -1, false, -1), "" },
        { metadataOf ("tavo-ai-gateway ", "", "", -1, false, -1), "" },
        { metadataOf ("imported", "  ", "\t", -1, false, -1), "" },
        { metadataOf ("", "", "", 0, false, 0), "0 ms · 0 tokens" },
        { metadataOf ("", "", "", -1, true, -1), "确定性重放" },
        { metadataOf ("tavo-ai-gateway", " Vantor ", "flex ", 1234, true, 567),
          "AI · Vantor · flex · 1234 ms · 确定性重放 · 567 tokens" },
        { metadataOf ("", "Lumo", "", -1, false, 42), "Lumo · 42 tokens" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (toUtf8Bytes (formatGenerationMetadataSummary (c.metadata)), c.expected) << c.expected;
}

// Two note-ons with the last event at tick 1920, which the metric summary shows as 2 beats at 960
// ticks a beat.
MidiCandidate twoBeatCandidate()
{
    MidiCandidate candidate;
    candidate.midi = clipOf ({ { 0, { 0x90, 60, 100 } }, { 480, { 0x80, 60, 0 } },
                               { 960, { 0x90, 62, 90 } }, { 1920, { 0x80, 62, 0 } } });
    return candidate;
}

TEST (CandidateStatusSummary, AddsProvenanceOnlyWhenThereIsAny)
{
    auto candidate = twoBeatCandidate();
    // Without provenance the status is just the metric summary; once the metadata summary is
    // non-empty it is appended after another separator.
    EXPECT_EQ (toUtf8Bytes (formatCandidateStatusSummary (candidate)), "2 个音符 · 2 拍");

    candidate.generation.source = "tavo-ai-gateway";
    candidate.generation.modelTier = "Lumo";
    EXPECT_EQ (toUtf8Bytes (formatCandidateStatusSummary (candidate)), "2 个音符 · 2 拍 · AI · Lumo");
}

TEST (SourceRoleLabel, MatchesTrimmedLowerCasedRoles)
{
    // Roles are trimmed, a trailing newline included, and lower-cased, then matched whole:
    // plurals, an inner space or a space in place of the hyphen fall back to the undetermined
    // label, as does an empty role.
    const std::vector<std::pair<const char*, std::string>> cases {
        { "melody", "旋律" },      { "Melody ", "旋律" },    { " CHORDS", "和弦" },
        { "bass", "贝斯" },        { "drums", "鼓组" },      { "PAD", "Pad" },
        { "imported-midi", "导入 MIDI" }, { "Imported-MIDI\n", "导入 MIDI" },
        { "", "未确定" },          { "unknown", "未确定" },  { "melodies", "未确定" },
        { "mel ody", "未确定" },   { "imported midi", "未确定" },
    };
    for (const auto& [role, label] : cases)
        EXPECT_EQ (toUtf8Bytes (sourceRoleLabel (role)), label) << '"' << role << '"';
}

// -1 marks a token count or time as not reported.
MidiCandidate usageCandidate (const char* id, const char* requestId, const char* fingerprint, int promptTokens,
                              int completionTokens, int totalTokens, int elapsedMs)
{
    MidiCandidate candidate;
    candidate.id = id;
    candidate.generation.requestId = requestId;
    candidate.generation.requestFingerprint = fingerprint;
    candidate.generation.promptTokens = promptTokens;
    candidate.generation.completionTokens = completionTokens;
    candidate.generation.totalTokens = totalTokens;
    candidate.generation.elapsedMs = elapsedMs;
    return candidate;
}

TEST (SessionUsageLine, CountsEachRequestOnceAndAddsTheQuota)
{
    const AccountQuotaDisplay noQuota;
    // Available with the figures 5 and 10, shown as 5/10; the default-constructed one shows the
    // unavailable label.
    const AccountQuotaDisplay quota { true, 5, 10 };
    struct Case
    {
        const char* what;
        std::vector<MidiCandidate> candidates;
        AccountQuotaDisplay quota;
        std::string expected;
    };
    // Each request is counted once, keyed by its trimmed request id, else its fingerprint, else
    // its id; these keys share one space, so the id "fp" collides with fingerprint "fp", and the
    // blank id adds nothing, leaving 10 + 10. Tokens use totalTokens when reported, else prompt
    // plus completion, with a missing part counted as nothing. Latency is summed per request and
    // shown even when tokens are not. Sums are wider than 32 bits: 2000000000 twice prints
    // 4000000000.
    const std::vector<Case> cases {
        { "empty list", {}, noQuota, "本次会话用量：暂无 · 账号配额：不可用" },
        { "empty list with quota", {}, quota, "本次会话用量：暂无 · 账号配额：5/10" },
        { "one request, two candidates",
          { usageCandidate ("a", "req-1", "", -1, -1, 100, 2000), usageCandidate ("b", " req-1 ", "", -1, -1, 100, 2000) },
          quota, "本次会话已用 100 tokens · 2000 ms · 账号配额：5/10" },
        { "prompt tokens only", { usageCandidate ("a", "r", "", 100, -1, -1, -1) }, noQuota,
          "本次会话已用 100 tokens · 账号配额：不可用" },
        { "prompt and completion", { usageCandidate ("a", "r", "", 30, 12, -1, -1) }, noQuota,
          "本次会话已用 42 tokens · 账号配额：不可用" },
        { "nothing reported", { usageCandidate ("a", "r", "", -1, -1, -1, -1) }, noQuota,
          "本次会话用量：暂无 · 账号配额：不可用" },
        { "latency only", { usageCandidate ("a", "r", "", -1, -1, -1, 1500) }, noQuota,
          "本次会话用量：暂无 · 1500 ms · 账号配额：不可用" },
        { "fingerprint, then id, as key",
          { usageCandidate ("x", "", "fp", -1, -1, 10, -1), usageCandidate ("y", "", "fp", -1, -1, 10, -1),
            usageCandidate ("z", "", "", -1, -1, 10, -1), usageCandidate ("fp", "", "", -1, -1, 10, -1),
            usageCandidate ("  ", "", "", -1, -1, 10, -1) },
          noQuota, "本次会话已用 20 tokens · 账号配额：不可用" },
        { "sums beyond 32 bits",
          { usageCandidate ("a", "r1", "", -1, -1, 2000000000, 2000000000),
            usageCandidate ("b", "r2", "", -1, -1, 2000000000, 2000000000) },
          noQuota, "本次会话已用 4000000000 tokens · 4000000000 ms · 账号配额：不可用" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (toUtf8Bytes (formatSessionUsageLine (c.candidates, c.quota)), c.expected) << c.what;
}
} // namespace
} // namespace tavo::melody::test
