/*
 * Names every element and attribute of the stored document in one place, so the state's writer and
 * reader spell them alike. The text tables pair each attribute with a pointer to the member it
 * fills and a length limit in characters. This lets the reader check every limit with one
 * std::all_of and copy every text with one loop. Table order is document order, and adding a text
 * means adding one row and raising the array's declared size.
 */
#pragma once

#include "SavedStateDetail.h"
#include "workbench/TavoMelodyUiState.h"

#include "melody/midi/MidiCandidate.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

// The names of the stored document and the tables of its texts, shared by the
// state's writer and its reader.
namespace tavo::melody::detail
{
inline constexpr int stateVersion = 5;

// The root element's type; readSavedStateTree refuses a tree whose root has any other type.
inline const juce::Identifier stateType ("TavoMelodyState");
inline const juce::Identifier versionAttribute ("version");
inline const juce::Identifier generationSeedAttribute ("generationSeed");
inline const juce::Identifier firstSuccessAttribute ("onboardingFirstSuccessCompleted");
inline const juce::Identifier skippedAttribute ("onboardingSkipped");
// An AllowedPitchClasses element holds PitchClass children, each carrying one pitch class in its
// value attribute. The reader refuses more than twelve children and drops values outside 0 to 11.
inline const juce::Identifier pitchClassesType ("AllowedPitchClasses");
inline const juce::Identifier pitchClassType ("PitchClass");
inline const juce::Identifier valueAttribute ("value");
// The candidate set carries selectedIndex and one MidiCandidate child per candidate. Each
// candidate carries its clip under midiBase64 and its articulations as MidiArticulation children.
inline const juce::Identifier candidateSetType ("MidiCandidateSet");
inline const juce::Identifier selectedIndexAttribute ("selectedIndex");
inline const juce::Identifier ticksPerQuarterAttribute ("ticksPerQuarter");
inline const juce::Identifier candidateType ("MidiCandidate");
inline const juce::Identifier seedAttribute ("seed");
inline const juce::Identifier variantIndexAttribute ("variantIndex");
// The reader gives these four numbers -1 when their attribute is absent, so a missing count stays
// apart from a stored 0.
inline const juce::Identifier elapsedMsAttribute ("generationElapsedMs");
inline const juce::Identifier replayCacheHitAttribute ("generationReplayCacheHit");
inline const juce::Identifier promptTokensAttribute ("generationPromptTokens");
inline const juce::Identifier completionTokensAttribute ("generationCompletionTokens");
inline const juce::Identifier totalTokensAttribute ("generationTotalTokens");
inline const juce::Identifier midiBase64Attribute ("midiBase64");
inline const juce::Identifier articulationType ("MidiArticulation");
inline const juce::Identifier tickAttribute ("tick");
inline const juce::Identifier durationTicksAttribute ("durationTicks");
inline const juce::Identifier channelAttribute ("channel");
inline const juce::Identifier nameAttribute ("name");

// The settings' texts in document order.
struct SettingText
{
    juce::Identifier attribute;
    // Pointer to the TavoMelodyUiState member this attribute restores; limit counts characters as
    // juce::String::length does.
    juce::String TavoMelodyUiState::* field;
    int limit;
};

// Every limit is maxSettingTextChars except the prompt's, which is maxPromptChars.
inline const std::array<SettingText, 14> settingTexts { {
    { "modelTier",       &TavoMelodyUiState::modelTier,       maxSettingTextChars },
    { "keyRoot",         &TavoMelodyUiState::keyRoot,         maxSettingTextChars },
    { "scale",           &TavoMelodyUiState::scale,           maxSettingTextChars },
    { "style",           &TavoMelodyUiState::style,           maxSettingTextChars },
    { "emotion",         &TavoMelodyUiState::emotion,         maxSettingTextChars },
    { "role",            &TavoMelodyUiState::role,            maxSettingTextChars },
    { "instrument",      &TavoMelodyUiState::instrument,      maxSettingTextChars },
    { "bars",            &TavoMelodyUiState::bars,            maxSettingTextChars },
    { "density",         &TavoMelodyUiState::density,         maxSettingTextChars },
    { "groove",          &TavoMelodyUiState::groove,          maxSettingTextChars },
    { "complexity",      &TavoMelodyUiState::complexity,      maxSettingTextChars },
    { "variationAmount", &TavoMelodyUiState::variationAmount, maxSettingTextChars },
    { "operation",       &TavoMelodyUiState::operation,       maxSettingTextChars },
    { "prompt",          &TavoMelodyUiState::prompt,          maxPromptChars },
} };

// A candidate's texts in document order (the id, title and role first, then
// the ten texts of its provenance).
struct CandidateText
{
    juce::Identifier attribute;
    // Each row sets only one of the two member pointers: candidateTexts rows set candidateField
    // and generationTexts rows set generationField. The reader dereferences only the pointer that
    // matches the table it loops over, so a row must set that one.
    juce::String MidiCandidate::* candidateField;
    juce::String MidiGenerationMetadata::* generationField;
    int limit;
};

inline const std::array<CandidateText, 3> candidateTexts { {
    { "id",    &MidiCandidate::id,    nullptr, maxCandidateIdChars },
    { "title", &MidiCandidate::title, nullptr, maxCandidateTextChars },
    { "role",  &MidiCandidate::role,  nullptr, maxCandidateTextChars },
} };

// Provenance texts land in MidiCandidate::generation, not in the candidate itself.
inline const std::array<CandidateText, 10> generationTexts { {
    { "generationSource",                nullptr, &MidiGenerationMetadata::source,                maxCandidateTextChars },
    { "generationModelTier",             nullptr, &MidiGenerationMetadata::modelTier,             maxCandidateTextChars },
    { "generationGatewayModel",          nullptr, &MidiGenerationMetadata::gatewayModel,          maxCandidateTextChars },
    { "generationProviderModel",         nullptr, &MidiGenerationMetadata::providerModel,         maxCandidateTextChars },
    { "generationReasoningEffort",       nullptr, &MidiGenerationMetadata::reasoningEffort,       maxCandidateTextChars },
    { "generationServiceTier",           nullptr, &MidiGenerationMetadata::serviceTier,           maxCandidateTextChars },
    { "generationRequestId",             nullptr, &MidiGenerationMetadata::requestId,             maxCandidateTextChars },
    { "generationRequestFingerprint",    nullptr, &MidiGenerationMetadata::requestFingerprint,    maxCandidateTextChars },
    { "generationResultMidiFingerprint", nullptr, &MidiGenerationMetadata::resultMidiFingerprint, maxCandidateTextChars },
    { "generationResponseId",            nullptr, &MidiGenerationMetadata::responseId,            maxCandidateTextChars },
} };

// Pitch classes count semitones within an octave, so 12 or -1 fail. The reader's fallback of -1
// makes a PitchClass without a value fail too.
inline bool isPitchClass (int value) noexcept
{
    return value >= 0 && value <= 11;
}
} // namespace tavo::melody::detail
