// The clip inferences on imported clips of the largest size accepted
// (4,096 note-ons). Target: each inference under 5 ms per clip.

#include "melody/request/ChordInference.h"
#include "melody/request/KeyScaleInference.h"
#include "melody/request/SourceRoleInference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr int noteCount = 4096;

// Pairs a tick with its message so events can be sorted before they go into the buffer.
struct TimedEvent
{
    int tick;
    juce::MidiMessage message;
};

juce::MidiBuffer toClip (std::vector<TimedEvent> events)
{
    // The stable sort keeps the order of insertion among equal ticks, so the previous beat's
    // note-offs stay ahead of the next beat's note-ons on a shared tick.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.tick < b.tick; });
    juce::MidiBuffer clip;
    // Reserves 12 bytes per event up front so the adds need not grow the buffer as they go.
    clip.ensureSize ((size_t) events.size() * 12);
    for (const auto& event : events)
        clip.addEvent (event.message, event.tick);
    return clip;
}

void addNote (std::vector<TimedEvent>& events, int pitch, int start, int end)
{
    // Every note is on channel 1 with velocity 96.
    events.push_back ({ start, juce::MidiMessage::noteOn (1, pitch, (juce::uint8) 96) });
    events.push_back ({ end, juce::MidiMessage::noteOff (1, pitch) });
}

// A four-bar progression of four-voice chords (a beat each) under a melody of
// eighth notes, repeated up to 4,096 notes.
const juce::MidiBuffer& progressionClip()
{
    static const auto clip = [] {
        const int roots[] = { 48, 45, 41, 43 };
        const int melody[] = { 72, 74, 76, 77, 79, 77, 76, 74 };
        std::vector<TimedEvent> events;
        // Each beat adds six notes, which is 12 events; after 682 beats there are 8,184 events, so
        // beat 682 also runs and brings the total to 8,196.
        for (int beat = 0; events.size() < 2 * (size_t) noteCount; ++beat)
        {
            // The root changes every four beats and repeats after 16.
            const auto root = roots[(beat / 4) % 4];
            const auto start = beat * 960;
            // Four voices over the root, the top one an octave up.
            for (const auto interval : { 0, 4, 7, 12 })
                addNote (events, root + interval, start, start + 960);
            // Two eighth notes per beat; the eight-note line repeats every four beats.
            addNote (events, melody[(2 * beat) % 8], start, start + 480);
            addNote (events, melody[(2 * beat + 1) % 8], start + 480, start + 960);
        }
        // This drops the last four events, which are the two melody notes of beat 682. On and off
        // are pushed in pairs, so no note is left half-cut and exactly 4,096 remain.
        events.resize (2 * (size_t) noteCount);
        return toClip (std::move (events));
    }();
    return clip;
}

// Every note sounds through all 512 windows, which all name one chord: the
// most notes a window can hold, in every window.
const juce::MidiBuffer& denseClip()
{
    static const auto clip = [] {
        std::vector<TimedEvent> events;
        for (int i = 0; i < noteCount; ++i)
            addNote (events, 36 + (i * 7) % 60, i % 480, 512 * 480 + i);
        return toClip (std::move (events));
    }();
    return clip;
}

template <typename Inference>
void runInference (benchmark::State& state, const juce::MidiBuffer& clip, Inference inference)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (inference (clip));
    // The counter is set after the loop and does not affect the timing.
    state.counters["notes"] = noteCount;
}

// Each inference runs on both clips, so a dense case can be compared with the progression case.
void BM_SourceRole_Progression (benchmark::State& state) { runInference (state, progressionClip(), tavo::melody::inferMidiSourceRole); }
void BM_SourceRole_Dense (benchmark::State& state) { runInference (state, denseClip(), tavo::melody::inferMidiSourceRole); }
void BM_KeyScale_Progression (benchmark::State& state) { runInference (state, progressionClip(), tavo::melody::inferKeyScaleFromMidi); }
void BM_KeyScale_Dense (benchmark::State& state) { runInference (state, denseClip(), tavo::melody::inferKeyScaleFromMidi); }
void BM_ChordProgression_Progression (benchmark::State& state) { runInference (state, progressionClip(), tavo::melody::inferChordProgressionFromMidi); }
void BM_ChordProgression_Dense (benchmark::State& state) { runInference (state, denseClip(), tavo::melody::inferChordProgressionFromMidi); }
} // namespace

BENCHMARK (BM_SourceRole_Progression)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SourceRole_Dense)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_KeyScale_Progression)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_KeyScale_Dense)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ChordProgression_Progression)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ChordProgression_Dense)->Unit (benchmark::kMillisecond);
