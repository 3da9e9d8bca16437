// MIDI file import and export. Targets:
// - the largest file the import accepts (20,000 events with 4,096 notes),
//   imported, repaired and measured: under 100 ms;
// - an 8 MiB file of re-triggered note-ons of one key: refused under 1 s with
//   under 50 MB of peak memory above what the process held before;
// - export of the largest clip (4,096 notes and the rest of 20,000 events in
//   controllers and bends, with 256 articulations): under 50 ms;
// - for comparison, python3-mido reading the largest accepted file, printed as
//   mido's time over ours.
#include "benchmarks/support/BenchmarkTargets.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/midi/MidiFileIO.h"
#include "melody/midi/MidiRepair.h"
#include "midi/MidiFileTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{
using namespace tavo::melody;
namespace smf = tavo::melody::test::smf;

constexpr int maxEvents = 20000;
constexpr int maxNotes = 4096;

// A folder for the benchmark files, removed when the program ends.
struct BenchmarkFolder
{
    BenchmarkFolder() { path.createDirectory(); }
    ~BenchmarkFolder() { path.deleteRecursively(); }

    const juce::File path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("tavo-midi-file-benchmarks-" + juce::Uuid().toString());
};

juce::File benchmarkFolder()
{
    static const BenchmarkFolder folder;
    return folder.path;
}

// 4,096 notes on four channels with controllers in between; with the
// end-of-track event exactly 20,000 events.
smf::Bytes largestAcceptedFile()
{
    smf::Track track;
    auto controllers = maxEvents - 1 - 2 * maxNotes;
    for (int note = 0; note < maxNotes; ++note)
    {
        const auto channel = (std::uint8_t) (note % 4);
        const auto key = (std::uint8_t) (48 + note % 24);
        track.event (60, { (std::uint8_t) (0x90 | channel), key, 100 });
        for (int i = 0; i < 3 && controllers > 0; ++i, --controllers)
            track.event (20, { (std::uint8_t) (0xb0 | channel), 1, (std::uint8_t) ((note + i) % 128) });
        track.event (60, { (std::uint8_t) (0x80 | channel), key, 0 });
    }
    return smf::file ({ track }, 480);
}

// One track of note-ons of one key, running status, filling 8 MiB exactly.
smf::Bytes retriggeredNoteOns()
{
    constexpr std::size_t size = 8 * 1024 * 1024;
    auto bytes = smf::header (1, 1, 480);
    bytes.insert (bytes.end(), { 'M', 'T', 'r', 'k' });
    smf::appendBigEndian (bytes, (std::uint32_t) (size - bytes.size() - 4), 4);
    bytes.insert (bytes.end(), { 0x00, 0x90, 0x3c, 0x64 });
    while (bytes.size() + 3 <= size)
        bytes.insert (bytes.end(), { 0x00, 0x3c, 0x64 });
    bytes.resize (size, 0);
    return bytes;
}

juce::File writtenOnce (const char* name, const smf::Bytes& bytes)
{
    const auto path = benchmarkFolder().getChildFile (name);
    if (! path.existsAsFile())
        smf::writeFile (path, bytes);
    return path;
}

void BM_ImportLargestAcceptedFile (benchmark::State& state)
{
    const auto path = writtenOnce ("largest.mid", largestAcceptedFile());
    if (importMidiClipFile (path).errorMessage.isNotEmpty())
        state.SkipWithError ("the largest file is not accepted");

    bench::runAgainstTarget (state, 100.0, "import of the largest accepted file over 100 ms", [&]
    {
        const auto result = importMidiClipFile (path);
        const auto clip = repairMidiClip (result.midi, MidiRepairOptions { 0, 127, 1, 127, 1 });
        benchmark::DoNotOptimize (analyzeMidiClip (clip));
    });
}

void BM_RefuseRetriggeredNoteOns8MiB (benchmark::State& state)
{
    const auto path = writtenOnce ("retriggered.mid", retriggeredNoteOns());
    if (importMidiClipFile (path).errorMessage.isEmpty())
        state.SkipWithError ("the hostile file was accepted");

    bench::runAgainstTarget (state, 1000.0, "refusing the 8 MiB file took over 1 s",
                             [&] { benchmark::DoNotOptimize (importMidiClipFile (path)); });

    const auto peak = bench::peakExtraResidentBytes ([&] { benchmark::DoNotOptimize (importMidiClipFile (path)); });
    bench::checkLimit (state, "peak_MB", peak < 0 ? -1.0 : (double) peak / 1.0e6, 50.0,
                       "refusing the 8 MiB file: peak memory not measured or over 50 MB");
}

MidiCandidate largestCandidate()
{
    MidiCandidate candidate;
    candidate.title = "Largest clip";
    const auto file = largestAcceptedFile();
    candidate.midi = importMidiClipData (file.data(), file.size()).midi;
    for (int i = 0; i < 256; ++i)
        candidate.articulations.push_back ({ i * 480, 240, "legato", 1 + i % 16 });
    candidate.generation.source = "tavo-ai-gateway";
    candidate.generation.requestFingerprint = "0123456789abcdef";
    candidate.seed = 42;
    return candidate;
}

void BM_ExportLargestClip (benchmark::State& state)
{
    const auto candidate = largestCandidate();
    const auto folder = benchmarkFolder().getChildFile ("export");

    // Each file is removed again (inside the measured time) so that every export writes the same name.
    bool exported = true;
    const auto ms = bench::meanMillisecondsPerIteration (state, [&]
    {
        const auto written = exportMidiCandidateFile (candidate, folder);
        exported = exported && written.existsAsFile();
        written.deleteFile();
    });
    if (! exported)
        state.SkipWithError ("export failed");
    else
        bench::checkTarget (state, ms, 50.0, "export of the largest clip over 50 ms");
    state.counters["events"] = candidate.midi.getNumEvents();
}

// python3-mido's time to read the same file, over ours (read only: no repair).
void BM_ImportAgainstMido (benchmark::State& state)
{
    const auto path = writtenOnce ("largest.mid", largestAcceptedFile());
    const auto oursMs = bench::meanMillisecondsPerIteration (state, [&] { benchmark::DoNotOptimize (importMidiClipFile (path)); });

    const auto script = juce::File (__FILE__).getParentDirectory().getSiblingFile ("tests/midi/tools/time_mido_read.py");
    juce::ChildProcess python;
    if (! python.start (juce::StringArray { "/usr/bin/python3", script.getFullPathName(), path.getFullPathName(), "5" }))
    {
        state.SkipWithError ("python3 could not be started");
        return;
    }
    const auto midoMs = python.readAllProcessOutput().trim().getDoubleValue();
    if (midoMs <= 0.0)
    {
        state.SkipWithError ("python3-mido gave no time");
        return;
    }
    state.counters["ours_ms"] = oursMs;
    state.counters["mido_ms"] = midoMs;
    state.counters["mido_over_ours"] = midoMs / oursMs;
}
} // namespace

BENCHMARK (BM_ImportLargestAcceptedFile)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RefuseRetriggeredNoteOns8MiB)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ExportLargestClip)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportAgainstMido)->Unit (benchmark::kMillisecond)->Iterations (20);
