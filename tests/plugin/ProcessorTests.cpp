// The processor in-process: identity, play-head capture, buses, the session
// accessors with their restore revision, and the change notification.
#include "PluginTestSupport.h"
#include "SavedState.h"

#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <tuple>

namespace juce
{
// JUCE's own message pump (its Linux messaging), used here to deliver pending
// messages without a dispatch loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace tavo::melody::test
{
namespace
{
// A host play head whose answer the test sets; counts the reads.
class ScriptedPlayHead final : public juce::AudioPlayHead
{
public:
    // Counts every read, including ones that carry no position; the counter is mutable because
    // this method is const. With a position, only the fields the test set are filled.
    juce::Optional<PositionInfo> getPosition() const override
    {
        ++reads;
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        if (timeSignature)
            info.setTimeSignature (*timeSignature);
        return info;
    }

    bool hasPosition = true;
    std::optional<double> bpm;
    std::optional<TimeSignature> timeSignature;
    mutable int reads = 0;
};

// Runs one block of a two-channel buffer of the given length with an empty MIDI buffer.
void runBlock (TavoMelodyAudioProcessor& processor, int samples)
{
    juce::AudioBuffer<float> audio (2, samples);
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);
}

// A fresh processor reports 120 bpm in 4/4, revision 0, no candidates and a stored selection of 0.
// Its default ui texts are fixed as one joined string.
TEST (Processor, IdentityAndDefaults)
{
    TavoMelodyAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Tavo Melody");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getHostBpm(), 120.0);
    EXPECT_EQ (processor.getHostTimeSigNumerator(), 4);
    EXPECT_EQ (processor.getHostTimeSigDenominator(), 4);

    const auto session = sessionOf (processor);
    EXPECT_EQ (session.revision, 0u);
    EXPECT_TRUE (session.candidates.candidates.empty());
    EXPECT_EQ (session.candidates.selectedIndex, 0);   // as stored; readers normalise

    const auto& settings = session.uiState;
    const juce::StringArray texts { settings.modelTier, settings.keyRoot, settings.scale, settings.style,
                                    settings.emotion, settings.role, settings.instrument, settings.bars,
                                    settings.density, settings.groove, settings.complexity,
                                    settings.variationAmount, settings.operation, settings.prompt };
    // The trailing separator stands for the empty prompt, the last field joined.
    EXPECT_EQ (texts.joinIntoString ("|"), utf8 ("Lumo|C|小调|R&B|暗黑|贝斯|808|1|稀疏|后拍|标准|中等|从零生成|"));
    EXPECT_EQ (settings.generationSeed, 0);
    EXPECT_EQ (settings.allowedPitchClasses, (std::vector<int> { 0, 2, 3, 5, 7, 8, 10 }));
    EXPECT_FALSE (settings.onboardingFirstSuccessCompleted);
    EXPECT_FALSE (settings.onboardingSkipped);
}

// The interval is the sample rate divided by 15: 44100 gives 2940 and 48000 gives 3200. Fractions
// move to whole samples, so 10 gives 1 and 22.5 gives 2, and 1e300 stops at the largest int. Zero,
// negative, infinite and NaN rates all fall back to 2940, the 44100 value.
TEST (Processor, PlayHeadIntervalFollowsTheSampleRate)
{
    const std::vector<std::pair<double, int>> cases {
        { 44100.0, 2940 }, { 48000.0, 3200 }, { 96000.0, 6400 }, { 10.0, 1 }, { 22.5, 2 }, { 1.0e300, std::numeric_limits<int>::max() },
        { 0.0, 2940 }, { -44100.0, 2940 }, { std::numeric_limits<double>::infinity(), 2940 },
        { std::numeric_limits<double>::quiet_NaN(), 2940 },
    };
    for (const auto& [sampleRate, interval] : cases)
    {
        TavoMelodyAudioProcessor processor;
        processor.prepareToPlay (sampleRate, 512);
        EXPECT_EQ (processor.getPlayHeadPollIntervalSamples(), interval) << sampleRate;
    }
}

// Read counts show when the play head is polled. Before prepareToPlay every block reads. At 48 kHz
// the interval is 3200 samples: block 0 reads, six more blocks bring 3072 samples, too few, and
// the seventh reaches 3584, so reads fall on blocks 0, 7 and 14. Blocks of 4096 samples exceed the
// interval, so each reads.
TEST (Processor, ReadsThePlayHeadAboutFifteenTimesASecond)
{
    TavoMelodyAudioProcessor processor;
    ScriptedPlayHead playHead;
    processor.setPlayHead (&playHead);

    // Before preparation every block reads it.
    for (int block = 0; block < 3; ++block)
        runBlock (processor, 512);
    EXPECT_EQ (playHead.reads, 3);

    // At 48 kHz: 3200 samples between reads, so every seventh 512-sample block.
    processor.prepareToPlay (48000.0, 512);
    playHead.reads = 0;
    std::vector<int> readBlocks;
    for (int block = 0; block < 15; ++block)
    {
        const auto before = playHead.reads;
        runBlock (processor, 512);
        if (playHead.reads != before)
            readBlocks.push_back (block);
    }
    EXPECT_EQ (readBlocks, (std::vector<int> { 0, 7, 14 }));

    // Blocks longer than the interval read on every block.
    processor.prepareToPlay (48000.0, 4096);
    playHead.reads = 0;
    for (int block = 0; block < 4; ++block)
        runBlock (processor, 4096);
    EXPECT_EQ (playHead.reads, 4);
    // The play head is detached before the local ScriptedPlayHead is destroyed.
    processor.setPlayHead (nullptr);
}

// Steps run in order on one processor, each starting from the stored result of the last. Without a
// position nothing changes. Tempos from 20 to 400 and signatures such as 7/8, 32/32 and 1/1 are
// stored. In the steps pairing a tempo below 20, above 400, infinite or NaN with 3/6, 0/4, 33/4 or
// 4/64, both stay at 400 and 7/8. A tempo change of 0.00005 is ignored while one of 0.0002 is
// stored.
TEST (Processor, StoresOnlyValidTempoAndTimeSignature)
{
    using TimeSignature = juce::AudioPlayHead::TimeSignature;
    struct Step
    {
        const char* name;
        bool hasPosition;
        std::optional<double> bpm;
        std::optional<TimeSignature> timeSignature;
        double expectedBpm;
        int expectedNumerator;
        int expectedDenominator;
    };
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // One processor walks through the steps; each starts from the previous result.
    const std::vector<Step> steps {
        { "no position", false, 90.0, TimeSignature { 3, 4 }, 120.0, 4, 4 },
        { "nothing carried", true, std::nullopt, std::nullopt, 120.0, 4, 4 },
        { "lowest tempo, 7/8", true, 20.0, TimeSignature { 7, 8 }, 20.0, 7, 8 },
        { "highest tempo", true, 400.0, std::nullopt, 400.0, 7, 8 },
        { "tempo too low, 3/6", true, 19.9, TimeSignature { 3, 6 }, 400.0, 7, 8 },
        { "tempo too high, 0/4", true, 400.5, TimeSignature { 0, 4 }, 400.0, 7, 8 },
        { "infinite tempo, 33/4", true, inf, TimeSignature { 33, 4 }, 400.0, 7, 8 },
        { "not a number, 4/64", true, nan, TimeSignature { 4, 64 }, 400.0, 7, 8 },
        { "back to 120, 32/32", true, 120.0, TimeSignature { 32, 32 }, 120.0, 32, 32 },
        { "change within the threshold", true, 120.00005, TimeSignature { 1, 1 }, 120.0, 1, 1 },
        { "change beyond the threshold", true, 120.0002, std::nullopt, 120.0002, 1, 1 },
    };

    TavoMelodyAudioProcessor processor;
    ScriptedPlayHead playHead;
    processor.setPlayHead (&playHead);
    for (const auto& step : steps)
    {
        playHead.hasPosition = step.hasPosition;
        playHead.bpm = step.bpm;
        playHead.timeSignature = step.timeSignature;
        runBlock (processor, 64);
        EXPECT_EQ (processor.getHostBpm(), step.expectedBpm) << step.name;
        EXPECT_EQ (processor.getHostTimeSigNumerator(), step.expectedNumerator) << step.name;
        EXPECT_EQ (processor.getHostTimeSigDenominator(), step.expectedDenominator) << step.name;
    }
    processor.setPlayHead (nullptr);

    // Without any play head, twenty blocks leave the defaults of 120 bpm in 4/4.
    TavoMelodyAudioProcessor withoutPlayHead;
    withoutPlayHead.prepareToPlay (44100.0, 512);
    for (int block = 0; block < 20; ++block)
        runBlock (withoutPlayHead, 512);
    EXPECT_EQ (withoutPlayHead.getHostBpm(), 120.0);
    EXPECT_EQ (withoutPlayHead.getHostTimeSigNumerator(), 4);
}

// Output is cleared even when the buffer came in holding 0.5, and the incoming MIDI events pass
// through unchanged.
TEST (Processor, BlockIsSilentAndMidiUntouched)
{
    TavoMelodyAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> audio (2, 256);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 256; ++i)
            audio.setSample (channel, i, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 99), 17);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 3), 200);
    const auto before = eventsOf (midi);

    processor.processBlock (audio, midi);
    EXPECT_EQ (audio.getMagnitude (0, 256), 0.0f);
    EXPECT_TRUE (audio.hasBeenCleared());
    EXPECT_EQ (eventsOf (midi), before);
}

// Accepted are a mono or stereo main output with the main input absent or disabled. A second input
// does not affect the result. A main input with channels, 5.1 output or no output bus are refused.
TEST (Processor, BusesLayouts)
{
    using juce::AudioChannelSet;
    const auto layout = [] (std::vector<AudioChannelSet> inputs, std::vector<AudioChannelSet> outputs)
    {
        juce::AudioProcessor::BusesLayout result;
        for (const auto& set : inputs)
            result.inputBuses.add (set);
        for (const auto& set : outputs)
            result.outputBuses.add (set);
        return result;
    };
    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
    };
    const std::vector<Case> cases {
        { "stereo out", layout ({}, { AudioChannelSet::stereo() }), true },
        { "mono out", layout ({}, { AudioChannelSet::mono() }), true },
        { "disabled main input", layout ({ AudioChannelSet::disabled() }, { AudioChannelSet::stereo() }), true },
        { "a second input is not examined", layout ({ AudioChannelSet::disabled(), AudioChannelSet::stereo() }, { AudioChannelSet::stereo() }), true },
        { "main input with channels", layout ({ AudioChannelSet::mono() }, { AudioChannelSet::stereo() }), false },
        { "5.1 out", layout ({}, { AudioChannelSet::create5point1() }), false },
        { "no output", layout ({}, {}), false },
    };
    TavoMelodyAudioProcessor processor;
    for (const auto& testCase : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (testCase.layout), testCase.supported) << testCase.name;
}

//==============================================================================

MidiCandidate candidateWithId (const juce::String& id)
{
    MidiCandidate candidate;
    candidate.id = id;
    return candidate;
}

// Ids run c0, c1 and so on. The selected index is stored as given, so callers can pass
// out-of-range values.
MidiCandidateSession sessionWithIds (int count, int selectedIndex)
{
    MidiCandidateSession session;
    for (int i = 0; i < count; ++i)
        session.candidates.push_back (candidateWithId ("c" + juce::String (i)));
    session.selectedIndex = selectedIndex;
    return session;
}

// Each triple is count, requested index and stored index. With no candidates the stored index is
// -1. An index outside 0 to count-1 becomes 0, so 3 candidates with 5 or -3 store 0. Valid indices
// are kept.
TEST (ProcessorSession, GuardedWritesNormaliseTheSelection)
{
    const std::vector<std::tuple<int, int, int>> cases { { 0, 0, -1 }, { 0, 4, -1 }, { 3, 5, 0 }, { 3, -3, 0 }, { 3, 2, 2 }, { 3, 0, 0 } };
    for (const auto& [count, index, stored] : cases)
    {
        TavoMelodyAudioProcessor processor;
        // A fresh processor is at restore revision 0, so this guarded write is accepted.
        processor.setSessionIfRestoreRevisionMatches ({}, sessionWithIds (count, index), 0);
        const auto session = sessionOf (processor);
        EXPECT_EQ (session.candidates.candidates.size(), (std::size_t) count);
        EXPECT_EQ (session.candidates.selectedIndex, stored) << count << " candidates, index " << index;
    }
}

// A snapshot at revision 0, then a restore that moves the revision to 1. Guarded writes that carry
// 0 are then dropped and leave the restored state. A write carrying the current revision is
// accepted. setUiState applies without a revision and does not move it.
TEST (ProcessorSession, RestoreBetweenSnapshotAndWriteDropsTheWrite)
{
    TavoMelodyAudioProcessor processor;
    const auto snapshot = sessionOf (processor);

    TavoMelodyUiState restoredSettings;
    restoredSettings.modelTier = "restored";
    restore (processor, writeSavedState (restoredSettings, sessionWithIds (1, 0)));
    ASSERT_EQ (sessionOf (processor).revision, snapshot.revision + 1);

    TavoMelodyUiState stale;
    stale.modelTier = "stale";
    processor.setSessionIfRestoreRevisionMatches (stale, sessionWithIds (3, 1), snapshot.revision);
    processor.setUiStateIfRestoreRevisionMatches (stale, snapshot.revision);
    auto session = sessionOf (processor);
    EXPECT_EQ (session.uiState.modelTier, "restored");
    EXPECT_EQ (session.candidates.candidates.size(), 1u);

    // The current revision is accepted; the unguarded write always is.
    processor.setUiStateIfRestoreRevisionMatches (stale, session.revision);
    EXPECT_EQ (processor.getUiState().modelTier, "stale");
    TavoMelodyUiState direct;
    direct.modelTier = "direct";
    processor.setUiState (direct);
    EXPECT_EQ (processor.getUiState().modelTier, "direct");
    EXPECT_EQ (sessionOf (processor).revision, session.revision);
}

// Skipping can be set and cleared while no first success is recorded. Recording the first success
// clears the skip, after which asking to skip leaves it false. Both calls return the resulting
// flags and leave other ui fields, such as the prompt, as they were.
TEST (ProcessorSession, OnboardingFlagsChangeInPlace)
{
    TavoMelodyAudioProcessor processor;
    TavoMelodyUiState settings;
    settings.prompt = "kept";
    processor.setUiState (settings);

    auto flags = processor.setOnboardingSkippedUnlessCompleted (true);
    EXPECT_TRUE (flags.skipped);
    EXPECT_FALSE (flags.firstSuccessCompleted);
    flags = processor.setOnboardingSkippedUnlessCompleted (false);
    EXPECT_FALSE (flags.skipped);

    processor.setOnboardingSkippedUnlessCompleted (true);
    flags = processor.recordOnboardingFirstSuccess();
    EXPECT_TRUE (flags.firstSuccessCompleted);
    EXPECT_FALSE (flags.skipped);

    // Once the first success is recorded, dismissing changes nothing.
    flags = processor.setOnboardingSkippedUnlessCompleted (true);
    EXPECT_FALSE (flags.skipped);

    const auto stored = processor.getUiState();
    EXPECT_TRUE (stored.onboardingFirstSuccessCompleted);
    EXPECT_FALSE (stored.onboardingSkipped);
    EXPECT_EQ (stored.prompt, "kept");
}

// The writer stores a prompt equal to i % 5 together with that many candidates. Every snapshot
// must show a matching pair, which fails if ui state and candidates were read from two different
// writes.
TEST (ProcessorSession, SnapshotsNeverMixTwoWrites)
{
    TavoMelodyAudioProcessor processor;
    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            TavoMelodyUiState settings;
            settings.prompt = juce::String (i % 5);
            // No restore happens in this test, so revision 0 keeps matching and every write is
            // applied.
            processor.setSessionIfRestoreRevisionMatches (settings, sessionWithIds (i % 5, 0), 0);
        }
    });

    for (int i = 0; i < 2000; ++i)
    {
        const auto session = sessionOf (processor);
        ASSERT_EQ (session.uiState.prompt.getIntValue(), (int) session.candidates.candidates.size());
    }
    stop = true;
    writer.join();
}

//==============================================================================
// Notification of a restore

struct CountingListener final : juce::ChangeListener
{
    // The calls counter is atomic because the callback and the test's checks may run on different
    // threads.
    std::atomic<int> calls { 0 };
    std::uint64_t revisionSeen = 0;
    TavoMelodyAudioProcessor* processor = nullptr;

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        // Records the revision as the listener sees it during the callback, showing whether the
        // restore had already completed.
        revisionSeen = sessionOf (*processor).revision;
        ++calls;
    }
};

// Dispatches at most 100 queued messages and stops as soon as none is pending. The tests can then
// check that a notification was delivered or coalesced.
void deliverPendingMessages()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

class ProcessorNotification : public ::testing::Test
{
protected:
    // Declared first, so JUCE's message machinery exists before the processor and listener are
    // built and outlives them. The thread running the test becomes the message thread.
    juce::ScopedJuceInitialiser_GUI messageThread;
    TavoMelodyAudioProcessor processor;
    CountingListener listener;
    // A saved state built from default settings and an empty session; each restore of it moves the
    // revision by one.
    const juce::MemoryBlock block = writeSavedState ({}, {});

    void SetUp() override
    {
        listener.processor = &processor;
        processor.addChangeListener (&listener);
    }

    void TearDown() override { processor.removeChangeListener (&listener); }
};

// A restore on the message thread notifies before it returns, with the revision already 1. Pumping
// the queue afterwards adds no second call.
TEST_F (ProcessorNotification, OnTheMessageThreadBeforeTheRestoreReturns)
{
    restore (processor, block);
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (listener.revisionSeen, 1u);
    deliverPendingMessages();
    EXPECT_EQ (listener.calls, 1);
}

// Restores on another thread do not call the listener during the restore. The two restores lead to
// one callback once messages are pumped, and it sees revision 2.
TEST_F (ProcessorNotification, FromAnotherThreadLaterAndOnce)
{
    std::thread host ([this]
    {
        restore (processor, block);
        restore (processor, block);
    });
    host.join();
    EXPECT_EQ (listener.calls, 0);
    EXPECT_EQ (sessionOf (processor).revision, 2u);

    deliverPendingMessages();
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (listener.revisionSeen, 2u);
}
} // namespace
} // namespace tavo::melody::test
