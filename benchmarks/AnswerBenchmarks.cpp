// Turning gateway answers into checked, ranked clips. Targets:
// - a realistic answer (8 candidates of 256 notes in a chat envelope): under 20 ms;
// - the largest legal answer (8 candidates of 4,096 notes with controller
//   changes, pitch bends and articulations filling the text to just under
//   8 MiB): under 500 ms and under 250 MB of peak memory above what the
//   process held before, reported with its ratio to JUCE's JSON::parse of the
//   same text (the guarded parse builds the same var without JUCE's parser,
//   so the whole handling comes out below that parse alone) and a breakdown
//   by stage;
// - hostile answers (60,000 nested arrays; 300,000 keys in one object or
//   spread over small ones): refused under 100 ms.
#include "benchmarks/support/BenchmarkTargets.h"
#include "gateway/AnswerFixtures.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/gateway/AnswerHandling.h"
#include "melody/gateway/detail/AnswerHandlingDetail.h"
#include "melody/midi/CandidateQuality.h"
#include "melody/midi/CandidateRanking.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace
{
using namespace tavo::melody;
using namespace tavo::melody::test;

juce::var realisticDocument()
{
    std::vector<juce::var> candidates;
    for (int c = 0; c < 8; ++c)
        candidates.push_back (answerCandidate (melodicNotes (256, 55 + c),
                                               { { "id", "cand-" + juce::String (c) }, { "title", "Idea" } }));
    return candidatesDocument (std::move (candidates));
}

juce::var eventList (int count, const std::function<juce::var (int)>& makeEvent)
{
    juce::Array<juce::var> events;
    events.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
        events.add (makeEvent (i));
    return juce::var (std::move (events));
}

// 8 candidates with 4,096 notes each and `eventsPercent` percent of the
// controller-change, pitch-bend and articulation limits.
juce::var largeDocument (int eventsPercent)
{
    const auto ccCount = 8192 * eventsPercent / 100;
    const auto articulationCount = 4096 * eventsPercent / 100;
    std::vector<juce::var> candidates;
    for (int c = 0; c < 8; ++c)
    {
        auto cc = eventList (ccCount, [] (int i) { return jsonObject ({ { "controller", 11 }, { "value", 64 + i % 64 }, { "tick", i * 120 } }); });
        auto bends = eventList (ccCount, [ccCount] (int i) { return jsonObject ({ { "value", i + 1 == ccCount ? 8192 : 8000 + i % 384 }, { "tick", i * 120 } }); });
        auto articulations = eventList (articulationCount, [] (int i) { return jsonObject ({ { "tick", i * 240 }, { "durationTicks", 200 }, { "name", "legato" } }); });
        candidates.push_back (answerCandidate (melodicNotes (4096, 48 + c),
                                               { { "cc", cc }, { "pitchBends", bends }, { "articulations", articulations } }));
    }
    return candidatesDocument (std::move (candidates));
}

// The fullest bare document that stays within 8 MiB.
juce::String largestAnswer()
{
    for (int percent = 100; percent > 0; --percent)
        if (auto text = compactJson (largeDocument (percent)); text.getNumBytesAsUTF8() <= maxGatewayAnswerBytes)
            return text;
    return {};
}

void BM_RealisticAnswer (benchmark::State& state)
{
    const auto answer = compactJson (chatEnvelope (compactJson (realisticDocument())));
    const auto request = leadRequest (16);
    if (! resultFromSuccessfulGatewayResponse (answer, AiModelTier::Vantor, request, 1, false).ok)
        state.SkipWithError ("the realistic answer is not accepted");

    bench::runAgainstTarget (state, 20.0, "realistic answer over the 20 ms budget", [&]
                             { benchmark::DoNotOptimize (resultFromSuccessfulGatewayResponse (answer, AiModelTier::Vantor, request, 1, false)); });
    state.counters["answer_bytes"] = (double) answer.getNumBytesAsUTF8();
}

// The largest answer's handling, held to 500 ms and 250 MB, and reported as a
// ratio to JUCE's own JSON::parse of the same text timed in the same run (a
// figure that does not move with the machine's load as the time does).
void BM_LargestAnswer (benchmark::State& state)
{
    const auto answer = largestAnswer();
    const auto request = leadRequest (256);
    if (answer.isEmpty())
    {
        state.SkipWithError ("no largest answer fixture within 8 MiB");
        return;
    }

    bool accepted = false;
    const auto peakBytes = bench::peakExtraResidentBytes ([&]
        { accepted = resultFromSuccessfulGatewayResponse (answer, AiModelTier::Zentra, request, 1, false).ok; });
    if (! accepted)
    {
        state.SkipWithError ("the largest answer is not accepted");
        return;
    }

    double handlingMs = 0.0, juceParseMs = 0.0;
    for (auto _ : state)
    {
        handlingMs += bench::millisecondsOf ([&]
            { benchmark::DoNotOptimize (resultFromSuccessfulGatewayResponse (answer, AiModelTier::Zentra, request, 1, false)); });
        juceParseMs += bench::millisecondsOf ([&]
            { juce::var parsed; benchmark::DoNotOptimize (juce::JSON::parse (answer, parsed).wasOk()); });
    }

    const auto iterations = (double) std::max<benchmark::IterationCount> (1, state.iterations());
    handlingMs /= iterations;
    juceParseMs /= iterations;

    state.counters["answer_bytes"] = (double) answer.getNumBytesAsUTF8();
    state.counters["juce_parse_ms"] = juceParseMs;
    state.counters["ratio_to_juce_parse"] = handlingMs / juceParseMs;
    state.counters["peak_MB"] = (double) peakBytes / 1.0e6;
    bench::checkTarget (state, handlingMs, 500.0, "largest answer over the 500 ms budget");
    bench::checkLimit (state, "peak_MB", peakBytes < 0 ? -1.0 : (double) peakBytes / 1.0e6, 250.0,
                       "largest answer peak memory not measured or over the 250 MB budget");
}

// Where the largest answer's time goes: the guarded parse, the reading
// (with repair), the check and the ranking, each on its own.
void BM_LargestAnswerStages (benchmark::State& state)
{
    const auto answer = largestAnswer();
    const auto request = leadRequest (256);
    const auto repair = detail::repairOptionsForRequest (request);
    const auto quality = detail::qualityOptionsForRequest (request);
    double juceParseMs = 0.0, parseMs = 0.0, readMs = 0.0, checkMs = 0.0, rankMs = 0.0;

    for (auto _ : state)
    {
        juceParseMs += bench::millisecondsOf ([&]
            { juce::var parsed; benchmark::DoNotOptimize (juce::JSON::parse (answer, parsed).wasOk()); });
        juce::var document;
        parseMs += bench::millisecondsOf ([&] { parseGuardedJson (answer, document); });
        std::optional<MidiCandidateSet> set;
        readMs += bench::millisecondsOf ([&] { set = candidateSetFromParsedAiObject (document, repair); });
        if (! set)
        {
            state.SkipWithError ("the largest answer is not read");
            return;
        }
        checkMs += bench::millisecondsOf ([&] { benchmark::DoNotOptimize (validateAiCandidateSet (*set, quality)); });
        rankMs += bench::millisecondsOf ([&] { benchmark::DoNotOptimize (rankAiCandidateSetByQuality (std::move (*set), quality)); });
    }

    const auto iterations = (double) std::max<benchmark::IterationCount> (1, state.iterations());
    state.counters["juce_parse_ms"] = juceParseMs / iterations;
    state.counters["parse_ms"] = parseMs / iterations;
    state.counters["read_ms"] = readMs / iterations;
    state.counters["check_ms"] = checkMs / iterations;
    state.counters["rank_ms"] = rankMs / iterations;
}

void refuseWithin100Ms (benchmark::State& state, const juce::String& answer)
{
    const auto request = leadRequest (8);
    if (resultFromSuccessfulGatewayResponse (answer, AiModelTier::Lumo, request, 1, false).ok)
        state.SkipWithError ("a hostile answer was accepted");

    bench::runAgainstTarget (state, 100.0, "hostile answer not refused within 100 ms", [&]
                             { benchmark::DoNotOptimize (resultFromSuccessfulGatewayResponse (answer, AiModelTier::Lumo, request, 1, false)); });
}

void BM_HostileNestedArrays (benchmark::State& state)
{
    refuseWithin100Ms (state, nestedArrays (60000));
}

void BM_HostileNestedArraysInContent (benchmark::State& state)
{
    refuseWithin100Ms (state, compactJson (chatEnvelope (nestedArrays (60000))));
}

void BM_HostileWideObject (benchmark::State& state)
{
    refuseWithin100Ms (state, wideObject (300000));
}

// Within the guard's members-per-object limit, but each name new to the parser.
void BM_HostileManyNamesInSmallObjects (benchmark::State& state)
{
    refuseWithin100Ms (state, manyKeys (300000, 4000));
}

BENCHMARK (BM_RealisticAnswer)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LargestAnswer)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_LargestAnswerStages)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_HostileNestedArrays)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HostileNestedArraysInContent)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HostileWideObject)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HostileManyNamesInSmallObjects)->Unit (benchmark::kMillisecond);
} // namespace
