/*
 * Writes and reads the JSON text-event payloads that carry a clip's generation details and
 * articulation marks in a MIDI file. The writers put a compact JSON object behind a fixed prefix.
 * FileMetadataReader::offer routes each text event by its prefix to one reader, which checks size,
 * UTF-8, JSON shape and per-field bounds before storing anything. moveInto hands the gathered
 * values to an import result. Once a generation payload is accepted, later ones are ignored; until
 * then each readable payload may update the seed and variant index, while articulations pile up in
 * the order offered.
 */
#include "melody/midi/detail/MidiFileMetadata.h"

#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"
#include "melody/common/Utf8.h"
#include "melody/midi/MidiFileIO.h"
#include "melody/midi/detail/MidiTrackEvents.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavo::melody::detail
{
namespace
{
// Generation fields are read only from payloads up to this size; larger ones can still supply the
// seed.
constexpr std::size_t maxGenerationPayloadBytes = 4096;
// The seed and variant index are read from larger payloads too; the bound
// keeps a hostile text event from costing more than a few milliseconds.
constexpr std::size_t maxSeedPayloadBytes = 65536;
// Bounds for the articulation forms: the JSON payload in bytes, and the older whole text and the
// name in characters.
constexpr std::size_t maxArticulationPayloadBytes = 1024;
constexpr int maxOlderArticulationChars = 1024;
constexpr int maxArticulationNameChars = 128;

// Blank or all-space strings are left out of the JSON, and kept ones are trimmed.
void setStringPropertyIfPresent (juce::DynamicObject& object, const char* key, const juce::String& value)
{
    const auto trimmed = value.trim();
    if (trimmed.isNotEmpty())
        object.setProperty (key, trimmed);
}

// A negative count means unknown and is not written.
void setCountPropertyIfKnown (juce::DynamicObject& object, const char* key, int value)
{
    if (value >= 0)
        object.setProperty (key, value);
}

bool startsWith (std::string_view text, std::string_view prefix) noexcept
{
    return text.size() >= prefix.size() && text.substr (0, prefix.size()) == prefix;
}

// Text of an event as a String; none when the bytes are not clean UTF-8.
std::optional<juce::String> utf8Text (std::string_view bytes)
{
    // An embedded zero byte refuses the text before it is decoded.
    if (bytes.find ('\0') != std::string_view::npos)
        return std::nullopt;
    return textFromOutside (bytes);
}

juce::DynamicObject* objectOf (const juce::var& value)
{
    return value.getDynamicObject();
}

// Missing or null: accepted, out untouched. A string within the limit (after
// trimming): accepted and stored. Anything else: refused.
bool readBoundedStringProperty (const juce::var& value, const char* key, juce::String& out, int limit)
{
    // A value that is not an object is refused, which makes readGenerationMetadata fail as a
    // whole.
    auto* object = objectOf (value);
    if (object == nullptr)
        return false;
    if (! object->hasProperty (key))
        return true;

    const auto& property = object->getProperty (key);
    if (property.isVoid())
        return true;
    if (! property.isString())
        return false;

    const auto trimmed = property.toString().trim();
    // The limit counts characters after trimming. For example, "  abc  " has length 3.
    if (trimmed.length() > limit)
        return false;
    out = trimmed;
    return true;
}

// A whole number from 0 to 2147483647, else -1.
int intProperty (const juce::var& value, const char* key)
{
    auto* object = objectOf (value);
    if (object == nullptr || ! object->hasProperty (key))
        return -1;

    const auto& property = object->getProperty (key);
    // Only numeric JSON values count; a string such as "5" gives -1.
    if (! (property.isInt() || property.isInt64() || property.isDouble()))
        return -1;

    const auto number = (double) property;
    // For example, 3.0 gives 3, while 3.5, -1 and 1e10 each give -1.
    if (! std::isfinite (number) || number != std::floor (number) || number < 0.0
        || number > (double) std::numeric_limits<int>::max())
        return -1;
    return (int) number;
}

std::optional<MidiGenerationMetadata> readGenerationMetadata (const juce::var& value)
{
    struct BoundedString
    {
        const char* key;
        juce::String MidiGenerationMetadata::*field;
        int limit;
    };
    // Each entry holds a key, the member it fills and its character limit. A single refusal
    // discards all the metadata.
    static const BoundedString strings[] {
        { "source", &MidiGenerationMetadata::source, 128 },
        { "modelTier", &MidiGenerationMetadata::modelTier, 128 },
        { "gatewayModel", &MidiGenerationMetadata::gatewayModel, 256 },
        { "providerModel", &MidiGenerationMetadata::providerModel, 256 },
        { "reasoningEffort", &MidiGenerationMetadata::reasoningEffort, 64 },
        { "serviceTier", &MidiGenerationMetadata::serviceTier, 64 },
        { "requestId", &MidiGenerationMetadata::requestId, 256 },
        { "requestFingerprint", &MidiGenerationMetadata::requestFingerprint, 64 },
        { "resultMidiFingerprint", &MidiGenerationMetadata::resultMidiFingerprint, 64 },
        { "responseId", &MidiGenerationMetadata::responseId, 256 },
    };

    MidiGenerationMetadata metadata;
    for (const auto& entry : strings)
        if (! readBoundedStringProperty (value, entry.key, metadata.*entry.field, entry.limit))
            return std::nullopt;

    // A missing or invalid count stays -1, meaning unknown.
    metadata.elapsedMs = intProperty (value, "elapsedMs");
    metadata.promptTokens = intProperty (value, "promptTokens");
    metadata.completionTokens = intProperty (value, "completionTokens");
    metadata.totalTokens = intProperty (value, "totalTokens");

    const auto* object = objectOf (value);
    const auto& cacheHit = object->getProperty ("replayCacheHit");
    // Only a JSON boolean true sets the flag; 1 or "true" leave it false.
    metadata.replayCacheHit = cacheHit.isBool() && (bool) cacheHit;
    return metadata;
}

// "key=value" pieces separated by ";": the trimmed value of the first piece
// that starts with key and "=".
juce::String metadataProperty (const juce::String& text, const juce::String& key)
{
    // Requires the key directly followed by "=". For example, in "name=Legato; channel=2" the key
    // channel gives "2", but "channel = 2" would not match.
    const auto wanted = key + "=";
    for (const auto& piece : juce::StringArray::fromTokens (text, ";", ""))
    {
        const auto trimmed = piece.trim();
        if (trimmed.startsWith (wanted))
            return trimmed.substring (wanted.length()).trim();
    }
    return {};
}

// A decimal number of digits only, at most `limit`.
std::optional<int> digitsWithin (const juce::String& text, int limit)
{
    // Digits only, so a sign, a space or a decimal point is refused.
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    std::int64_t value = 0;
    for (auto cursor = text.getCharPointer(); ! cursor.isEmpty(); ++cursor)
    {
        value = value * 10 + (*cursor - '0');
        // Stops as soon as the value passes the limit, so a long digit run cannot overflow. For
        // example, "17" with limit 16 is refused.
        if (value > limit)
            return std::nullopt;
    }
    return (int) value;
}
} // namespace

bool hasGenerationMetadata (const MidiGenerationMetadata& metadata)
{
    // Any non-blank string, any known count or a cache hit makes the metadata worth keeping.
    for (const auto* text : { &metadata.source, &metadata.modelTier, &metadata.gatewayModel, &metadata.providerModel,
                              &metadata.reasoningEffort, &metadata.serviceTier, &metadata.requestId,
                              &metadata.requestFingerprint, &metadata.resultMidiFingerprint, &metadata.responseId })
        if (text->trim().isNotEmpty())
            return true;

    return metadata.elapsedMs >= 0 || metadata.replayCacheHit || metadata.promptTokens >= 0
        || metadata.completionTokens >= 0 || metadata.totalTokens >= 0;
}

juce::String generationMetadataText (const MidiCandidate& candidate)
{
    const auto& metadata = candidate.generation;
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    setStringPropertyIfPresent (*object, "source", metadata.source);
    setStringPropertyIfPresent (*object, "modelTier", metadata.modelTier);
    setStringPropertyIfPresent (*object, "gatewayModel", metadata.gatewayModel);
    setStringPropertyIfPresent (*object, "providerModel", metadata.providerModel);
    setStringPropertyIfPresent (*object, "reasoningEffort", metadata.reasoningEffort);
    setStringPropertyIfPresent (*object, "serviceTier", metadata.serviceTier);
    setStringPropertyIfPresent (*object, "requestId", metadata.requestId);
    setStringPropertyIfPresent (*object, "requestFingerprint", metadata.requestFingerprint);
    setStringPropertyIfPresent (*object, "resultMidiFingerprint", metadata.resultMidiFingerprint);
    setStringPropertyIfPresent (*object, "responseId", metadata.responseId);
    setCountPropertyIfKnown (*object, "elapsedMs", metadata.elapsedMs);
    // Written even when false, unlike the optional fields.
    object->setProperty ("replayCacheHit", metadata.replayCacheHit);
    setCountPropertyIfKnown (*object, "promptTokens", metadata.promptTokens);
    setCountPropertyIfKnown (*object, "completionTokens", metadata.completionTokens);
    setCountPropertyIfKnown (*object, "totalTokens", metadata.totalTokens);
    // Negative seeds and variant indices are written as 0.
    object->setProperty ("candidateSeed", std::max (0, candidate.seed));
    object->setProperty ("variantIndex", std::max (0, candidate.variantIndex));
    return juce::String (generationMetadataPrefix) + toJsonText (juce::var (object.get()), { JsonSpacing::none });
}

juce::String articulationText (const MidiArticulationEvent& articulation)
{
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("name", articulation.name.trim());
    object->setProperty ("durationTicks", std::max (0, articulation.durationTicks));
    // Channel is clamped into 1..16 and duration to 0 or more, matching what readArticulationJson
    // accepts.
    object->setProperty ("channel", juce::jlimit (1, 16, articulation.channel));
    return juce::String (articulationJsonMetadataPrefix) + toJsonText (juce::var (object.get()), { JsonSpacing::none });
}

void FileMetadataReader::offer (std::string_view text, int clipTick)
{
    // The JSON articulation prefix is tested before the older one, so a text with it never reaches
    // readOlderArticulation. Texts with no known prefix are ignored.
    if (startsWith (text, generationMetadataPrefix))
        readGeneration (text.substr (std::strlen (generationMetadataPrefix)));
    else if (startsWith (text, articulationJsonMetadataPrefix))
        readArticulationJson (text.substr (std::strlen (articulationJsonMetadataPrefix)), clipTick);
    else if (startsWith (text, articulationMetadataPrefix))
        readOlderArticulation (text, clipTick);
}

void FileMetadataReader::moveInto (MidiFileImportResult& result)
{
    // Meant to be called once, after every text event of the file has been offered.
    result.generation = std::move (generation);
    result.candidateSeed = candidateSeed;
    result.variantIndex = variantIndex;
    result.articulations = std::move (articulations);
}


void FileMetadataReader::readGeneration (std::string_view payload)
{
    // Payloads over 65536 bytes are ignored entirely, as is everything after an accepted
    // generation.
    if (generation.has_value() || payload.size() > maxSeedPayloadBytes)
        return;

    const auto text = utf8Text (payload);
    juce::var value;
    if (! text || ! parseGuardedJson (*text, value))
        return;

    // Generation fields need an object of at most 4096 bytes, and are kept only when some field is
    // set.
    if (payload.size() <= maxGenerationPayloadBytes && objectOf (value) != nullptr)
        if (auto metadata = readGenerationMetadata (value); metadata && hasGenerationMetadata (*metadata))
            generation = std::move (metadata);

    // Read from any parsed payload within the seed bound. intProperty gives -1 for a non-object,
    // which leaves the current values.
    if (const auto seed = intProperty (value, "candidateSeed"); seed >= 0)
        candidateSeed = seed;
    if (const auto variant = intProperty (value, "variantIndex"); variant >= 0)
        variantIndex = variant;
}

void FileMetadataReader::readArticulationJson (std::string_view payload, int clipTick)
{
    // The byte size is checked before any decoding or parsing.
    if (payload.size() > maxArticulationPayloadBytes)
        return;

    const auto text = utf8Text (payload);
    juce::var value;
    if (! text || ! parseGuardedJson (*text, value) || objectOf (value) == nullptr)
        return;

    juce::String name;
    // The name is required: non-empty and at most 128 characters.
    if (! readBoundedStringProperty (value, "name", name, maxArticulationNameChars) || name.isEmpty())
        return;

    const auto duration = intProperty (value, "durationTicks");
    const auto channel = intProperty (value, "channel");
    // Both fields are required in this form; a missing one reads as -1 and refuses the mark.
    if (duration < 0 || duration > maxClipTick || channel < 1 || channel > 16)
        return;

    // A negative clip tick is placed at 0.
    articulations.push_back ({ std::max (0, clipTick), duration, name, channel });
}

void FileMetadataReader::readOlderArticulation (std::string_view wholeText, int clipTick)
{
    // A character takes at most four bytes.
    if (wholeText.size() > 4 * (std::size_t) maxOlderArticulationChars)
        return;

    const auto text = utf8Text (wholeText);
    if (! text || text->length() > maxOlderArticulationChars)
        return;

    // The prefix is removed by its length in characters of the decoded text.
    const auto rest = text->substring (juce::String (articulationMetadataPrefix).length());
    const auto name = metadataProperty (rest, "name");
    if (name.isEmpty() || name.length() > maxArticulationNameChars)
        return;

    const auto durationText = metadataProperty (rest, "durationTicks");
    const auto channelText = metadataProperty (rest, "channel");
    // In the older form a missing duration means 0 and a missing channel means 1. A present value
    // must be plain digits within its bound, and channel 0 is refused.
    const auto duration = durationText.isEmpty() ? std::optional<int> (0) : digitsWithin (durationText, maxClipTick);
    const auto channel = channelText.isEmpty() ? std::optional<int> (1) : digitsWithin (channelText, 16);
    if (! duration || ! channel || *channel < 1)
        return;

    articulations.push_back ({ std::max (0, clipTick), *duration, name, *channel });
}
} // namespace tavo::melody::detail
