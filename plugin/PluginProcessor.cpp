#include "PluginProcessor.h"

#include <cmath>

namespace
{
constexpr double minimumHostBpm = 20.0;
constexpr double maximumHostBpm = 400.0;
constexpr double hostBpmChangeThreshold = 0.0001;
constexpr int maximumTimeSigPart = 32;
constexpr double playHeadReadsPerSecond = 15.0;
constexpr int fallbackPollIntervalSamples = 2940; // 44.1 kHz / 15

bool isPowerOfTwo (int value) noexcept
{
    return value > 0 && (value & (value - 1)) == 0;
}

bool isValidTimeSignature (int numerator, int denominator) noexcept
{
    return numerator >= 1 && numerator <= maximumTimeSigPart
        && denominator >= 1 && denominator <= maximumTimeSigPart
        && isPowerOfTwo (denominator);
}

template <typename T>
void storeIfChanged (std::atomic<T>& field, T value) noexcept
{
    if (field.load (std::memory_order_relaxed) != value)
        field.store (value, std::memory_order_relaxed);
}
} // namespace

TavoMelodyAudioProcessor::TavoMelodyAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

TavoMelodyAudioProcessor::~TavoMelodyAudioProcessor() = default;

const juce::String TavoMelodyAudioProcessor::getName() const { return "Tavo Melody"; }

void TavoMelodyAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const bool usable = sampleRate > 0.0 && std::isfinite (sampleRate);
    playHeadPollIntervalSamples = usable
        ? juce::jmax (1, (int) std::lround (sampleRate / playHeadReadsPerSecond))
        : fallbackPollIntervalSamples;
    samplesUntilPlayHeadPoll = 0;
}

void TavoMelodyAudioProcessor::releaseResources() {}

void TavoMelodyAudioProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (! audio.hasBeenCleared())
        audio.clear();

    if (samplesUntilPlayHeadPoll <= 0)
    {
        pollPlayHead();
        samplesUntilPlayHeadPoll = playHeadPollIntervalSamples;
    }

    samplesUntilPlayHeadPoll -= audio.getNumSamples();
}

void TavoMelodyAudioProcessor::pollPlayHead()
{
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return;

    if (const auto bpm = position->getBpm())
    {
        const double value = *bpm;
        if (std::isfinite (value) && value >= minimumHostBpm && value <= maximumHostBpm
            && std::abs (value - hostBpm.load (std::memory_order_relaxed)) > hostBpmChangeThreshold)
            hostBpm.store (value, std::memory_order_relaxed);
    }

    if (const auto timeSig = position->getTimeSignature())
    {
        if (isValidTimeSignature (timeSig->numerator, timeSig->denominator))
        {
            storeIfChanged (hostTimeSigNumerator, timeSig->numerator);
            storeIfChanged (hostTimeSigDenominator, timeSig->denominator);
        }
    }
}

double TavoMelodyAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TavoMelodyAudioProcessor::acceptsMidi() const { return true; }
bool TavoMelodyAudioProcessor::producesMidi() const { return true; }
bool TavoMelodyAudioProcessor::isMidiEffect() const { return false; }

// The workbench editor is not part of this build yet.
juce::AudioProcessorEditor* TavoMelodyAudioProcessor::createEditor() { return nullptr; }
bool TavoMelodyAudioProcessor::hasEditor() const { return false; }

int TavoMelodyAudioProcessor::getNumPrograms() { return 1; }
int TavoMelodyAudioProcessor::getCurrentProgram() { return 0; }
void TavoMelodyAudioProcessor::setCurrentProgram (int) {}
const juce::String TavoMelodyAudioProcessor::getProgramName (int) { return {}; }
void TavoMelodyAudioProcessor::changeProgramName (int, const juce::String&) {}

void TavoMelodyAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void TavoMelodyAudioProcessor::setStateInformation (const void*, int) {}

bool TavoMelodyAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.inputBuses.isEmpty() && ! layouts.getMainInputChannelSet().isDisabled())
        return false;

    const auto mainOutput = layouts.getMainOutputChannelSet();
    return mainOutput == juce::AudioChannelSet::mono() || mainOutput == juce::AudioChannelSet::stereo();
}

double TavoMelodyAudioProcessor::getHostBpm() const noexcept { return hostBpm.load (std::memory_order_relaxed); }
int TavoMelodyAudioProcessor::getHostTimeSigNumerator() const noexcept { return hostTimeSigNumerator.load (std::memory_order_relaxed); }
int TavoMelodyAudioProcessor::getHostTimeSigDenominator() const noexcept { return hostTimeSigDenominator.load (std::memory_order_relaxed); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavoMelodyAudioProcessor();
}
