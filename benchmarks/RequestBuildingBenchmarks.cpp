// Summarising a source clip and building a request from it, for clips of the
// largest imported size (4,096 note-ons). Target: under 5 ms per clip. The
// summary is bounded whatever the clip holds and one pass reads each event
// once, so a 4,096-note clip of short notes costs about 16 times a 256-note
// one; when all 4,096 notes sound at once, the open-note pool's fresh memory
// adds to that.

#include "workbench/RequestBuilding.h"

#include <benchmark/benchmark.h>

namespace
{
using tavo::melody::MidiCandidate;

void addNoteOn (juce::MidiBuffer& clip, int tick, int pitch)
{
    clip.addEvent (juce::MidiMessage::noteOn (1, pitch, (juce::uint8) 96), tick);
}

void addNoteOff (juce::MidiBuffer& clip, int tick, int pitch)
{
    clip.addEvent (juce::MidiMessage::noteOff (1, pitch), tick);
}

// Short notes one after another.
MidiCandidate sequentialClip (int notes)
{
    MidiCandidate clip;
    clip.id = "bench";
    clip.role = "melody";
    for (int i = 0; i < notes; ++i)
    {
        addNoteOn (clip.midi, i * 240, 36 + i % 60);
        addNoteOff (clip.midi, i * 240 + 200, 36 + i % 60);
    }
    return clip;
}

// Every note opens before any closes, and they close first-in, first-out:
// the pairing has to find the oldest open note each time.
MidiCandidate overlappingClip (int notes)
{
    MidiCandidate clip;
    clip.id = "bench";
    clip.role = "pad";
    for (int i = 0; i < notes; ++i)
        addNoteOn (clip.midi, i, 36 + i % 60);
    for (int i = 0; i < notes; ++i)
        addNoteOff (clip.midi, notes + i, 36 + i % 60);
    return clip;
}

template <MidiCandidate (*makeClip) (int)>
void summarise (benchmark::State& state)
{
    const auto clip = makeClip ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (tavo::melody::summarizeInputClip (clip, 4, 4, 8));
    state.counters["notes"] = (double) state.range (0);
}

void buildVaryRequest (benchmark::State& state)
{
    const auto clip = sequentialClip ((int) state.range (0));
    tavo::melody::GenerationRequestBuildInput input;
    input.operation = "vary";
    input.sourceClip = &clip;
    for (auto _ : state)
        benchmark::DoNotOptimize (tavo::melody::buildGenerationRequest (input));
    state.counters["notes"] = (double) state.range (0);
}
} // namespace

BENCHMARK (summarise<sequentialClip>)->Arg (256)->Arg (4096)->Unit (benchmark::kMicrosecond);
BENCHMARK (summarise<overlappingClip>)->Arg (256)->Arg (4096)->Unit (benchmark::kMicrosecond);
BENCHMARK (buildVaryRequest)->Arg (256)->Arg (4096)->Unit (benchmark::kMicrosecond);
