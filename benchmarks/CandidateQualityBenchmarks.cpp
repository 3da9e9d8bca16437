// The quality check and the ranking of the largest answer the gateway client
// accepts: 8 candidates of 4,096 notes, 8,192 controller changes and 8,192
// pitch bends each, against a source sketch of 64 notes. Target: check and
// ranking together under 50 ms.
#include "benchmarks/support/BenchmarkTargets.h"
#include "melody/midi/CandidateQuality.h"
#include "melody/midi/CandidateRanking.h"
#include "melody/midi/MidiBufferBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{
using namespace tavo::melody;

constexpr int candidateCount = 8;
constexpr int notesPerCandidate = 4096;
constexpr int eventsPerController = 8192;
constexpr int sketchNotes = 64;
constexpr int noteSpacing = 240;    // sixteen notes a 4/4 bar at 960 per quarter
// 4,096 notes at sixteen a bar gives 256 bars, which matches exactly the span the clip's notes
// fill.
constexpr int bars = notesPerCandidate / 16;
constexpr double budgetMs = 50.0;

struct LargestAnswer
{
    MidiCandidateSet set;
    AiCandidateQualityOptions options;
};

juce::MidiBuffer largeClip()
{
    // Reserves 2 × 4,096 + 2 × 8,192 = 24,576 events, exactly the note-on/off pairs, controller
    // changes and pitch bends added below.
    MidiBufferBuilder builder ((size_t) (2 * notesPerCandidate + 2 * eventsPerController));

    for (int i = 0; i < notesPerCandidate; ++i)
    {
        const auto tick = i * noteSpacing;
        // Pitches cycle through 48..71, and velocities run from 60 to 119; for example i = 5 gives
        // pitch 48 + 35 % 24 = 59 and velocity 60 + 65 % 60 = 65.
        const auto pitch = (std::uint8_t) (48 + (i * 7) % 24);
        builder.addShort (tick, 0x90, pitch, (std::uint8_t) (60 + (i * 13) % 60));
        // The note-off comes 200 ticks after the note-on, before the next note starts 240 ticks
        // later, so notes never overlap.
        builder.addShort (tick + 200, 0x80, pitch, 0);
    }

    for (int i = 0; i < eventsPerController; ++i)
    {
        // Controller events come every 120 ticks, twice as dense as the notes, yet they end on the
        // same span: 8,192 × 120 = 4,096 × 240.
        const auto tick = i * noteSpacing / 2;
        builder.addShort (tick, 0xb0, 11, (std::uint8_t) (64 + i % 64));
        // Bends wander between 7,936 and 8,447, and the last one returns to 8,192. The 14-bit
        // value is split into its low seven bits and then its high bits; for example, 8,192 gives
        // data bytes 0x00 and 0x40.
        const auto bend = i + 1 == eventsPerController ? 8192 : 8192 + (i % 512) - 256;
        builder.addShort (tick, 0xe0, (std::uint8_t) (bend & 0x7f), (std::uint8_t) (bend >> 7));
    }

    return builder.build();
}

// Thickening the source: the sketch's notes are the candidates' last 64, so
// the greedy matching scans nearly the whole candidate for each of them.
LargestAnswer makeLargestAnswer()
{
    LargestAnswer answer;
    for (int c = 0; c < candidateCount; ++c)
    {
        MidiCandidate candidate;
        candidate.id = "candidate-" + juce::String (c);
        candidate.role = "lead";
        candidate.midi = largeClip();
        answer.set.candidates.push_back (std::move (candidate));
    }

    auto& options = answer.options;
    options.bars = bars;
    options.operation = "increase_density";
    options.targetRole = "lead";
    // i runs from 4,032 to 4,095, so each source note repeats the pitch, tick, 200-tick length and
    // velocity formula of one of the clip's final 64 notes.
    for (int i = notesPerCandidate - sketchNotes; i < notesPerCandidate; ++i)
    {
        const auto pitch = 48 + (i * 7) % 24;
        options.sourceNotes.push_back ({ pitch, i * noteSpacing, 200, 60 + (i * 13) % 60, 1 });
    }
    options.sourceNoteCount = sketchNotes;
    return answer;
}

void BM_CheckLargestAnswer (benchmark::State& state)
{
    const auto answer = makeLargestAnswer();
    // The fixture must produce no issues; otherwise the timing would measure a failing check
    // rather than the path an accepted answer takes.
    if (! validateAiCandidateSet (answer.set, answer.options).issues.empty())
        state.SkipWithError ("the fixture answer does not pass the check");

    for (auto _ : state)
        benchmark::DoNotOptimize (validateAiCandidateSet (answer.set, answer.options));
}

void BM_RankLargestAnswer (benchmark::State& state)
{
    const auto answer = makeLargestAnswer();

    for (auto _ : state)
        benchmark::DoNotOptimize (rankAiCandidateSetByQuality (answer.set, answer.options));
}

void BM_CheckAndRankLargestAnswer (benchmark::State& state)
{
    const auto answer = makeLargestAnswer();

    // Check and ranking are timed as one step, because the 50 ms budget covers both together.
    bench::runAgainstTarget (state, budgetMs, "check and ranking of the largest answer over the 50 ms budget", [&]
    {
        const auto report = validateAiCandidateSet (answer.set, answer.options);
        benchmark::DoNotOptimize (report);
        benchmark::DoNotOptimize (rankAiCandidateSetByQuality (answer.set, answer.options));
    });
}

BENCHMARK (BM_CheckLargestAnswer)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RankLargestAnswer)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CheckAndRankLargestAnswer)->Unit (benchmark::kMillisecond);
} // namespace
