// The workbench editor's drawing costs, each held to its target and shown as
// a ratio to the repaint of an empty component of the same size that only
// fills itself with one colour (the floor any whole repaint pays):
// - first open: constructing the editor and its first whole repaint
//   (target: 150 ms);
// - a whole repaint with a dense stage, a selected clip of 2,048 notes
//   (target: 16 ms, one frame at 60 Hz).
// The editor builds JUCE components: run it with an X display (Xvfb will do).
#include "PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "melody/midi/MidiBufferBuilder.h"
#include "support/BenchmarkTargets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace tavo::melody
{
namespace
{
constexpr double firstOpenTargetMs = 150.0;
constexpr double denseRepaintTargetMs = 16.0;
constexpr int denseNoteCount = 2048;

// A clip of `notes` notes spread over eight bars of 4/4, every pitch of five
// octaves in turn, as a dense generated candidate looks.
MidiCandidate denseCandidate (int notes)
{
    constexpr int ticksPerQuarter = 960;
    const int span = 8 * 4 * ticksPerQuarter;
    const int step = std::max (1, span / notes);
    MidiBufferBuilder builder ((std::size_t) notes * 2);
    for (int i = 0; i < notes; ++i)
    {
        const auto start = i * step;
        const auto pitch = 36 + (i * 7) % 60;
        builder.add (start, juce::MidiMessage::noteOn (1, pitch, (juce::uint8) (60 + i % 60)));
        builder.add (start + step * 3, juce::MidiMessage::noteOff (1, pitch));
    }

    MidiCandidate candidate;
    candidate.id = "dense";
    candidate.title = "Dense";
    candidate.role = "melody";
    candidate.midi = builder.build();
    return candidate;
}

// A processor whose guide is out of the way (no web engine starts), with the
// dense clip selected when asked.
std::unique_ptr<TavoMelodyAudioProcessor> makeProcessor (bool withDenseClip)
{
    auto processor = std::make_unique<TavoMelodyAudioProcessor>();
    TavoMelodyUiState state;
    MidiCandidateSession session;
    const auto revision = processor->getSessionSnapshot (state, session);
    state.onboardingSkipped = true;
    if (withDenseClip)
        session = { { denseCandidate (denseNoteCount) }, 0 };
    processor->setSessionIfRestoreRevisionMatches (state, session, revision);
    return processor;
}

void paintWhole (juce::Component& component, juce::Image& image)
{
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
}

// An empty component: no children, one colour over its whole area.
class FilledComponent final : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xfff4efe4)); }
};

// The mean time of one whole repaint of an empty component of the editor's
// size.
double emptyRepaintMs (int width, int height)
{
    FilledComponent empty;
    empty.setSize (width, height);
    juce::Image image (juce::Image::ARGB, width, height, true);
    constexpr int rounds = 200;
    return bench::millisecondsOf ([&]
    {
        for (int i = 0; i < rounds; ++i)
            paintWhole (empty, image);
    }) / rounds;
}

void BM_EditorFirstOpen (benchmark::State& state)
{
    auto processor = makeProcessor (false);
    double emptyMs = 0.0;
    const auto ms = bench::runAgainstTarget (state, firstOpenTargetMs, "first open of the editor over its budget", [&]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        paintWhole (*editor, image);
        benchmark::DoNotOptimize (image.getPixelAt (1, 1));
        if (emptyMs == 0.0)
            emptyMs = emptyRepaintMs (editor->getWidth(), editor->getHeight());
    });
    state.counters["ratio_to_empty_repaint"] = emptyMs > 0.0 ? ms / emptyMs : 0.0;
}

void BM_EditorRepaintDenseStage (benchmark::State& state)
{
    auto processor = makeProcessor (true);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    paintWhole (*editor, image);   // the first paint builds caches the later ones reuse

    const auto ms = bench::runAgainstTarget (state, denseRepaintTargetMs, "whole repaint with a dense stage over its budget", [&]
    {
        paintWhole (*editor, image);
        benchmark::DoNotOptimize (image.getPixelAt (1, 1));
    });
    const auto emptyMs = emptyRepaintMs (editor->getWidth(), editor->getHeight());
    state.counters["ratio_to_empty_repaint"] = emptyMs > 0.0 ? ms / emptyMs : 0.0;
}

BENCHMARK (BM_EditorFirstOpen)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (BM_EditorRepaintDenseStage)->Unit (benchmark::kMillisecond)->MinTime (1.0);
} // namespace
} // namespace tavo::melody

// Its own main: a temporary HOME (the editor reads and writes per-user files)
// and JUCE's GUI initialised on this thread, the message thread.
int main (int argc, char** argv)
{
    std::setlocale (LC_ALL, "C.UTF-8");
    std::string home = (std::filesystem::temp_directory_path() / "tavo-editor-bench-XXXXXX").string();
    if (::mkdtemp (home.data()) == nullptr)
        return 2;
    ::setenv ("HOME", home.c_str(), 1);

    {
        juce::ScopedJuceInitialiser_GUI gui;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return 0;
}
