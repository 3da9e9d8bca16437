/*
 * Converts the processor's settings and candidate list to and from the host's binary state block.
 * Writing builds a ValueTree: settings attributes, an AllowedPitchClasses child, and a
 * MidiCandidateSet holding one MidiCandidate per clip with its MIDI file in Base64 and
 * articulation children. It serialises the tree with copyXmlToBinary and drops trailing candidates
 * when the block exceeds detail::maxStateBlockBytes. Reading checks the envelope and runs
 * XmlShapeScanner over the raw text before JUCE parses it, then bounds the settings.
 * restoreSavedSession rebuilds the candidates all or nothing and fills the settings, falling back
 * to the current values. The three text tables drive both directions, so one entry there defines
 * an attribute's name, field and read limit.
 */
#include "SavedState.h"
#include "SavedStateDetail.h"

#include "melody/common/Utf8.h"
#include "melody/midi/MidiFileIO.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace tavo::melody
{
namespace
{
constexpr int stateVersion = 5;

//==============================================================================
// Names of the document

const juce::Identifier stateType ("TavoMelodyState");
// These strings are the element and attribute names in saved blocks. Renaming one makes blocks
// saved earlier lose that value on restore, because the reader then falls back to the current or
// default value.
const juce::Identifier versionAttribute ("version");
const juce::Identifier generationSeedAttribute ("generationSeed");
const juce::Identifier firstSuccessAttribute ("onboardingFirstSuccessCompleted");
const juce::Identifier skippedAttribute ("onboardingSkipped");
const juce::Identifier pitchClassesType ("AllowedPitchClasses");
const juce::Identifier pitchClassType ("PitchClass");
const juce::Identifier valueAttribute ("value");
const juce::Identifier candidateSetType ("MidiCandidateSet");
const juce::Identifier selectedIndexAttribute ("selectedIndex");
const juce::Identifier ticksPerQuarterAttribute ("ticksPerQuarter");
const juce::Identifier candidateType ("MidiCandidate");
const juce::Identifier seedAttribute ("seed");
const juce::Identifier variantIndexAttribute ("variantIndex");
const juce::Identifier elapsedMsAttribute ("generationElapsedMs");
const juce::Identifier replayCacheHitAttribute ("generationReplayCacheHit");
const juce::Identifier promptTokensAttribute ("generationPromptTokens");
const juce::Identifier completionTokensAttribute ("generationCompletionTokens");
const juce::Identifier totalTokensAttribute ("generationTotalTokens");
const juce::Identifier midiBase64Attribute ("midiBase64");
const juce::Identifier articulationType ("MidiArticulation");
const juce::Identifier tickAttribute ("tick");
const juce::Identifier durationTicksAttribute ("durationTicks");
const juce::Identifier channelAttribute ("channel");
const juce::Identifier nameAttribute ("name");

// The settings' texts in document order.
struct SettingText
{
    // The XML attribute that holds the text.
    juce::Identifier attribute;
    // Pointer to the TavoMelodyUiState member that is written from and read into.
    juce::String TavoMelodyUiState::* field;
    // Maximum length in characters accepted on reading. A longer value rejects the whole block in
    // readSavedStateTree.
    int limit;
};

// Writing follows this order. The prompt has its own limit, and every other setting shares
// maxSettingTextChars.
const std::array<SettingText, 14> settingTexts { {
    { "modelTier",       &TavoMelodyUiState::modelTier,       detail::maxSettingTextChars },
    { "keyRoot",         &TavoMelodyUiState::keyRoot,         detail::maxSettingTextChars },
    { "scale",           &TavoMelodyUiState::scale,           detail::maxSettingTextChars },
    { "style",           &TavoMelodyUiState::style,           detail::maxSettingTextChars },
    { "emotion",         &TavoMelodyUiState::emotion,         detail::maxSettingTextChars },
    { "role",            &TavoMelodyUiState::role,            detail::maxSettingTextChars },
    { "instrument",      &TavoMelodyUiState::instrument,      detail::maxSettingTextChars },
    { "bars",            &TavoMelodyUiState::bars,            detail::maxSettingTextChars },
    { "density",         &TavoMelodyUiState::density,         detail::maxSettingTextChars },
    { "groove",          &TavoMelodyUiState::groove,          detail::maxSettingTextChars },
    { "complexity",      &TavoMelodyUiState::complexity,      detail::maxSettingTextChars },
    { "variationAmount", &TavoMelodyUiState::variationAmount, detail::maxSettingTextChars },
    { "operation",       &TavoMelodyUiState::operation,       detail::maxSettingTextChars },
    { "prompt",          &TavoMelodyUiState::prompt,          detail::maxPromptChars },
} };

// A candidate's texts in document order (the id, title and role first, then
// the ten texts of its provenance).
struct CandidateText
{
    // Each entry sets exactly one of the two member pointers. candidateTexts uses candidateField
    // and generationTexts uses generationField, and each loop dereferences only the pointer its
    // table fills.
    juce::Identifier attribute;
    juce::String MidiCandidate::* candidateField;
    juce::String MidiGenerationMetadata::* generationField;
    int limit;
};

const std::array<CandidateText, 3> candidateTexts { {
    { "id",    &MidiCandidate::id,    nullptr, detail::maxCandidateIdChars },
    { "title", &MidiCandidate::title, nullptr, detail::maxCandidateTextChars },
    { "role",  &MidiCandidate::role,  nullptr, detail::maxCandidateTextChars },
} };

const std::array<CandidateText, 10> generationTexts { {
    { "generationSource",                nullptr, &MidiGenerationMetadata::source,                detail::maxCandidateTextChars },
    { "generationModelTier",             nullptr, &MidiGenerationMetadata::modelTier,             detail::maxCandidateTextChars },
    { "generationGatewayModel",          nullptr, &MidiGenerationMetadata::gatewayModel,          detail::maxCandidateTextChars },
    { "generationProviderModel",         nullptr, &MidiGenerationMetadata::providerModel,         detail::maxCandidateTextChars },
    { "generationReasoningEffort",       nullptr, &MidiGenerationMetadata::reasoningEffort,       detail::maxCandidateTextChars },
    { "generationServiceTier",           nullptr, &MidiGenerationMetadata::serviceTier,           detail::maxCandidateTextChars },
    { "generationRequestId",             nullptr, &MidiGenerationMetadata::requestId,             detail::maxCandidateTextChars },
    { "generationRequestFingerprint",    nullptr, &MidiGenerationMetadata::requestFingerprint,    detail::maxCandidateTextChars },
    { "generationResultMidiFingerprint", nullptr, &MidiGenerationMetadata::resultMidiFingerprint, detail::maxCandidateTextChars },
    { "generationResponseId",            nullptr, &MidiGenerationMetadata::responseId,            detail::maxCandidateTextChars },
} };

//==============================================================================
// Attribute access. After JUCE's reader every attribute is text, except one
// named "base64:..." (binary), which the shape check keeps out.

bool stringPropertyWithinLimit (const juce::ValueTree& tree, const juce::Identifier& name, int limit)
{
    // A missing attribute counts as within the limit, because the reader then uses a fallback. A
    // present value must be text and at most `limit` characters long.
    if (! tree.hasProperty (name))
        return true;
    const auto& value = tree.getProperty (name);
    return value.isString() && value.toString().length() <= limit;
}

juce::String getStringProperty (const juce::ValueTree& tree, const juce::Identifier& name, const juce::String& fallback)
{
    // A missing property arrives as a void var and a non-text one fails isString. Both return the
    // fallback.
    const auto& value = tree.getProperty (name);
    return value.isString() ? value.toString() : fallback;
}

bool getBoolProperty (const juce::ValueTree& tree, const juce::Identifier& name, bool fallback)
{
    // Missing returns the fallback. A present value goes through var's bool conversion, which also
    // reads back the bools that settingsTree and candidateTree write.
    return tree.hasProperty (name) ? static_cast<bool> (tree.getProperty (name)) : fallback;
}

int getIntProperty (const juce::ValueTree& tree, const juce::Identifier& name, int fallback)
{
    // The fallback is used only when the property is missing. Present text converts through var's
    // int conversion.
    return static_cast<int> (tree.getProperty (name, fallback));
}

void setStringProperty (juce::ValueTree& tree, const juce::Identifier& name, const juce::String& text)
{
    tree.setProperty (name, text, nullptr);
}

// Pitch classes are the twelve semitones, 0 to 11.
bool isPitchClass (int value) noexcept
{
    return value >= 0 && value <= 11;
}

//==============================================================================
// Writing

juce::ValueTree settingsTree (const TavoMelodyUiState& uiState)
{
    juce::ValueTree state (stateType);
    // The version goes into every block. The restore path doesn't branch on it.
    state.setProperty (versionAttribute, stateVersion, nullptr);
    for (const auto& text : settingTexts)
        setStringProperty (state, text.attribute, uiState.*(text.field));
    // A negative seed is saved as 0, which matches the clamp on reading.
    state.setProperty (generationSeedAttribute, std::max (0, uiState.generationSeed), nullptr);
    state.setProperty (firstSuccessAttribute, uiState.onboardingFirstSuccessCompleted, nullptr);
    state.setProperty (skippedAttribute, uiState.onboardingSkipped, nullptr);

    juce::ValueTree pitchClasses (pitchClassesType);
    // Values outside 0 to 11 are left out of the saved list. Duplicates are kept.
    for (const auto value : uiState.allowedPitchClasses)
        if (isPitchClass (value))
            pitchClasses.appendChild (juce::ValueTree (pitchClassType, { { valueAttribute, value } }), nullptr);
    state.appendChild (pitchClasses, nullptr);
    return state;
}

juce::ValueTree articulationTree (const MidiArticulationEvent& articulation)
{
    juce::ValueTree node (articulationType);
    // These clamps are the same as those in restoreArticulations, so a saved event reads back
    // unchanged. For example, channel 0 is saved as 1 and a tick of -5 as 0.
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
    // The MIDI file is stored as ordinary Base64 text rather than as a "base64:" attribute,
    // because the shape check refuses that binary form.
    setStringProperty (node, midiBase64Attribute, juce::Base64::toBase64 (midiFile.getData(), midiFile.getSize()));

    for (const auto& articulation : candidate.articulations)
        node.appendChild (articulationTree (articulation), nullptr);
    return node;
}

// The candidates' trees are lent to the document and taken back afterwards.
juce::MemoryBlock stateBlock (const TavoMelodyUiState& uiState, const std::vector<juce::ValueTree>& candidates, int selectedIndex)
{
    // The trees are appended to the set, and because a ValueTree can have only one parent,
    // removeAllChildren afterwards lets writeSavedState pass the same trees again on its next try.
    auto state = settingsTree (uiState);

    juce::ValueTree set (candidateSetType);
    // The index is normalised against the candidates actually written, so it always points into
    // the saved list or is -1.
    set.setProperty (selectedIndexAttribute, normalisedSelectedIndex (selectedIndex, candidates.size()), nullptr);
    set.setProperty (ticksPerQuarterAttribute, clipTicksPerQuarterNote, nullptr);
    for (const auto& candidate : candidates)
        set.appendChild (candidate, nullptr);
    state.appendChild (set, nullptr);

    juce::MemoryBlock block;
    // If createXml fails, the block stays empty.
    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

    set.removeAllChildren (nullptr);
    return block;
}

std::size_t xmlTextBytes (const juce::ValueTree& tree)
{
    // The single-line text without a header, measured in UTF-8 bytes, approximates what one
    // candidate adds to a block. A null XML counts as 0.
    const auto xml = tree.createXml();
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).getNumBytesAsUTF8() : 0;
}

// How many of the candidates, from the first, fit into one block with the
// settings.
std::size_t candidatesThatFit (const TavoMelodyUiState& uiState, const std::vector<juce::ValueTree>& candidates)
{
    // The base is a block with no candidates, where the empty set closes as "/>" and the selected
    // index is "-1". The 32 bytes cover the separate closing tag and a wider index.
    constexpr std::size_t setClosingBytes = 32;   // "</MidiCandidateSet>" and a longer selected index
    auto total = stateBlock (uiState, {}, -1).getSize() + setClosingBytes;

    // Candidates are added from the front until the running total passes the limit. Because the
    // sum is an estimate, writeSavedState still rebuilds the block and checks its real size.
    std::size_t count = 0;
    for (const auto& candidate : candidates)
    {
        total += xmlTextBytes (candidate);
        if (total > (std::size_t) detail::maxStateBlockBytes)
            break;
        ++count;
    }
    return count;
}

//==============================================================================
// Reading clips

std::optional<juce::MidiBuffer> decodeClip (const juce::var& payload)
{
    // Only non-empty text of at most maxMidiBase64Chars characters is decoded. Anything else, or
    // Base64 that fails to convert, rejects the candidate.
    if (! payload.isString())
        return std::nullopt;

    const auto& text = payload.toString();
    if (text.isEmpty() || text.length() > detail::maxMidiBase64Chars)
        return std::nullopt;

    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, text))
        return std::nullopt;

    // readMidiClipData decides whether the decoded bytes form a usable clip. An empty result makes
    // restoreCandidate fail.
    return readMidiClipData (bytes.getData(), bytes.getDataSize());
}

//==============================================================================
// Restoring

bool settingsWithinLimits (const juce::ValueTree& state)
{
    // All fourteen settings must pass. One overlong or non-text setting refuses the whole block.
    return std::all_of (settingTexts.begin(), settingTexts.end(), [&state] (const SettingText& text)
                        { return stringPropertyWithinLimit (state, text.attribute, text.limit); });
}

bool candidateTextsWithinLimits (const juce::ValueTree& node)
{
    const auto withinLimit = [&node] (const CandidateText& text)
    { return stringPropertyWithinLimit (node, text.attribute, text.limit); };
    // Both the candidate's own texts and its ten provenance texts are bounded.
    return std::all_of (candidateTexts.begin(), candidateTexts.end(), withinLimit)
        && std::all_of (generationTexts.begin(), generationTexts.end(), withinLimit);
}

std::optional<std::vector<MidiArticulationEvent>> restoreArticulations (const juce::ValueTree& node)
{
    std::vector<MidiArticulationEvent> articulations;
    // The reservation is bounded because restoreCandidate has already checked the child count
    // against maxArticulationsPerCandidate.
    articulations.reserve ((std::size_t) node.getNumChildren());

    for (const auto& child : node)
    {
        // A child of another type, or an overlong name, fails the candidate and so the whole
        // restore.
        if (! child.hasType (articulationType)
            || ! stringPropertyWithinLimit (child, nameAttribute, detail::maxArticulationNameChars))
            return std::nullopt;

        MidiArticulationEvent articulation;
        // Missing or out-of-range numbers are clamped, not rejected. Channel 0 becomes 1 and
        // channel 20 becomes 16.
        articulation.tick = std::max (0, getIntProperty (child, tickAttribute, 0));
        articulation.durationTicks = std::max (0, getIntProperty (child, durationTicksAttribute, 0));
        articulation.channel = juce::jlimit (1, 16, getIntProperty (child, channelAttribute, 1));
        articulation.name = getStringProperty (child, nameAttribute, {}).trim();
        // An event whose trimmed name is empty is dropped quietly, without failing the candidate.
        if (articulation.name.isNotEmpty())
            articulations.push_back (std::move (articulation));
    }
    return articulations;
}

std::optional<MidiCandidate> restoreCandidate (const juce::ValueTree& node)
{
    // The cheap checks run first: type, text limits and articulation count come before any Base64
    // decoding.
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
    // Numeric provenance is -1 when the attribute is missing, and the cache-hit flag is false.
    generation.elapsedMs = getIntProperty (node, elapsedMsAttribute, -1);
    generation.replayCacheHit = getBoolProperty (node, replayCacheHitAttribute, false);
    generation.promptTokens = getIntProperty (node, promptTokensAttribute, -1);
    generation.completionTokens = getIntProperty (node, completionTokensAttribute, -1);
    generation.totalTokens = getIntProperty (node, totalTokensAttribute, -1);

    // A candidate without a decodable clip fails, and the session with it.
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
    // A block without a candidate set still restores: the list comes back empty with no selection.
    if (! set.isValid())
        return MidiCandidateSession { {}, -1 };
    // The count is checked before any candidate is decoded.
    if (set.getNumChildren() > detail::maxSavedCandidates)
        return std::nullopt;

    MidiCandidateSession session;
    for (const auto& node : set)
    {
        // Candidates are all or nothing. One bad candidate makes restoreSavedSession return
        // nothing, and setStateInformation then leaves the session untouched.
        auto candidate = restoreCandidate (node);
        if (! candidate)
            return std::nullopt;
        session.candidates.push_back (std::move (*candidate));
    }
    // A saved index outside the list falls back to 0. For example, index 7 with 3 candidates gives
    // 0.
    session.selectedIndex = normalisedSelectedIndex (getIntProperty (set, selectedIndexAttribute, -1),
                                                     session.candidates.size());
    return session;
}

std::vector<int> restorePitchClasses (const juce::ValueTree& state, const std::vector<int>& current)
{
    std::vector<int> restored;
    // An absent AllowedPitchClasses child yields an invalid tree, and iterating it visits nothing.
    // readSavedStateTree has already bounded the child count.
    for (const auto& child : state.getChildWithName (pitchClassesType))
    {
        const auto value = getIntProperty (child, valueAttribute, -1);
        if (isPitchClass (value))
            restored.push_back (value);
    }
    // If no valid value is restored, the current list is kept. An empty or all-invalid saved list
    // therefore never clears the allowed pitch classes.
    return restored.empty() ? current : restored;
}

TavoMelodyUiState restoreSettings (const juce::ValueTree& state, const TavoMelodyUiState& current)
{
    // Starting from the current settings keeps every field the document doesn't carry.
    TavoMelodyUiState settings = current;
    for (const auto& text : settingTexts)
        settings.*(text.field) = getStringProperty (state, text.attribute, current.*(text.field));
    // The seed changes only when the attribute is present. A negative value becomes 0.
    if (state.hasProperty (generationSeedAttribute))
        settings.generationSeed = std::max (0, getIntProperty (state, generationSeedAttribute, 0));
    settings.allowedPitchClasses = restorePitchClasses (state, current.allowedPitchClasses);
    settings.onboardingFirstSuccessCompleted = getBoolProperty (state, firstSuccessAttribute, current.onboardingFirstSuccessCompleted);
    settings.onboardingSkipped = getBoolProperty (state, skippedAttribute, current.onboardingSkipped);
    return settings;
}

//==============================================================================
// The XML shape check

bool isXmlSpace (char c) noexcept
{
    // Accepts the space character and the bytes 9 to 13 (tab, line feed, vertical tab, form feed,
    // carriage return).
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The identifier characters of JUCE's reader, ASCII only: a name with other
// characters is refused.
bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.';
}

char asciiLower (char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c;
}

bool isHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Makes one forward pass over the raw bytes with p, counting nodes (elements, text runs and CDATA
// sections) and distinct names. The names set holds views into the input, so a scanner must not
// outlive the text it was given.
class XmlShapeScanner
{
public:
    // end stops at the first NUL byte within size, so bytes after a NUL are never scanned.
    XmlShapeScanner (const char* text, std::size_t size)
        : p (text), end (text + ::strnlen (text, size))
    {
    }

    detail::XmlShape run()
    {
        using detail::XmlShape;
        // JUCE's character pointer steps over as many bytes as a lead byte
        // announces without looking at them, and decodes overlong forms: a
        // broken or overlong sequence hides a '<' or '>' from the reader or
        // shows it one this scan never saw (C0 BC reads as '<'), and the
        // reader can then loop for ever. Only well-formed UTF-8 goes on.
        if (! isWellFormedUtf8 (std::string_view (p, (std::size_t) (end - p))))
            return XmlShape::invalidUtf8;

        // Before the root: white space, comments and processing instructions
        // (the XML declaration among them).
        if (! skipSpace (true) || p >= end)
            return XmlShape::malformed;
        // A DOCTYPE before the root gets its own result rather than plain malformed.
        if (startsWith ("<!DOCTYPE"))
            return XmlShape::declaration;
        if (*p != '<')
            return XmlShape::malformed;

        // depth counts open elements. readTag consumes one start tag, and readContent consumes
        // text, comments, CDATA and end tags until the next start tag or until the root closes.
        // Trace for "<a><b/></a>": a opens (depth 1), readContent stops at "<b", b self-closes,
        // and readContent reaches "</a>" (depth 0) and returns ok.
        int depth = 0;
        for (;;)
        {
            bool opened = false;
            if (const auto shape = readTag (opened); shape != XmlShape::ok)
                return shape;
            if (opened && ++depth > detail::maxXmlDepth)
                return XmlShape::tooDeep;
            // A self-closing root ends the scan immediately.
            if (depth == 0)
                return XmlShape::ok;

            if (const auto shape = readContent (depth); shape != XmlShape::ok || depth == 0)
                return shape;
        }
    }

private:
    // The read position, which only moves forward.
    const char* p;
    const char* const end;
    // Elements, text runs and CDATA sections seen so far, checked against maxXmlNodes.
    int nodes = 0;
    // Element and attribute names share this one set.
    std::unordered_set<std::string_view> names;

    bool startsWith (std::string_view text) const noexcept
    {
        // The length check comes before memcmp, so it never reads past end.
        return (std::size_t) (end - p) >= text.size() && std::memcmp (p, text.data(), text.size()) == 0;
    }

    // The pattern must be lower case, because only the input bytes are folded.
    bool startsWithIgnoringCase (std::string_view text) const noexcept
    {
        if ((std::size_t) (end - p) < text.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (asciiLower (p[i]) != text[i])
                return false;
        return true;
    }

    bool skipPast (std::string_view terminator) noexcept
    {
        // If the terminator is not found, p is left unchanged and the caller reports malformed.
        const auto* found = std::search (p, end, terminator.begin(), terminator.end());
        if (found == end)
            return false;
        p = found + terminator.size();
        return true;
    }

    // White space and comments, and processing instructions where allowed.
    // Inside the root a processing instruction is refused: JUCE's reader loops
    // forever on one that is followed by text.
    bool skipSpace (bool allowInstructions) noexcept
    {
        for (;;)
        {
            while (p < end && isXmlSpace (*p))
                ++p;

            // An unterminated comment fails the scan.
            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                // Outside the prologue, any "<?" makes the caller return malformed.
                p += 2;
                if (! allowInstructions || ! skipPast ("?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    detail::XmlShape countNode() noexcept
    {
        // Pre-increment, so the node that crosses maxXmlNodes is the one refused.
        return ++nodes > detail::maxXmlNodes ? detail::XmlShape::tooManyNodes : detail::XmlShape::ok;
    }

    detail::XmlShape readName (std::string_view& name)
    {
        const auto* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        name = std::string_view (start, (std::size_t) (p - start));
        if (name.empty())
            return detail::XmlShape::malformed;

        // Repeated names are stored once. Only new names count toward maxXmlDistinctNames.
        names.insert (name);
        return (int) names.size() > detail::maxXmlDistinctNames ? detail::XmlShape::tooManyNames : detail::XmlShape::ok;
    }

    // "&" and one of the five named entities or a numeric one; anything else
    // makes JUCE's reader skip text unpredictably.
    detail::XmlShape readEntity() noexcept
    {
        // Steps past '&'. Named entities match case-insensitively, so "&AMP;" passes but "&nbsp;"
        // does not.
        ++p;
        for (const std::string_view named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWithIgnoringCase (named))
            {
                p += named.size();
                return detail::XmlShape::ok;
            }
        }

        if (p >= end || *p != '#')
            return detail::XmlShape::malformed;
        ++p;

        const bool hex = p < end && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        // A numeric reference has at most 8 hex or 12 decimal digits and must end in ';'. For
        // example, "&#x41;" passes, while "&#;" and "&#65" are refused.
        const int maxDigits = hex ? 8 : 12;

        int digits = 0;
        while (p < end && (hex ? isHexDigit (*p) : (*p >= '0' && *p <= '9')))
        {
            ++p;
            if (++digits > maxDigits)
                return detail::XmlShape::malformed;
        }
        if (digits == 0 || p >= end || *p != ';')
            return detail::XmlShape::malformed;
        ++p;
        return detail::XmlShape::ok;
    }

    detail::XmlShape readQuoted() noexcept
    {
        // The opening quote, single or double, is the only one that ends the value. The other kind
        // may appear inside it.
        const auto quote = *p++;
        while (p < end && *p != quote)
        {
            if (*p == '&')
            {
                if (const auto shape = readEntity(); shape != detail::XmlShape::ok)
                    return shape;
            }
            else
            {
                ++p;
            }
        }
        if (p >= end)
            return detail::XmlShape::malformed;
        ++p;
        return detail::XmlShape::ok;
    }

    // At '<': the name and attributes of an element, up to "/>" or ">".
    detail::XmlShape readTag (bool& opened)
    {
        using detail::XmlShape;
        // Steps past '<'. Every element counts as a node before its attributes are read.
        ++p;
        std::string_view name;
        if (const auto shape = readName (name); shape != XmlShape::ok)
            return shape;
        if (const auto shape = countNode(); shape != XmlShape::ok)
            return shape;

        for (;;)
        {
            if (! skipSpace (false) || p >= end)
                return XmlShape::malformed;
            if (startsWith ("/>"))
            {
                p += 2;
                opened = false;
                return XmlShape::ok;
            }
            if (*p == '>')
            {
                ++p;
                opened = true;
                return XmlShape::ok;
            }

            std::string_view attribute;
            if (const auto shape = readName (attribute); shape != XmlShape::ok)
                return shape;
            // An attribute named "base64:..." is one JUCE's reader would turn into binary data, so
            // it is refused outright.
            if (attribute.substr (0, 7) == "base64:")
                return XmlShape::binaryAttribute;
            // White space is allowed on both sides of '='. The value must be quoted.
            if (! skipSpace (false) || p >= end || *p != '=')
                return XmlShape::malformed;
            ++p;
            if (! skipSpace (false) || p >= end || (*p != '"' && *p != '\''))
                return XmlShape::malformed;
            if (const auto shape = readQuoted(); shape != XmlShape::ok)
                return shape;
        }
    }

    // A run of character data up to the next '<'.
    detail::XmlShape readText() noexcept
    {
        // Each run of text counts as one node.
        if (const auto shape = countNode(); shape != detail::XmlShape::ok)
            return shape;
        while (p < end && *p != '<')
        {
            if (*p == '&')
            {
                if (const auto shape = readEntity(); shape != detail::XmlShape::ok)
                    return shape;
            }
            else
            {
                ++p;
            }
        }
        // Text that runs to the end without another '<' is malformed, because the root is still
        // open.
        return p < end ? detail::XmlShape::ok : detail::XmlShape::malformed;
    }

    // The children of open elements, up to the next opening tag (p at its '<')
    // or until the root closes (depth 0).
    detail::XmlShape readContent (int& depth)
    {
        using detail::XmlShape;
        for (;;)
        {
            if (! skipSpace (false) || p >= end)
                return XmlShape::malformed;

            if (*p != '<')
            {
                if (const auto shape = readText(); shape != XmlShape::ok)
                    return shape;
            }
            else if (startsWith ("</"))
            {
                // The end tag's name is not compared with the open element. The scan only skips to
                // '>' and lowers the depth.
                if (! skipPast (">"))
                    return XmlShape::malformed;
                if (--depth == 0)
                    return XmlShape::ok;
            }
            else if (startsWith ("<![CDATA["))
            {
                p += 9;
                if (! skipPast ("]]>"))
                    return XmlShape::malformed;
                // A CDATA section counts as a node once its terminator is found.
                if (const auto shape = countNode(); shape != XmlShape::ok)
                    return shape;
            }
            else if (startsWith ("<!"))
            {
                // Any other "<!" construct inside the root, a DOCTYPE among them, is refused.
                return XmlShape::malformed;
            }
            else
            {
                // A start tag: control returns to run() with p at its '<'.
                return XmlShape::ok;
            }
        }
    }
};
} // namespace

//==============================================================================

namespace detail
{
XmlShape checkXmlShape (const char* text, std::size_t size)
{
    // A null pointer is malformed, not a crash.
    if (text == nullptr)
        return XmlShape::malformed;
    return XmlShapeScanner (text, size).run();
}
} // namespace detail

//==============================================================================

int normalisedSelectedIndex (int index, std::size_t count) noexcept
{
    // With 3 candidates, index 2 stays 2 while 3 and -1 both become 0. With no candidates, the
    // result is -1 whatever the index.
    if (count == 0)
        return -1;
    return index >= 0 && (std::size_t) index < count ? index : 0;
}

juce::MemoryBlock writeSavedState (const TavoMelodyUiState& uiState, const MidiCandidateSession& session)
{
    std::vector<juce::ValueTree> candidates;
    int selectedIndex = -1;
    // At most maxSavedCandidates candidates are taken, counting only those whose clip could be
    // written.
    for (std::size_t i = 0; i < session.candidates.size() && candidates.size() < (std::size_t) detail::maxSavedCandidates; ++i)
    {
        const auto& candidate = session.candidates[i];
        const auto midiFile = writeMidiClipData (candidate.midi);
        if (midiFile.isEmpty())
            continue;   // a clip no MIDI file can hold would make the whole block unreadable

        // The selection is remapped to the candidate's position among those kept. If the selected
        // clip was skipped or lies past the cap, selectedIndex stays -1 and stateBlock normalises
        // it to 0.
        if ((int) i == session.selectedIndex)
            selectedIndex = (int) candidates.size();
        candidates.push_back (candidateTree (candidate, midiFile));
    }

    auto block = stateBlock (uiState, candidates, selectedIndex);
    // The usual case is a single build that fits.
    if (block.getSize() <= (std::size_t) detail::maxStateBlockBytes)
        return block;

    // Too large to be read back: keep the newest candidates that fit.
    candidates.resize (candidatesThatFit (uiState, candidates));
    // The estimate can be off, so each pass rebuilds the block and drops the last candidate until
    // it fits. For example, if 6 of 10 fit and the selection was 9, it falls back to 0. With no
    // candidates left, the block is returned whatever its size.
    for (;;)
    {
        if (selectedIndex >= (int) candidates.size())
            selectedIndex = 0;
        block = stateBlock (uiState, candidates, selectedIndex);
        if (block.getSize() <= (std::size_t) detail::maxStateBlockBytes || candidates.empty())
            return block;
        candidates.pop_back();
    }
}

std::optional<juce::ValueTree> readSavedStateTree (const void* data, int sizeInBytes)
{
    // Null, empty or oversized data is refused before any byte is read.
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > detail::maxStateBlockBytes)
        return std::nullopt;

    // The envelope, read as juce::AudioProcessor::getXmlFromBinary reads it.
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != detail::stateEnvelopeMagic)
        return std::nullopt;
    // The header is a 4-byte magic followed by a 4-byte little-endian length. A length that is
    // zero, or that reads as negative once cast to int, is refused.
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declaredLength <= 0)
        return std::nullopt;

    const auto* text = static_cast<const char*> (data) + 8;
    // The smaller of the declared length and the bytes actually present is used. For example, 100
    // bytes declaring 500 give 92.
    const auto textLength = std::min (sizeInBytes - 8, declaredLength);
    // The raw text must pass the shape check before juce::parseXML sees it.
    if (detail::checkXmlShape (text, (std::size_t) textLength) != detail::XmlShape::ok)
        return std::nullopt;

    auto state = [text, textLength]
    {
        // The same span that was checked is parsed.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (text, textLength));
        return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    }();

    // Only the root type, setting texts and pitch-class count are checked here. Candidates are
    // checked later, in restoreSavedSession.
    if (! state.isValid() || ! state.hasType (stateType) || ! settingsWithinLimits (state))
        return std::nullopt;

    if (state.getChildWithName (pitchClassesType).getNumChildren() > detail::maxPitchClasses)
        return std::nullopt;

    return state;
}

std::optional<SavedSession> restoreSavedSession (const juce::ValueTree& state, const TavoMelodyUiState& current)
{
    // Candidates are restored first because they are the only part that can fail. Settings always
    // restore, using fallbacks.
    auto candidates = restoreCandidates (state);
    if (! candidates)
        return std::nullopt;

    return SavedSession { restoreSettings (state, current), std::move (*candidates) };
}
} // namespace tavo::melody
