/*
 * Turns a block the host hands back into settings and candidates, in two steps that run in order.
 * readSavedStateTree checks the envelope, the XML's shape, the root's type, the setting texts'
 * lengths and the pitch-class count. restoreSavedSession then rebuilds the candidates, refusing
 * everything if any one fails, and only then the settings, which fall back to `current` wherever
 * the tree is silent. Small helpers turn an absent or ill-typed attribute into a fallback.
 */
#include "SavedState.h"
#include "SavedStateDocument.h"

#include "melody/common/XmlShapeCheck.h"
#include "melody/midi/MidiFileIO.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace tavo::melody
{
namespace
{
using namespace detail;

//==============================================================================
// Attribute access. After JUCE's reader every attribute is text, except one
// named "base64:..." (binary), which the shape check keeps out.

bool stringPropertyWithinLimit (const juce::ValueTree& tree, const juce::Identifier& name, int limit)
{
    // An absent attribute passes, so a missing text never refuses a block; a present one must be
    // text and within the limit in characters.
    if (! tree.hasProperty (name))
        return true;
    const auto& value = tree.getProperty (name);
    return value.isString() && value.toString().length() <= limit;
}

juce::String getStringProperty (const juce::ValueTree& tree, const juce::Identifier& name, const juce::String& fallback)
{
    const auto& value = tree.getProperty (name);
    return value.isString() ? value.toString() : fallback;
}

bool getBoolProperty (const juce::ValueTree& tree, const juce::Identifier& name, bool fallback)
{
    // Only absence gives the fallback; a present attribute goes through juce::var's bool
    // conversion whatever its text.
    return tree.hasProperty (name) ? static_cast<bool> (tree.getProperty (name)) : fallback;
}

int getIntProperty (const juce::ValueTree& tree, const juce::Identifier& name, int fallback)
{
    // The fallback covers only absence. Present text is converted by juce::var, so text that is
    // not a number reads as 0, not as the fallback.
    return static_cast<int> (tree.getProperty (name, fallback));
}

//==============================================================================
// Reading clips

std::optional<juce::MidiBuffer> decodeClip (const juce::var& payload)
{
    if (! payload.isString())
        return std::nullopt;

    const auto& text = payload.toString();
    // Length is checked before decoding so a huge attribute never fills the output stream; an
    // empty text is refused rather than read as an empty clip.
    if (text.isEmpty() || text.length() > detail::maxMidiBase64Chars)
        return std::nullopt;

    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, text))
        return std::nullopt;

    return readMidiClipData (bytes.getData(), bytes.getDataSize());
}

//==============================================================================
// Restoring

bool settingsWithinLimits (const juce::ValueTree& state)
{
    return std::all_of (settingTexts.begin(), settingTexts.end(), [&state] (const SettingText& text)
                        { return stringPropertyWithinLimit (state, text.attribute, text.limit); });
}

bool candidateTextsWithinLimits (const juce::ValueTree& node)
{
    const auto withinLimit = [&node] (const CandidateText& text)
    { return stringPropertyWithinLimit (node, text.attribute, text.limit); };
    return std::all_of (candidateTexts.begin(), candidateTexts.end(), withinLimit)
        && std::all_of (generationTexts.begin(), generationTexts.end(), withinLimit);
}

std::optional<std::vector<MidiArticulationEvent>> restoreArticulations (const juce::ValueTree& node)
{
    std::vector<MidiArticulationEvent> articulations;
    // The reservation is bounded because restoreCandidate refuses more than
    // maxArticulationsPerCandidate children before calling here.
    articulations.reserve ((std::size_t) node.getNumChildren());

    for (const auto& child : node)
    {
        // A child of another type, or an overlong name, refuses the whole candidate, not just this
        // articulation.
        if (! child.hasType (articulationType)
            || ! stringPropertyWithinLimit (child, nameAttribute, detail::maxArticulationNameChars))
            return std::nullopt;

        MidiArticulationEvent articulation;
        // Out-of-range numbers are clamped rather than refused: tick -5 becomes 0, channel 0
        // becomes 1, channel 20 becomes 16, and a missing channel reads as 1.
        articulation.tick = std::max (0, getIntProperty (child, tickAttribute, 0));
        articulation.durationTicks = std::max (0, getIntProperty (child, durationTicksAttribute, 0));
        articulation.channel = juce::jlimit (1, 16, getIntProperty (child, channelAttribute, 1));
        articulation.name = getStringProperty (child, nameAttribute, {}).trim();
        // An articulation whose trimmed name is empty is dropped without refusing the candidate.
        if (articulation.name.isNotEmpty())
            articulations.push_back (std::move (articulation));
    }
    return articulations;
}

std::optional<MidiCandidate> restoreCandidate (const juce::ValueTree& node)
{
    // Type, text lengths and child count are settled before any text is copied or the clip is
    // decoded.
    if (! node.hasType (candidateType) || ! candidateTextsWithinLimits (node)
        || node.getNumChildren() > detail::maxArticulationsPerCandidate)
        return std::nullopt;

    MidiCandidate candidate;
    for (const auto& text : candidateTexts)
        candidate.*(text.candidateField) = getStringProperty (node, text.attribute, {});
    candidate.seed = getIntProperty (node, seedAttribute, 0);
    candidate.variantIndex = getIntProperty (node, variantIndexAttribute, 0);

    auto& generation = candidate.generation;
    for (const auto& text : generationTexts)
        generation.*(text.generationField) = getStringProperty (node, text.attribute, {});
    generation.elapsedMs = getIntProperty (node, elapsedMsAttribute, -1);
    generation.replayCacheHit = getBoolProperty (node, replayCacheHitAttribute, false);
    generation.promptTokens = getIntProperty (node, promptTokensAttribute, -1);
    generation.completionTokens = getIntProperty (node, completionTokensAttribute, -1);
    generation.totalTokens = getIntProperty (node, totalTokensAttribute, -1);

    // A candidate without midiBase64 passes a void var, which decodeClip refuses, so every
    // restored candidate has a clip.
    auto clip = decodeClip (node.getProperty (midiBase64Attribute));
    if (! clip)
        return std::nullopt;
    candidate.midi = std::move (*clip);

    auto articulations = restoreArticulations (node);
    if (! articulations)
        return std::nullopt;
    candidate.articulations = std::move (*articulations);
    return candidate;
}

std::optional<MidiCandidateSession> restoreCandidates (const juce::ValueTree& state)
{
    const auto set = state.getChildWithName (candidateSetType);
    // A missing candidate set gives an empty session with nothing selected, not a refusal.
    if (! set.isValid())
        return MidiCandidateSession { {}, -1 };
    if (set.getNumChildren() > detail::maxSavedCandidates)
        return std::nullopt;

    MidiCandidateSession session;
    for (const auto& node : set)
    {
        auto candidate = restoreCandidate (node);
        // One refused candidate refuses the whole set, so a restore never yields part of a list.
        if (! candidate)
            return std::nullopt;
        session.candidates.push_back (std::move (*candidate));
    }
    // A stored index of 5 with three candidates becomes 0, and an absent index with no candidates
    // stays -1.
    session.selectedIndex = normalisedSelectedIndex (getIntProperty (set, selectedIndexAttribute, -1),
                                                     session.candidates.size());
    return session;
}

std::vector<int> restorePitchClasses (const juce::ValueTree& state, const std::vector<int>& current)
{
    std::vector<int> restored;
    // An absent element is an invalid tree with no children, so the loop does nothing. Values
    // outside 0 to 11 are dropped and duplicates kept: children 0, 4 and 13 give {0, 4}. If
    // nothing is left, the current pitch classes stay.
    for (const auto& child : state.getChildWithName (pitchClassesType))
    {
        const auto value = getIntProperty (child, valueAttribute, -1);
        if (isPitchClass (value))
            restored.push_back (value);
    }
    return restored.empty() ? current : restored;
}

TavoMelodyUiState restoreSettings (const juce::ValueTree& state, const TavoMelodyUiState& current)
{
    TavoMelodyUiState settings = current;
    for (const auto& text : settingTexts)
        settings.*(text.field) = getStringProperty (state, text.attribute, current.*(text.field));
    if (state.hasProperty (generationSeedAttribute))
        settings.generationSeed = std::max (0, getIntProperty (state, generationSeedAttribute, 0));
    settings.allowedPitchClasses = restorePitchClasses (state, current.allowedPitchClasses);
    settings.onboardingFirstSuccessCompleted = getBoolProperty (state, firstSuccessAttribute, current.onboardingFirstSuccessCompleted);
    settings.onboardingSkipped = getBoolProperty (state, skippedAttribute, current.onboardingSkipped);
    return settings;
}

} // namespace

std::optional<juce::ValueTree> readSavedStateTree (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > detail::maxStateBlockBytes)
        return std::nullopt;

    // The envelope, read as juce::AudioProcessor::getXmlFromBinary reads it.
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != detail::stateEnvelopeMagic)
        return std::nullopt;
    // A declared length with its top bit set turns negative in the cast and is refused.
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declaredLength <= 0)
        return std::nullopt;

    const auto* text = static_cast<const char*> (data) + 8;
    // The text is cut to the shorter of the bytes present and the declared length. A 100-byte
    // block declaring 500 checks 92 bytes; one declaring 50 checks 50.
    const auto textLength = std::min (sizeInBytes - 8, declaredLength);
    // The shape check runs before juce::parseXML, so text it refuses is never parsed.
    if (checkXmlShape (text, (std::size_t) textLength) != XmlShape::ok)
        return std::nullopt;

    auto state = [text, textLength]
    {
        const auto xml = juce::parseXML (juce::String::fromUTF8 (text, textLength));
        return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    }();

    if (! state.isValid() || ! state.hasType (stateType) || ! settingsWithinLimits (state))
        return std::nullopt;

    // An absent pitch-class element has no children and passes; this bound keeps
    // restorePitchClasses to at most twelve values.
    if (state.getChildWithName (pitchClassesType).getNumChildren() > detail::maxPitchClasses)
        return std::nullopt;

    return state;
}

std::optional<SavedSession> restoreSavedSession (const juce::ValueTree& state, const TavoMelodyUiState& current)
{
    auto candidates = restoreCandidates (state);
    if (! candidates)
        return std::nullopt;

    return SavedSession { restoreSettings (state, current), std::move (*candidates) };
}
} // namespace tavo::melody
