// The processor's costs:
// - processBlock on a 512-sample stereo block against a plain clear of the
//   same buffer, printed as a ratio (target: at most 3 times the clear);
// - saving and restoring the largest session the workbench makes (target:
//   500 ms each);
// - refusing hostile blocks: a 480 KB payload of re-triggered notes (which
//   JUCE's MIDI reader alone needs seconds for), an 8 MiB payload of them, and
//   16 MiB of nested XML (targets: 50, 500 and 100 ms).
#include "PluginProcessor.h"
#include "SavedState.h"
#include "plugin/LargestSession.h"
#include "plugin/StateEnvelope.h"
#include "support/BenchmarkTargets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace tavo::melody
{
namespace
{
// Reports only a tempo and a time signature; every other PositionInfo field keeps its default.
class SteadyPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (124.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        return info;
    }
};

void BM_ProcessBlockAgainstClear (benchmark::State& state)
{
    constexpr int blockSize = 512;
    constexpr int blocksPerRound = 2000;

    TavoMelodyAudioProcessor processor;
    SteadyPlayHead playHead;
    // playHead is destroyed before processor, so the pointer is cleared again after the loop to
    // keep the processor from holding a dangling pointer.
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    // The same one-note buffer is passed to every processBlock call.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    // Asking for write pointers marks the buffer as holding sound, as a
    // host's buffer does, so both sides really clear it.
    const auto markWritten = [&audio]
    {
        benchmark::DoNotOptimize (audio.getWritePointer (0));
        benchmark::DoNotOptimize (audio.getWritePointer (1));
    };

    using Clock = std::chrono::steady_clock;
    // Both sides accumulate inside the same iterations, so they run under the same machine
    // conditions.
    Clock::duration processing {}, clearing {};
    for (auto _ : state)
    {
        auto start = Clock::now();
        // Two thousand blocks per clock reading keep the cost of reading the clock small next to
        // the work.
        for (int i = 0; i < blocksPerRound; ++i)
        {
            markWritten();
            processor.processBlock (audio, midi);
        }
        processing += Clock::now() - start;

        start = Clock::now();
        for (int i = 0; i < blocksPerRound; ++i)
        {
            markWritten();
            audio.clear();
            // Keeps the clear from being optimised away, since nothing reads the buffer
            // afterwards.
            benchmark::ClobberMemory();
        }
        clearing += Clock::now() - start;
    }
    processor.setPlayHead (nullptr);

    const auto blocks = (double) state.iterations() * blocksPerRound;
    // Average per block: for example, 1 s of processing over 10 iterations of 2,000 blocks gives
    // 50,000 ns.
    const auto processNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (processing).count() / blocks;
    const auto clearNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (clearing).count() / blocks;
    state.counters["process_ns"] = processNs;
    state.counters["clear_ns"] = clearNs;
    state.counters["ratio"] = processNs / clearNs;
    // For example, a clear of 200 ns and a process of 700 ns give a ratio of 3.5, which fails
    // against the limit of 3.
    if (processNs > 3.0 * clearNs)
        bench::failWithFigure (state, "processBlock took over 3 times a plain clear", processNs / clearNs, 3.0, "times");
}
BENCHMARK (BM_ProcessBlockAgainstClear);

//==============================================================================

juce::MemoryBlock largestSessionBlock()
{
    return writeSavedState ({}, test::largestGeneratedSession());
}

void BM_SaveLargestSession (benchmark::State& state)
{
    TavoMelodyAudioProcessor processor;
    processor.setSessionIfRestoreRevisionMatches ({}, test::largestGeneratedSession(), 0);
    juce::MemoryBlock block;
    bench::runAgainstTarget (state, 500.0, "saving the largest session took over 500 ms",
                             [&] { processor.getStateInformation (block); });
    // The size of the last block saved.
    state.counters["MB"] = (double) block.getSize() / 1.0e6;
}
BENCHMARK (BM_SaveLargestSession)->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_RestoreLargestSession (benchmark::State& state)
{
    const auto block = largestSessionBlock();
    TavoMelodyAudioProcessor processor;
    bench::runAgainstTarget (state, 500.0, "restoring the largest session took over 500 ms",
                             [&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });
    TavoMelodyUiState settings;
    MidiCandidateSession session;
    // Checked after timing: a revision of 0 or any count other than 8 candidates means the restore
    // did not take.
    if (processor.getSessionSnapshot (settings, session) == 0 || session.candidates.size() != 8)
        state.SkipWithError ("the largest session was not restored");
}
BENCHMARK (BM_RestoreLargestSession)->Unit (benchmark::kMillisecond)->Iterations (5);

//==============================================================================

// A one-track file of `count` note-ons of one key (each 3 bytes with a zero
// delta), the case JUCE's reader matches in quadratic time.
std::string retriggeredNoteOns (std::size_t count)
{
    std::string track;
    track.reserve (count * 3 + 8);
    // Only the first event carries its status byte; each later one is 3 bytes, so the track is 3 ×
    // count + 5 bytes, which is 480,005 for 160,000 notes.
    track += std::string ("\x00\x90\x3c\x64", 4);
    for (std::size_t i = 1; i < count; ++i)
        track += std::string ("\x00\x3c\x64", 3);   // running status
    track += std::string ("\x00\xff\x2f\x00", 4);

    // 18 bytes: the 14-byte file header followed by the track tag, with the track length appended
    // next.
    std::string file ("MThd\x00\x00\x00\x06\x00\x01\x00\x01\x03\xc0MTrk", 18);
    // Writes the track length as four big-endian bytes.
    for (int shift = 24; shift >= 0; shift -= 8)
        file += (char) ((track.size() >> shift) & 0xff);
    return file + track;
}

juce::MemoryBlock blockWithPayload (const std::string& midiFile)
{
    const auto base64 = juce::Base64::toBase64 (midiFile.data(), midiFile.size()).toStdString();
    // modelTier="X" marks the payload: if the restore accepts the block, the UI state's model tier
    // becomes "X".
    return test::stateEnvelope ("<TavoMelodyState modelTier=\"X\"><MidiCandidateSet><MidiCandidate id=\"hostile\" midiBase64=\""
                     + base64 + "\"/></MidiCandidateSet></TavoMelodyState>");
}

void refuse (benchmark::State& state, const juce::MemoryBlock& block, double targetMs, const char* overTarget)
{
    TavoMelodyAudioProcessor processor;
    bench::runAgainstTarget (state, targetMs, overTarget,
                             [&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });
    // The model tier is the only way this checks for acceptance.
    if (processor.getUiState().modelTier == "X")
        state.SkipWithError ("the hostile block was accepted");
    state.counters["MB"] = (double) block.getSize() / 1.0e6;
}

void BM_RefuseRetriggeredNotes480KB (benchmark::State& state)
{
    refuse (state, blockWithPayload (retriggeredNoteOns (160000)), 50.0, "refusing the 480 KB payload took over 50 ms");
}
BENCHMARK (BM_RefuseRetriggeredNotes480KB)->Unit (benchmark::kMillisecond);

void BM_RefuseRetriggeredNotes8MiB (benchmark::State& state)
{
    // (8,388,608 − 30) / 3 gives 2,796,192 notes; with the 22 bytes of header and length this
    // makes an 8,388,603-byte file, 5 bytes under 8 MiB, before base64 enlarges it.
    refuse (state, blockWithPayload (retriggeredNoteOns ((8u * 1024 * 1024 - 30) / 3)), 500.0,
            "refusing the 8 MiB payload took over 500 ms");
}
BENCHMARK (BM_RefuseRetriggeredNotes8MiB)->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_RefuseDeepXml16MiB (benchmark::State& state)
{
    std::string xml = "<TavoMelodyState modelTier=\"X\">";
    // The tags are never closed: starting from 31 characters, about 5.6 million nested <a>
    // elements fill the string to just under 16 MiB.
    while (xml.size() < 16u * 1024 * 1024 - 64)
        xml += "<a>";
    refuse (state, test::stateEnvelope (xml), 100.0, "refusing 16 MiB of nested XML took over 100 ms");
}
BENCHMARK (BM_RefuseDeepXml16MiB)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
} // namespace tavo::melody
