/*
 * Times MIDI clip work on one large random clip: repair against a target, analysis and replay
 * fingerprinting as throughput, and a plain byte sum over the same storage as the baseline. Each
 * benchmark builds that clip before timing starts, so only the call under test is measured. A
 * separate benchmark times building buffers of growing size and fits how the cost scales with the
 * event count.
 */
#include "benchmarks/support/BenchmarkTargets.h"
#include "melody/midi/MidiBufferBuilder.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/midi/MidiRepair.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

namespace
{
using namespace tavo::melody;

// A clip as big as the largest gateway answer: 4,096 notes (with overlaps
// and duplicates to repair) plus 8,192 controllers and 8,192 pitch bends,
// about 25,000 events over 1,024 bars.
juce::MidiBuffer largeAnswerClip (int notes = 4096, int controllers = 8192, int bends = 8192)
{
    // The fixed seed makes every run build the same clip.
    std::mt19937 random (11);
    // Both bounds are inclusive, so pick (0, 3) yields any of 0, 1, 2 or 3.
    const auto pick = [&random] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    constexpr int clipTicks = 1024 * 4 * 960;

    // Capacity is two events per note plus one per controller and bend: 2 × 4,096 + 8,192 + 8,192
    // = 24,576 with the defaults.
    MidiBufferBuilder builder ((std::size_t) (2 * notes + controllers + bends));
    for (int i = 0; i < notes; ++i)
    {
        const auto channel = (std::uint8_t) pick (0, 3);
        const auto pitch = (std::uint8_t) pick (36, 84);
        // A start can be the last tick, and its note-off comes up to 1,920 ticks later, so events
        // may lie past clipTicks; a length of 0 puts the note-off on the note-on's tick.
        const int start = pick (0, clipTicks);
        // Velocity starts at 1, so no note-on carries velocity 0.
        builder.addShort (start, (std::uint8_t) (0x90 | channel), pitch, (std::uint8_t) pick (1, 127));
        builder.addShort (start + pick (0, 1920), (std::uint8_t) (0x80 | channel), pitch, 0);
    }
    constexpr std::uint8_t numbers[] { 1, 7, 11, 64, 74, 10 };
    for (int i = 0; i < controllers; ++i)
        builder.addShort (pick (0, clipTicks), (std::uint8_t) (0xb0 | pick (0, 3)), numbers[pick (0, 5)], (std::uint8_t) pick (0, 127));
    for (int i = 0; i < bends; ++i)
        builder.addShort (pick (0, clipTicks), (std::uint8_t) (0xe0 | pick (0, 3)), (std::uint8_t) pick (0, 127), (std::uint8_t) pick (0, 127));
    return builder.build();
}

void BM_RepairLargeClip (benchmark::State& state)
{
    const auto clip = largeAnswerClip();
    const MidiRepairOptions options { 36, 84, 20, 120, 60 };
    state.counters["events"] = clip.getNumEvents();
    // Only the repair runs inside the helper; handing its result to DoNotOptimize keeps the
    // compiler from dropping the call.
    bench::runAgainstTarget (state, 10.0, "slower than the target", [&] { benchmark::DoNotOptimize (repairMidiClip (clip, options)); });
}
BENCHMARK (BM_RepairLargeClip)->Unit (benchmark::kMillisecond);

void BM_AnalyzeLargeClip (benchmark::State& state)
{
    const auto clip = largeAnswerClip();
    for (auto _ : state)
        benchmark::DoNotOptimize (analyzeMidiClip (clip));
    // Bytes are counted against the raw storage size, so the throughput compares directly with
    // BM_ReadLargeClipStorage.
    state.SetBytesProcessed ((int64_t) state.iterations() * clip.data.size());
}
BENCHMARK (BM_AnalyzeLargeClip)->Unit (benchmark::kMicrosecond);

void BM_FingerprintLargeClip (benchmark::State& state)
{
    const auto clip = largeAnswerClip();
    for (auto _ : state)
        benchmark::DoNotOptimize (midiReplayFingerprint (clip));
    state.SetBytesProcessed ((int64_t) state.iterations() * clip.data.size());
}
BENCHMARK (BM_FingerprintLargeClip)->Unit (benchmark::kMicrosecond);

// What reading the clip's storage once costs: the yardstick for the two
// above.
void BM_ReadLargeClipStorage (benchmark::State& state)
{
    const auto clip = largeAnswerClip();
    for (auto _ : state)
    {
        std::uint64_t sum = 0;
        for (const auto byte : clip.data)
            sum += byte;
        // Without this the summing loop could be removed as dead code.
        benchmark::DoNotOptimize (sum);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * clip.data.size());
}
BENCHMARK (BM_ReadLargeClipStorage)->Unit (benchmark::kMicrosecond);

// Building grows linearly with the number of events, in whatever order they
// come.
void BM_BuildClipBuffer (benchmark::State& state)
{
    const auto count = (int) state.range (0);
    // The ticks are drawn once, outside the timed loop, and stay unsorted, so each iteration
    // builds the same out-of-order input.
    std::mt19937 random (3);
    std::vector<int> ticks ((std::size_t) count);
    for (auto& tick : ticks)
        tick = std::uniform_int_distribution<int> (0, 1 << 24) (random);

    for (auto _ : state)
    {
        // A fresh builder each iteration, sized to the exact event count.
        MidiBufferBuilder builder ((std::size_t) count);
        for (const auto tick : ticks)
            builder.addShort (tick, 0x90, 60, 100);
        benchmark::DoNotOptimize (builder.build());
    }
    // Lets Complexity () fit a curve to the times across the 5,000 to 80,000 arguments.
    state.SetComplexityN (count);
}
BENCHMARK (BM_BuildClipBuffer)->RangeMultiplier (4)->Range (5000, 80000)->Complexity()->Unit (benchmark::kMicrosecond);
} // namespace
