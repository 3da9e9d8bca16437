// Loads the built "Tavo Melody.vst3" through JUCE's VST3 hosting, the way a
// DAW does, and checks the plug-in's identity, buses and audio processing.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

namespace
{
const juce::File bundle { TAVO_VST3_BUNDLE_PATH };

class FixedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (96.0);
        info.setTimeSignature (TimeSignature { 7, 8 });
        info.setIsPlaying (true);
        info.setTimeInSamples (0);
        return info;
    }
};

class VST3HostTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;

    juce::OwnedArray<juce::PluginDescription> scan()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        return found;
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        auto found = scan();
        if (found.size() != 1)
            return nullptr;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }
};

TEST_F (VST3HostTest, BundleHoldsExactlyOnePluginWithItsIdentity)
{
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    auto found = scan();
    ASSERT_EQ (found.size(), 1);

    const auto& description = *found[0];
    EXPECT_EQ (description.name, "Tavo Melody");
    EXPECT_EQ (description.manufacturerName, "Tavo Records");
    EXPECT_EQ (description.version, "0.1.0");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.category, "Instrument|Synth");
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_F (VST3HostTest, ClassIdCarriesManufacturerAndPluginCodes)
{
    auto found = scan();
    ASSERT_EQ (found.size(), 1);
    // JUCE's VST3 hosting derives the unique id from the component's class id,
    // whose third and fourth words are the manufacturer and plug-in codes.
    const juce::String identifier = found[0]->createIdentifierString();
    EXPECT_TRUE (identifier.startsWith ("VST3-Tavo Melody-")) << identifier;
}

TEST_F (VST3HostTest, BusesAcceptStereoOrMonoOutputAndNoInput)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_TRUE (instance->producesMidi());
    EXPECT_FALSE (instance->isMidiEffect());

    auto layoutWithOutput = [] (juce::AudioChannelSet set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutWithOutput (juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutWithOutput (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutWithOutput (juce::AudioChannelSet::create5point1())));
}

TEST_F (VST3HostTest, ProcessBlockIsSilentAndPassesMidiThrough)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    FixedPlayHead playHead;
    instance->setPlayHead (&playHead);
    instance->prepareToPlay (48000.0, 512);

    juce::Random random (42);
    for (int block = 0; block < 8; ++block)
    {
        juce::AudioBuffer<float> audio (2, 512);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                audio.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 256);
        midi.addEvent (juce::MidiMessage::noteOn (3, 67, (juce::uint8) 90), 300);

        instance->processBlock (audio, midi);

        EXPECT_EQ (audio.getMagnitude (0, 512), 0.0f) << "block " << block;

        std::vector<std::pair<int, juce::MidiMessage>> events;
        for (const auto metadata : midi)
            events.emplace_back (metadata.samplePosition, metadata.getMessage());
        ASSERT_EQ (events.size(), 3u) << "block " << block;
        EXPECT_TRUE (events[0].second.isNoteOn());
        EXPECT_EQ (events[0].first, 0);
        EXPECT_EQ (events[0].second.getNoteNumber(), 60);
        EXPECT_EQ (events[0].second.getVelocity(), 100);
        EXPECT_TRUE (events[1].second.isNoteOff());
        EXPECT_EQ (events[1].first, 256);
        EXPECT_TRUE (events[2].second.isNoteOn());
        EXPECT_EQ (events[2].first, 300);
        EXPECT_EQ (events[2].second.getChannel(), 3);
        EXPECT_EQ (events[2].second.getNoteNumber(), 67);
        EXPECT_EQ (events[2].second.getVelocity(), 90);
    }

    instance->releaseResources();
    instance->setPlayHead (nullptr);
    instance.reset();
}
} // namespace

int main (int argc, char** argv)
{
    std::setlocale (LC_ALL, "C.UTF-8");
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
