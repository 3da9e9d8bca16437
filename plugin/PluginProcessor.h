#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

// The plug-in's audio processor. It makes no sound and no MIDI of its own: it
// clears the audio, passes the host's MIDI through untouched and keeps the
// host's tempo and time signature for the workbench.
class TavoMelodyAudioProcessor : public juce::AudioProcessor,
                                 public juce::ChangeBroadcaster
{
public:
    TavoMelodyAudioProcessor();
    ~TavoMelodyAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getHostBpm() const noexcept;
    int getHostTimeSigNumerator() const noexcept;
    int getHostTimeSigDenominator() const noexcept;

    // Samples between two play-head reads; exposed for tests.
    int getPlayHeadPollIntervalSamples() const noexcept { return playHeadPollIntervalSamples; }

private:
    void pollPlayHead();

    std::atomic<double> hostBpm { 120.0 };
    std::atomic<int> hostTimeSigNumerator { 4 };
    std::atomic<int> hostTimeSigDenominator { 4 };
    int playHeadPollIntervalSamples = 1;
    int samplesUntilPlayHeadPoll = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavoMelodyAudioProcessor)
};
