// The steps of a generation that need no window: the checks before a start,
// the tier, the reuse of an identical candidate, the outcome's classification
// and log record, and the usage-statistics session claim.
#include "workbench/GenerationSteps.h"

#include "melody/common/JsonInputGuard.h"
#include "melody/common/Utf8.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/request/RequestValidation.h"
#include "midi/ClipEvents.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavo::melody::test
{
namespace
{
using clipevents::clipOf;

// Only id and operation are set; the first test asserts this validates for generate_from_scratch,
// so the other tests start from a valid request.
GenerationRequest requestFor (const juce::String& operation)
{
    GenerationRequest request;
    request.requestId = "tavo-melody-1700000000000";
    request.operation = operation;
    return request;
}

// The defaults describe a result with no HTTP status and no authentication failure.
AiGatewayGenerateResult resultWith (bool ok, const juce::String& message, int httpStatus = 0, bool authenticationFailed = false)
{
    AiGatewayGenerateResult result;
    result.ok = ok;
    result.message = message;
    result.httpStatus = httpStatus;
    result.authenticationFailed = authenticationFailed;
    return result;
}

TEST (GenerationStart, MissingSourceClipAndInvalidRequestsStopTheStart)
{
    const auto fresh = requestFor ("generate_from_scratch");
    ASSERT_TRUE (validateGenerationRequest (fresh, nullptr));
    // Starting from scratch needs no source clip, so a valid request has no start problem, shown
    // as an empty string.
    EXPECT_EQ (generationStartProblem (fresh), juce::String());

    // An operation that works on an existing clip, here vary, is refused with the import-first
    // message when the request has no source clip.
    EXPECT_EQ (generationStartProblem (requestFor ("vary")),
               utf8 ("请先导入 MIDI 或选择一个候选，再进行变奏、延展、重配和声、补层或优化。"));

    // An invalid request is refused with the fixed prefix followed by the validator's own reason,
    // hence the length check beyond the prefix.
    auto noTempo = fresh;
    noTempo.hostContext.bpm = 0.0;
    const auto problem = generationStartProblem (noTempo);
    EXPECT_TRUE (problem.startsWith (utf8 ("无法生成："))) << problem;
    EXPECT_GT (problem.length(), utf8 ("无法生成：").length());
}

TEST (GenerationStart, TheTierFollowsTheSelectorTextTrimmedAndIgnoringCase)
{
    // Matching trims and ignores case but is otherwise whole: partial names, extra words and empty
    // text all get the fallback tier.
    EXPECT_EQ (modelTierForSelectorText (" zentra "), AiModelTier::Zentra);
    EXPECT_EQ (modelTierForSelectorText ("VANTOR"), AiModelTier::Vantor);
    EXPECT_EQ (modelTierForSelectorText ("Lumo"), AiModelTier::Lumo);
    for (const char* other : { "", "Zentra Pro", "K905" })
        EXPECT_EQ (modelTierForSelectorText (other), AiModelTier::Lumo) << other;
}

TEST (GenerationStart, OnlyAnUnchangedEarlierAnswerIsReused)
{
    const auto clip = clipOf ({ { 0, { 0x90, 60, 100 } }, { 480, { 0x80, 60, 0 } } });
    const auto fingerprint = juce::String ("lumo-fingerprint");

    MidiCandidate imported;   // no fingerprints at all
    imported.midi = clip;
    MidiCandidate edited;     // the answer, but its clip changed since
    edited.midi = clipOf ({ { 0, { 0x90, 62, 100 } }, { 480, { 0x80, 62, 0 } } });
    edited.generation.requestFingerprint = fingerprint;
    edited.generation.resultMidiFingerprint = midiReplayFingerprint (clip);
    MidiCandidate unchanged = edited;
    unchanged.midi = clip;
    MidiCandidate withoutResult = unchanged;
    withoutResult.generation.resultMidiFingerprint.clear();

    // A candidate is reusable when its request fingerprint matches and its stored result
    // fingerprint equals the fingerprint of its current clip; the first such index wins, so 2
    // rather than 3. A cleared result fingerprint, a different request fingerprint or an empty
    // session gives -1.
    EXPECT_EQ (reusableCandidateIndex ({ { imported, edited, unchanged, unchanged }, 0 }, fingerprint), 2);
    EXPECT_EQ (reusableCandidateIndex ({ { imported, edited, withoutResult }, 0 }, fingerprint), -1);
    EXPECT_EQ (reusableCandidateIndex ({ { unchanged }, 0 }, "other-fingerprint"), -1);
    EXPECT_EQ (reusableCandidateIndex ({ {}, -1 }, fingerprint), -1);
}

TEST (GenerationTask, ErrorCodesFollowTheirRulesInOrder)
{
    struct Case
    {
        AiGatewayGenerateResult result;
        const char* expected;
    };
    // Rules apply in order: a non-zero HTTP status gives http_ plus the status even with an
    // authentication failure and a timeout message; then an authentication failure gives
    // session_invalidated whatever the message; then the message is searched, in any case and in
    // either language, for timeout or network wording; anything else is gateway_error.
    const std::vector<Case> cases {
        { resultWith (false, "timeout", 401, true), "http_401" },
        { resultWith (false, "network", 0, true), "session_invalidated" },
        { resultWith (false, "Request TIMEOUT after 45 s"), "timeout" },
        { resultWith (false, utf8 ("连接超时")), "timeout" },
        { resultWith (false, "Network unreachable"), "network_error" },
        { resultWith (false, utf8 ("网络中断")), "network_error" },
        { resultWith (false, utf8 ("质量检查未通过")), "gateway_error" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (structuredGenerationErrorCode (c.result), c.expected) << c.result.message;
}

TEST (GenerationTask, OutcomesAreClassifiedFirstRuleFirst)
{
    struct Case
    {
        bool stop;
        bool cancelFlag;
        AiGatewayGenerateResult result;
        GenerationOutcome expected;
    };
    // The stop flag wins over the cancel flag, and either wins over the result; a successful
    // result is a success whatever its message, while a failed one whose message says it was
    // cancelled counts as cancelled.
    const std::vector<Case> cases {
        { true, true, resultWith (true, {}), GenerationOutcome::stopped },
        { false, true, resultWith (true, {}), GenerationOutcome::cancelled },
        { false, false, resultWith (true, utf8 ("已取消")), GenerationOutcome::succeeded },
        { false, false, resultWith (false, utf8 ("请求已取消")), GenerationOutcome::cancelled },
        { false, false, resultWith (false, "HTTP 500", 500), GenerationOutcome::failed },
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ (classifyGenerationResult (cases[i].stop, cases[i].cancelFlag, cases[i].result), cases[i].expected) << i;
}

TEST (GenerationTask, EachOutcomeWritesItsLogRecord)
{
    TemporaryFolder folder;
    {
        // The log writes events.jsonl into the temporary folder; the inner block ends the log's
        // lifetime before the file is read back.
        TavoStructuredLog log ({ folder.path(), 1048576, "0.1.0" });
        const auto request = requestFor ("generate_from_scratch");
        auto succeeded = resultWith (true, {});
        // Three empty candidates give the success record a candidateCount of 3.
        succeeded.candidates.candidates.resize (3);
        recordGenerationOutcome (log, GenerationOutcome::succeeded, request, AiModelTier::Vantor, succeeded, 120);
        recordGenerationOutcome (log, GenerationOutcome::failed, request, AiModelTier::Lumo, resultWith (false, "x", 401), 5);
        recordGenerationOutcome (log, GenerationOutcome::cancelled, request, AiModelTier::Lumo, resultWith (true, {}), 7);
        recordGenerationOutcome (log, GenerationOutcome::stopped, request, AiModelTier::Lumo, resultWith (false, "y"), 9);
    }
    juce::StringArray lines;
    lines.addLines (folder.child ("events.jsonl").loadFileAsString().trimEnd());
    // One JSON line per recorded outcome, in call order.
    ASSERT_EQ (lines.size(), 4);
    const auto field = [&] (int line, const char* name) { return parseGuardedJson (lines[line])[name]; };

    EXPECT_EQ (field (0, "event").toString(), "generation_succeeded");
    EXPECT_EQ ((int) field (0, "candidateCount"), 3);
    EXPECT_EQ ((int) field (0, "durationMs"), 120);
    EXPECT_EQ (field (1, "event").toString(), "generation_failed");
    // The failure record's code matches the structuredGenerationErrorCode rule for a 401 status.
    EXPECT_EQ (field (1, "errorCode").toString(), "http_401");
    EXPECT_EQ ((int) field (1, "httpStatus"), 401);
    // Stopped is logged as a cancellation too, with errorCode cancelled, even though its result
    // carried a failure message.
    for (const int line : { 2, 3 })
    {
        EXPECT_EQ (field (line, "event").toString(), "generation_cancelled");
        EXPECT_EQ (field (line, "errorCode").toString(), "cancelled");
    }
}

TEST (UsageSession, OneGenerationClaimsTheStartAndARefusedPostGivesItBack)
{
    // started marks a claimed session start; startMs holds the time given when the post was
    // accepted and stays 0 until then.
    std::atomic<bool> started { false };
    std::atomic<std::int64_t> startMs { 0 };

    const bool first = claimUsageSessionStart (started);
    EXPECT_TRUE (first);
    // A second claim fails while started is set, so only one generation sends the session start.
    EXPECT_FALSE (claimUsageSessionStart (started));

    // The claimer's post was refused: started is released and startMs stays 0, so a later
    // generation can claim again.
    settleUsageSessionStart (started, startMs, first, false, 1000);
    EXPECT_FALSE (started.load());
    EXPECT_EQ (startMs.load(), 0);

    const bool again = claimUsageSessionStart (started);
    ASSERT_TRUE (again);
    // An accepted post keeps started set and stores the given time, 2000.
    settleUsageSessionStart (started, startMs, again, true, 2000);
    EXPECT_TRUE (started.load());
    EXPECT_EQ (startMs.load(), 2000);

    // A generation without the claim changes nothing, whatever its post did.
    settleUsageSessionStart (started, startMs, false, false, 3000);
    EXPECT_TRUE (started.load());
    EXPECT_EQ (startMs.load(), 2000);
}

std::vector<juce::String> typesOf (const std::vector<TavoTelemetryEvent>& events)
{
    std::vector<juce::String> types;
    for (const auto& event : events)
        types.push_back (event.type);
    return types;
}

TEST (UsageSession, GenerationEventsFollowTheClaimAndTheOutcome)
{
    const auto request = requestFor ("generate_from_scratch");
    // The claimer's request events lead with session_start; without the claim only the request
    // event is sent.
    EXPECT_EQ (typesOf (generationRequestedEvents (request, AiModelTier::Lumo, true)),
               (std::vector<juce::String> { "session_start", "melody_generate_requested" }));
    EXPECT_EQ (typesOf (generationRequestedEvents (request, AiModelTier::Lumo, false)),
               (std::vector<juce::String> { "melody_generate_requested" }));

    const auto completed = generationOutcomeEvent (request, AiModelTier::Lumo, resultWith (true, {}), true);
    ASSERT_TRUE (completed.has_value());
    EXPECT_EQ (completed->type, "melody_generate_completed");
    // The outcome event depends on the last argument: a success with true gives completed, a
    // failure with false gives failed even with a cancellation message, and a failure with true
    // gives no event at all.
    const auto failed = generationOutcomeEvent (request, AiModelTier::Lumo, resultWith (false, utf8 ("请求已取消")), false);
    ASSERT_TRUE (failed.has_value());
    EXPECT_EQ (failed->type, "melody_generate_failed");
    EXPECT_FALSE (generationOutcomeEvent (request, AiModelTier::Lumo, resultWith (false, "x"), true).has_value());
}
} // namespace
} // namespace tavo::melody::test
