#pragma once

#include "workbench/TavoMelodyUiState.h"

#include "melody/midi/MidiCandidate.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

// The plug-in's audio processor. It makes no sound and no MIDI of its own: it
// clears the audio, passes the host's MIDI through untouched and keeps the
// host's tempo and time signature for the workbench.
//
// It also owns what outlives the editor window: the workbench settings, the
// candidate list and the restore revision, all behind one lock that is held
// only to copy or move values. Every successful host restore increases the
// revision and notifies the change listeners (the editor), synchronously on
// the message thread and asynchronously from any other thread.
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

    //==============================================================================
    // The session. Each call is one locked section; none notifies anyone.

    TavoMelodyUiState getUiState() const;

    // Replaces the settings without the revision check.
    void setUiState (TavoMelodyUiState newState);

    // Replaces the settings only while no restore has happened since the
    // caller read `expectedRevision`.
    void setUiStateIfRestoreRevisionMatches (TavoMelodyUiState newState, std::uint64_t expectedRevision);

    // Copies the settings and the candidate list (its selected index as
    // stored) and returns the restore revision they belong to.
    std::uint64_t getSessionSnapshot (TavoMelodyUiState& uiStateOut, tavo::melody::MidiCandidateSession& sessionOut) const;

    // Replaces settings and candidates (the selected index normalised: -1 for
    // an empty list, 0 when out of range) only while the revision matches.
    void setSessionIfRestoreRevisionMatches (TavoMelodyUiState newState, tavo::melody::MidiCandidateSession newSession,
                                             std::uint64_t expectedRevision);

    // The onboarding flags, changed in place so that a host restore landing
    // between a read and a write of the whole settings is never overwritten.
    struct OnboardingFlags
    {
        bool firstSuccessCompleted = false;
        bool skipped = false;
    };

    // A successful export: the first success is recorded and "skipped" cleared.
    OnboardingFlags recordOnboardingFirstSuccess();

    // Leaving (true) or reopening (false) the onboarding page: "skipped" takes
    // the value unless the first success is already recorded.
    OnboardingFlags setOnboardingSkippedUnlessCompleted (bool skipped);

    // Samples between two play-head reads; exposed for tests.
    int getPlayHeadPollIntervalSamples() const noexcept { return playHeadPollIntervalSamples; }

private:
    void pollPlayHead();
    void commitRestoredSession (TavoMelodyUiState restoredState, tavo::melody::MidiCandidateSession restoredSession);
    void notifyRestore();

    std::atomic<double> hostBpm { 120.0 };
    std::atomic<int> hostTimeSigNumerator { 4 };
    std::atomic<int> hostTimeSigDenominator { 4 };
    int playHeadPollIntervalSamples = 1;
    int samplesUntilPlayHeadPoll = 0;

    juce::CriticalSection stateLock;   // guards the next three fields, nothing else
    TavoMelodyUiState uiState;
    tavo::melody::MidiCandidateSession candidateSession { {}, 0 };
    std::uint64_t restoreRevision = 0;

    // Lets the real-time tests hold the state lock while the audio thread runs.
    friend struct TavoMelodyAudioProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavoMelodyAudioProcessor)
};
