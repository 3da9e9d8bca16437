/*
 * Serialises the plug-in's UI settings and its MIDI candidates into one binary block of XML.
 * writeSavedState turns each session candidate into a tree, with its MIDI written as a file and
 * stored as Base64 and its articulations as child nodes. stateBlock puts the settings tree and a
 * candidate set holding those trees under one root and converts the XML to binary. When that block
 * exceeds maxStateBlockBytes, candidates are dropped from the end until it fits or none are left.
 */
#include "SavedState.h"
#include "SavedStateDocument.h"

#include "melody/midi/MidiFileIO.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace tavo::melody
{
namespace
{
using namespace detail;

void setStringProperty (juce::ValueTree& tree, const juce::Identifier& name, const juce::String& text)
{
    tree.setProperty (name, text, nullptr);
}

juce::ValueTree settingsTree (const TavoMelodyUiState& uiState)
{
    juce::ValueTree state (stateType);
    state.setProperty (versionAttribute, stateVersion, nullptr);
    for (const auto& text : settingTexts)
        setStringProperty (state, text.attribute, uiState.*(text.field));
    // A negative seed is stored as 0.
    state.setProperty (generationSeedAttribute, std::max (0, uiState.generationSeed), nullptr);
    state.setProperty (firstSuccessAttribute, uiState.onboardingFirstSuccessCompleted, nullptr);
    state.setProperty (skippedAttribute, uiState.onboardingSkipped, nullptr);

    juce::ValueTree pitchClasses (pitchClassesType);
    // Values rejected by isPitchClass are dropped without notice, so the saved list can be shorter
    // than the UI's.
    for (const auto value : uiState.allowedPitchClasses)
        if (isPitchClass (value))
            pitchClasses.appendChild (juce::ValueTree (pitchClassType, { { valueAttribute, value } }), nullptr);
    state.appendChild (pitchClasses, nullptr);
    return state;
}

juce::ValueTree articulationTree (const MidiArticulationEvent& articulation)
{
    juce::ValueTree node (articulationType);
    // Negative tick and duration become 0, and the channel is clamped to 1–16: channel 0 is saved
    // as 1 and 20 as 16.
    node.setProperty (tickAttribute, std::max (0, articulation.tick), nullptr);
    node.setProperty (durationTicksAttribute, std::max (0, articulation.durationTicks), nullptr);
    node.setProperty (channelAttribute, juce::jlimit (1, 16, articulation.channel), nullptr);
    setStringProperty (node, nameAttribute, articulation.name);
    return node;
}

juce::ValueTree candidateTree (const MidiCandidate& candidate, const juce::MemoryBlock& midiFile)
{
    const auto& generation = candidate.generation;

    juce::ValueTree node (candidateType);
    for (const auto& text : candidateTexts)
        setStringProperty (node, text.attribute, candidate.*(text.candidateField));
    node.setProperty (seedAttribute, candidate.seed, nullptr);
    node.setProperty (variantIndexAttribute, candidate.variantIndex, nullptr);
    for (const auto& text : generationTexts)
        setStringProperty (node, text.attribute, generation.*(text.generationField));
    node.setProperty (elapsedMsAttribute, generation.elapsedMs, nullptr);
    node.setProperty (replayCacheHitAttribute, generation.replayCacheHit, nullptr);
    node.setProperty (promptTokensAttribute, generation.promptTokens, nullptr);
    node.setProperty (completionTokensAttribute, generation.completionTokens, nullptr);
    node.setProperty (totalTokensAttribute, generation.totalTokens, nullptr);
    // The MIDI file's bytes are kept as Base64 text so they fit in an XML attribute.
    setStringProperty (node, midiBase64Attribute, juce::Base64::toBase64 (midiFile.getData(), midiFile.getSize()));

    for (const auto& articulation : candidate.articulations)
        node.appendChild (articulationTree (articulation), nullptr);
    return node;
}

// The candidates' trees are lent to the document and taken back afterwards.
juce::MemoryBlock stateBlock (const TavoMelodyUiState& uiState, const std::vector<juce::ValueTree>& candidates, int selectedIndex)
{
    auto state = settingsTree (uiState);

    juce::ValueTree set (candidateSetType);
    // Out-of-range indices become 0, and -1 is stored only when there are no candidates.
    set.setProperty (selectedIndexAttribute, normalisedSelectedIndex (selectedIndex, candidates.size()), nullptr);
    set.setProperty (ticksPerQuarterAttribute, clipTicksPerQuarterNote, nullptr);
    for (const auto& candidate : candidates)
        set.appendChild (candidate, nullptr);
    state.appendChild (set, nullptr);

    juce::MemoryBlock block;
    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

    // A ValueTree child can have only one parent, so the trees are detached here to let
    // writeSavedState append them again on its next attempt.
    set.removeAllChildren (nullptr);
    return block;
}

std::size_t xmlTextBytes (const juce::ValueTree& tree)
{
    const auto xml = tree.createXml();
    // Measures the candidate as single-line XML without a header; a tree that yields no XML counts
    // as 0 bytes.
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).getNumBytesAsUTF8() : 0;
}

// How many of the candidates, from the first, fit into one block with the
// settings.
std::size_t candidatesThatFit (const TavoMelodyUiState& uiState, const std::vector<juce::ValueTree>& candidates)
{
    constexpr std::size_t setClosingBytes = 32;   // "</MidiCandidateSet>" and a longer selected index
    // Starts from the size of a block with the settings and an empty set, plus slack for the set's
    // closing tag and a longer index. This is only an estimate, which writeSavedState checks by
    // writing the real block.
    auto total = stateBlock (uiState, {}, -1).getSize() + setClosingBytes;

    std::size_t count = 0;
    for (const auto& candidate : candidates)
    {
        total += xmlTextBytes (candidate);
        // Stops at the first candidate that overflows, so later, smaller ones are not considered
        // even if they would fit.
        if (total > (std::size_t) detail::maxStateBlockBytes)
            break;
        ++count;
    }
    return count;
}
} // namespace

int normalisedSelectedIndex (int index, std::size_t count) noexcept
{
    if (count == 0)
        return -1;
    // E.g. with count 3, index 1 stays 1, while 5 or -1 become 0.
    return index >= 0 && (std::size_t) index < count ? index : 0;
}

juce::MemoryBlock writeSavedState (const TavoMelodyUiState& uiState, const MidiCandidateSession& session)
{
    std::vector<juce::ValueTree> candidates;
    int selectedIndex = -1;
    // Session candidates past maxSavedCandidates kept trees are not saved.
    for (std::size_t i = 0; i < session.candidates.size() && candidates.size() < (std::size_t) detail::maxSavedCandidates; ++i)
    {
        const auto& candidate = session.candidates[i];
        const auto midiFile = writeMidiClipData (candidate.midi);
        if (midiFile.isEmpty())
            continue;   // a clip no MIDI file can hold would make the whole block unreadable

        // The selection is remapped to its position among the kept trees. E.g. selection 2 with
        // candidate 1 skipped becomes 1. A skipped selected candidate leaves -1, which is later
        // saved as 0.
        if ((int) i == session.selectedIndex)
            selectedIndex = (int) candidates.size();
        candidates.push_back (candidateTree (candidate, midiFile));
    }

    auto block = stateBlock (uiState, candidates, selectedIndex);
    if (block.getSize() <= (std::size_t) detail::maxStateBlockBytes)
        return block;

    // Too large to be read back: keep the newest candidates that fit.
    candidates.resize (candidatesThatFit (uiState, candidates));
    for (;;)
    {
        if (selectedIndex >= (int) candidates.size())
            selectedIndex = 0;
        block = stateBlock (uiState, candidates, selectedIndex);
        // With no candidates left, the block is returned even if the settings alone exceed the
        // limit.
        if (block.getSize() <= (std::size_t) detail::maxStateBlockBytes || candidates.empty())
            return block;
        candidates.pop_back();
    }
}
} // namespace tavo::melody
