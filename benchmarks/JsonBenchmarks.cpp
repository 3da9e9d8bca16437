/*
 * Benchmarks the JSON input guard and the JSON text writer on generated documents. Hostile texts
 * (60,000 unclosed brackets, one object of 300,000 members) must be refused by parseGuardedJson,
 * and the slowest refusal is held to 100 ms. For an answer-sized document, the guard's scan alone
 * and its full parse are each timed in the same loop as JUCE's JSON::parse of the same text, so
 * the verdict rests on a ratio rather than on absolute time. Two more runs measure a parse of text
 * packed with objects at the member bound, and writing the document in both spacings.
 */
#include "benchmarks/support/BenchmarkTargets.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace
{
using namespace tavo::melody;
using Clock = std::chrono::steady_clock;

// Elapsed time as a fraction of milliseconds on the steady clock, so a wall-clock change during a
// run cannot skew the figure.
double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Compact object whose members are named m0, m1, … with their index as the value: a count of 2
// gives {"m0":0,"m1":1}, and a count of 0 gives {}.
std::string objectWithMembers (int count)
{
    std::string text = "{";

    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "\"m" : ",\"m") + std::to_string (i) + "\":" + std::to_string (i);

    return text + "}";
}

// About the size of a full gateway answer: eight candidates of 1,500 notes.
juce::var typicalCandidates()
{
    juce::Array<juce::var> candidates;

    for (int c = 0; c < 8; ++c)
    {
        juce::Array<juce::var> notes;

        for (int n = 0; n < 1500; ++n)
        {
            // The raw DynamicObject is handed to a juce::var, which reference-counts it from then
            // on, so it is not deleted here.
            auto* note = new juce::DynamicObject();
            note->setProperty ("pitch", 48 + (n * 7 + c) % 36);
            note->setProperty ("velocity", 60 + n % 60);
            note->setProperty ("startTick", n * 240);
            note->setProperty ("lengthTicks", 240);
            note->setProperty ("channel", 1);
            notes.add (juce::var (note));
        }

        auto* candidate = new juce::DynamicObject();
        candidate->setProperty ("id", "candidate-" + juce::String (c));
        // A non-ASCII title, so the written and parsed text carries multi-byte UTF-8 and not only
        // ASCII.
        candidate->setProperty ("title", juce::String::fromUTF8 ("\xe5\xa4\x9c\xe6\x9b\xb2 [variant]"));
        candidate->setProperty ("role", "melody");
        candidate->setProperty ("notes", notes);
        candidates.add (juce::var (candidate));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("candidates", candidates);
    return juce::var (root);
}

// Target: hostile text is refused in well under 100 ms.
void refuseWithinTarget (benchmark::State& state, const juce::String& text)
{
    // Keeps the maximum rather than a sum, because the target is on the slowest single refusal.
    double worstMs = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        juce::var result;
        const auto accepted = parseGuardedJson (text, result);
        worstMs = std::max (worstMs, millisecondsSince (start));

        // Any accepted hostile text ends the run at once, so no time is checked for text that got
        // through.
        if (accepted)
        {
            state.SkipWithError ("hostile text was accepted");
            return;
        }
    }

    // Held to the target: the slowest refusal, not the mean.
    bench::checkTarget (state, worstMs, 100.0, "refusal took 100 ms or more");
}

void BM_RefuseSixtyThousandNestedArrays (benchmark::State& state)
{
    // Only opening brackets, never closed.
    refuseWithinTarget (state, juce::String (std::string (60000, '[')));
}
BENCHMARK (BM_RefuseSixtyThousandNestedArrays)->Unit (benchmark::kMillisecond);

void BM_RefuseThreeHundredThousandKeys (benchmark::State& state)
{
    refuseWithinTarget (state, juce::String (objectWithMembers (300000)));
}
BENCHMARK (BM_RefuseThreeHundredThousandKeys)->Unit (benchmark::kMillisecond);

// The guard's check alone (no value built) must cost little next to JUCE's
// parse of an ordinary answer: target below a quarter of the parse time.
void BM_ScanShareOfParsingAnAnswer (benchmark::State& state)
{
    // Compact spacing, so the text holds no whitespace and each byte is a token byte.
    const auto text = toJsonText (typicalCandidates(), { JsonSpacing::none });
    double scanMs = 0.0, parseMs = 0.0;

    for (auto _ : state)
    {
        auto start = Clock::now();
        benchmark::DoNotOptimize (jsonTextWithinLimits (text));
        scanMs += millisecondsSince (start);

        start = Clock::now();
        juce::var parsed;
        benchmark::DoNotOptimize (juce::JSON::parse (text, parsed).wasOk());
        parseMs += millisecondsSince (start);
    }

    // Both totals cover the same iterations, so their quotient is the per-iteration share; for
    // example, 2 ms of scanning against 10 ms of parsing gives 0.2, which passes.
    const auto share = scanMs / parseMs;
    state.counters["scan_share"] = share;
    // Reports throughput over the whole text for every iteration.
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (text.getNumBytesAsUTF8()));

    if (share >= 0.25)
        bench::failWithFigure (state, "guard check costs a quarter of the parse or more", share, 0.25, "of the parse");
}
BENCHMARK (BM_ScanShareOfParsingAnAnswer)->Unit (benchmark::kMillisecond);

// The guarded parse builds the very var JUCE's parser would, without JUCE's
// parser: target no slower than JUCE's parse of the same answer in the same
// run.
void BM_GuardedParseAgainstJuceParse (benchmark::State& state)
{
    const auto text = toJsonText (typicalCandidates(), { JsonSpacing::none });
    double guardedMs = 0.0, parseMs = 0.0;

    for (auto _ : state)
    {
        auto start = Clock::now();
        // Uses the overload that returns its result; the other benchmarks pass an out-parameter
        // var instead.
        benchmark::DoNotOptimize (parseGuardedJson (text));
        guardedMs += millisecondsSince (start);

        start = Clock::now();
        juce::var parsed;
        benchmark::DoNotOptimize (juce::JSON::parse (text, parsed).wasOk());
        parseMs += millisecondsSince (start);
    }

    // A ratio of 1.0 still passes: the guarded parse fails only when it is strictly slower than
    // JUCE's.
    const auto ratio = guardedMs / parseMs;
    state.counters["ratio_to_juce_parse"] = ratio;
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (text.getNumBytesAsUTF8()));

    if (ratio > 1.0)
        bench::failWithFigure (state, "guarded parse slower than JUCE's parse", ratio, 1.0, "of the parse");
}
BENCHMARK (BM_GuardedParseAgainstJuceParse)->Unit (benchmark::kMillisecond);

void BM_ScanAnswer (benchmark::State& state)
{
    // Uses the UTF-8 byte form rather than a juce::String, so here the scan runs on raw bytes.
    const auto text = toJsonUtf8 (typicalCandidates(), { JsonSpacing::none });

    for (auto _ : state)
        benchmark::DoNotOptimize (jsonTextWithinLimits (text));

    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (text.size()));
}
BENCHMARK (BM_ScanAnswer)->Unit (benchmark::kMillisecond);

// Worst case the default member bound still admits: an answer-sized (8 MiB)
// text made only of objects at the bound. Shows what the bound costs.
void BM_ParseObjectsAtTheMemberBound (benchmark::State& state)
{
    // Each object holds exactly the default member limit, so each one on its own is within the
    // guard's limits.
    const auto object = objectWithMembers (JsonInputLimits{}.maxMembersPerObject);
    std::string text = "[" + object;

    // Appends while the comma, the object and the closing bracket (the +2) still keep the text
    // below 8 MiB.
    while (text.size() + object.size() + 2 < 8u * 1024u * 1024u)
        text += "," + object;

    text += "]";
    const juce::String document (text);

    for (auto _ : state)
    {
        juce::var result;
        benchmark::DoNotOptimize (parseGuardedJson (document, result));
    }

    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (text.size()));
}
// Only two iterations, because each one parses close to 8 MiB.
BENCHMARK (BM_ParseObjectsAtTheMemberBound)->Unit (benchmark::kMillisecond)->Iterations (2);

void BM_WriteAnswerSizedDocument (benchmark::State& state)
{
    const auto document = typicalCandidates();
    size_t bytes = 0;

    for (auto _ : state)
    {
        // The range argument carries a JsonSpacing value cast to int by the Arg calls below, so
        // one function covers both none and multiLine.
        const auto text = toJsonUtf8 (document, { static_cast<JsonSpacing> (state.range (0)) });
        bytes += text.size();
        benchmark::DoNotOptimize (text.data());
    }

    state.SetBytesProcessed (static_cast<int64_t> (bytes));
}
BENCHMARK (BM_WriteAnswerSizedDocument)
    ->Arg (static_cast<int> (JsonSpacing::none))
    ->Arg (static_cast<int> (JsonSpacing::multiLine))
    ->Unit (benchmark::kMillisecond);
} // namespace
