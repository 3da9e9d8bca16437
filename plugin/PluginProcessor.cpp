/*
 * Implements the processor: each audio block is cleared, and the host play head is sampled about
 * fifteen times per second of audio to refresh the tempo and time-signature atomics that the
 * workbench reads. The session (settings, candidate list, restore revision) lives behind
 * stateLock, and every accessor only copies or swaps values under it. A host restore runs
 * setStateInformation, then readSavedStateTree, restoreSavedSession and commitRestoredSession,
 * which swaps in the new values, increments the revision and notifies listeners. Writers that took
 * a snapshot earlier pass its revision, so their write is dropped if a restore landed in between.
 */
#include "PluginProcessor.h"
#include "SavedState.h"
#include "editor/PluginEditor.h"

#include "melody/telemetry/TavoStructuredLog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
// A host tempo outside 20 to 400 BPM is ignored, and the last accepted value is kept.
constexpr double minimumHostBpm = 20.0;
constexpr double maximumHostBpm = 400.0;
// A reading within 0.0001 BPM of the stored tempo leaves the atomic untouched.
constexpr double hostBpmChangeThreshold = 0.0001;
constexpr int maximumTimeSigPart = 32;
constexpr double playHeadReadsPerSecond = 15.0;
// Used when prepareToPlay receives a zero, negative or non-finite rate: 44100 / 15 = 2940.
constexpr int fallbackPollIntervalSamples = 2940; // 44.1 kHz / 15

// A power of two has exactly one bit set, so clearing its lowest bit gives zero. For example 8 & 7
// = 0, but 6 & 5 = 4.
bool isPowerOfTwo (int value) noexcept
{
    return value > 0 && (value & (value - 1)) == 0;
}

// Accepts 7/8 or 32/32, but refuses 3/6 (6 is not a power of two), 33/4 and 0/4.
bool isValidTimeSignature (int numerator, int denominator) noexcept
{
    return numerator >= 1 && numerator <= maximumTimeSigPart
        && denominator >= 1 && denominator <= maximumTimeSigPart
        && isPowerOfTwo (denominator);
}

// Loads first and stores only on a difference, so an unchanged value costs no atomic write.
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
    // The interval is the rate divided by 15, rounded and capped at INT_MAX, and at least 1. For
    // example 48000 Hz gives 3200 samples and 44100 Hz gives 2940.
    const bool usable = sampleRate > 0.0 && std::isfinite (sampleRate);
    const auto samples = std::min (sampleRate / playHeadReadsPerSecond, (double) std::numeric_limits<int>::max());
    playHeadPollIntervalSamples = usable ? juce::jmax (1, (int) std::lround (samples)) : fallbackPollIntervalSamples;
    // Zero makes the first block after preparation read the play head at once.
    samplesUntilPlayHeadPoll = 0;
}

void TavoMelodyAudioProcessor::releaseResources() {}

void TavoMelodyAudioProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // The processor never produces audio, so every block leaves silent. A buffer the host already
    // reports as cleared is not written again.
    if (! audio.hasBeenCleared())
        audio.clear();

    // The counter may go below zero because blocks don't divide the interval evenly. With 2940 and
    // 512-sample blocks, it drops from 2940 to -132 over six blocks, so the seventh block polls.
    // The overshoot is not carried over, because the counter is reset to the full interval.
    if (samplesUntilPlayHeadPoll <= 0)
    {
        pollPlayHead();
        samplesUntilPlayHeadPoll = playHeadPollIntervalSamples;
    }

    samplesUntilPlayHeadPoll -= audio.getNumSamples();
}

void TavoMelodyAudioProcessor::pollPlayHead()
{
    // A missing play head, or a position the host doesn't supply, keeps the last values, which
    // start at 120 BPM and 4/4.
    auto* hostPlayHead = getPlayHead();
    if (hostPlayHead == nullptr)
        return;

    const auto position = hostPlayHead->getPosition();
    if (! position.hasValue())
        return;

    // Each field is optional. A host that reports only a tempo updates only hostBpm.
    if (const auto bpm = position->getBpm())
    {
        const double value = *bpm;
        if (std::isfinite (value) && value >= minimumHostBpm && value <= maximumHostBpm
            && std::abs (value - hostBpm.load (std::memory_order_relaxed)) > hostBpmChangeThreshold)
            hostBpm.store (value, std::memory_order_relaxed);
    }

    if (const auto timeSig = position->getTimeSignature())
    {
        // An invalid signature leaves both parts unchanged, so a stored numerator and denominator
        // always form a valid pair.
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

// The workbench window.
juce::AudioProcessorEditor* TavoMelodyAudioProcessor::createEditor() { return new TavoMelodyAudioProcessorEditor (*this); }
bool TavoMelodyAudioProcessor::hasEditor() const { return true; }

// One unnamed program. Switching and renaming do nothing.
int TavoMelodyAudioProcessor::getNumPrograms() { return 1; }
int TavoMelodyAudioProcessor::getCurrentProgram() { return 0; }
void TavoMelodyAudioProcessor::setCurrentProgram (int) {}
const juce::String TavoMelodyAudioProcessor::getProgramName (int) { return {}; }
void TavoMelodyAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
// Saved state: values are copied under the lock; the XML, Base64 and MIDI work
// happens outside it.

void TavoMelodyAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    TavoMelodyUiState settings;
    tavo::melody::MidiCandidateSession session;
    // The revision returned by the snapshot is not needed for saving. writeSavedState may still
    // leave out candidates so that the block stays readable.
    getSessionSnapshot (settings, session);
    destData = tavo::melody::writeSavedState (settings, session);
}

void TavoMelodyAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A refused block (null, oversized, wrong envelope or bad XML) returns early. The current
    // session stays as it is and no listener is notified.
    const auto state = tavo::melody::readSavedStateTree (data, sizeInBytes);
    if (! state)
        return;

    // The current settings are the fallback for attributes the document lacks. A candidate that
    // fails its checks makes the whole restore return nothing.
    auto restored = tavo::melody::restoreSavedSession (*state, getUiState());
    if (! restored)
        return;

    commitRestoredSession (std::move (restored->uiState), std::move (restored->candidates));
}

void TavoMelodyAudioProcessor::commitRestoredSession (TavoMelodyUiState restoredState,
                                                      tavo::melody::MidiCandidateSession restoredSession)
{
    {
        const juce::ScopedLock lock (stateLock);
        // Swapping moves the previous values into the parameters, so the lock is held only for
        // pointer-sized exchanges.
        std::swap (uiState, restoredState);
        std::swap (candidateSession, restoredSession);
        // Any snapshot taken before this point now carries a stale revision, so the conditional
        // setters ignore writes based on it.
        ++restoreRevision;
    }
    // The previous values are released here, outside the lock.
    notifyRestore();
}

void TavoMelodyAudioProcessor::notifyRestore()
{
    // The call does not create a MessageManager. When none exists, or when the caller is on
    // another thread, the message is posted asynchronously.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
        sendSynchronousChangeMessage();
    else
        sendChangeMessage();
}

//==============================================================================
// Session accessors

TavoMelodyUiState TavoMelodyAudioProcessor::getUiState() const
{
    const juce::ScopedLock lock (stateLock);
    // Returns a copy, so callers never hold a reference into the guarded field.
    return uiState;
}

void TavoMelodyAudioProcessor::setUiState (TavoMelodyUiState newState)
{
    const juce::ScopedLock lock (stateLock);
    // The old settings end up in newState and are destroyed after the lock guard is released.
    std::swap (uiState, newState);
}

void TavoMelodyAudioProcessor::setUiStateIfRestoreRevisionMatches (TavoMelodyUiState newState, std::uint64_t expectedRevision)
{
    const juce::ScopedLock lock (stateLock);
    // On a mismatch, newState is simply discarded, so the restored settings win.
    if (expectedRevision == restoreRevision)
        std::swap (uiState, newState);
}

std::uint64_t TavoMelodyAudioProcessor::getSessionSnapshot (TavoMelodyUiState& uiStateOut,
                                                            tavo::melody::MidiCandidateSession& sessionOut) const
{
    const juce::ScopedLock lock (stateLock);
    uiStateOut = uiState;
    sessionOut = candidateSession;
    // Callers keep this revision and pass it back to the conditional setters.
    return restoreRevision;
}

void TavoMelodyAudioProcessor::setSessionIfRestoreRevisionMatches (TavoMelodyUiState newState,
                                                                   tavo::melody::MidiCandidateSession newSession,
                                                                   std::uint64_t expectedRevision)
{
    // Normalising before taking the lock keeps the locked section to the comparison and two swaps.
    // For example, 3 candidates with index 5 give 0, and an empty list gives -1.
    newSession.selectedIndex = tavo::melody::normalisedSelectedIndex (newSession.selectedIndex, newSession.candidates.size());

    const juce::ScopedLock lock (stateLock);
    if (expectedRevision != restoreRevision)
        return;
    std::swap (uiState, newState);
    std::swap (candidateSession, newSession);
}

TavoMelodyAudioProcessor::OnboardingFlags TavoMelodyAudioProcessor::recordOnboardingFirstSuccess()
{
    const juce::ScopedLock lock (stateLock);
    // Both flags change in place under the lock, rather than through a read-modify-write of the
    // whole settings.
    uiState.onboardingFirstSuccessCompleted = true;
    uiState.onboardingSkipped = false;
    return { uiState.onboardingFirstSuccessCompleted, uiState.onboardingSkipped };
}

TavoMelodyAudioProcessor::OnboardingFlags TavoMelodyAudioProcessor::setOnboardingSkippedUnlessCompleted (bool skipped)
{
    const juce::ScopedLock lock (stateLock);
    // Once a first success is recorded, "skipped" stays false as recordOnboardingFirstSuccess left
    // it.
    if (! uiState.onboardingFirstSuccessCompleted)
        uiState.onboardingSkipped = skipped;
    return { uiState.onboardingFirstSuccessCompleted, uiState.onboardingSkipped };
}

//==============================================================================

bool TavoMelodyAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // An input bus is allowed only if it is disabled. The plug-in takes no audio in.
    if (! layouts.inputBuses.isEmpty() && ! layouts.getMainInputChannelSet().isDisabled())
        return false;

    const auto mainOutput = layouts.getMainOutputChannelSet();
    // Only mono or stereo output is accepted. Either is cleared in processBlock.
    return mainOutput == juce::AudioChannelSet::mono() || mainOutput == juce::AudioChannelSet::stereo();
}

double TavoMelodyAudioProcessor::getHostBpm() const noexcept { return hostBpm.load (std::memory_order_relaxed); }
int TavoMelodyAudioProcessor::getHostTimeSigNumerator() const noexcept { return hostTimeSigNumerator.load (std::memory_order_relaxed); }
int TavoMelodyAudioProcessor::getHostTimeSigDenominator() const noexcept { return hostTimeSigDenominator.load (std::memory_order_relaxed); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The process-wide log exists (and has checked the previous run's marker)
    // before the first processor does.
    tavo::melody::defaultTavoStructuredLog();
    return new TavoMelodyAudioProcessor();
}
