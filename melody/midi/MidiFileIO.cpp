#include "melody/midi/MidiFileIO.h"

#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"
#include "melody/common/Utf8.h"
#include "melody/midi/MidiBufferBuilder.h"
#include "melody/midi/MidiRepair.h"
#include "melody/midi/detail/MidiFileScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace tavo::melody
{
namespace
{
constexpr std::size_t maxImportBytes = 8 * 1024 * 1024;
constexpr std::size_t maxImportEvents = 20000;
constexpr std::size_t maxImportNoteOns = 4096;
constexpr int maxClipTick = 15728640;
constexpr int minTracks = 1;
constexpr int maxTracks = 256;

constexpr std::size_t maxGenerationPayloadBytes = 4096;
// The seed and variant index are read from larger payloads too; the bound
// keeps a hostile text event from costing more than a few milliseconds.
constexpr std::size_t maxSeedPayloadBytes = 65536;
constexpr std::size_t maxArticulationPayloadBytes = 1024;
constexpr int maxOlderArticulationChars = 1024;
constexpr int maxArticulationNameChars = 128;

// A delta time in a track takes at most four variable-length bytes.
constexpr std::int64_t maxDeltaTicks = 0x0fffffff;

// File names: at most 255 bytes on the file systems we write to. The rest is
// room for a number in brackets, ".mid" and the temporary file's "_temp" and
// eight hexadecimal digits.
constexpr int maxExportNameBytes = 200;
constexpr int exportBufferBytes = 16384;

juce::String defaultExportName() { return "Tavo Melody Candidate"; }

juce::String errorNotReadable() { return utf8 ("文件不存在或无法读取"); }
juce::String errorEmpty()       { return utf8 ("文件为空或不是有效 MIDI"); }
juce::String errorTooLarge()    { return utf8 ("文件过大，请导出 8 MB 以内的 MIDI 片段"); }
juce::String errorCorrupt()     { return utf8 ("文件损坏或不是有效 MIDI"); }
juce::String errorSmpte()       { return utf8 ("不支持 SMPTE 时间格式，请从 DAW 导出为 PPQ MIDI"); }
juce::String errorFormat()      { return utf8 ("MIDI 时间格式或轨道数量无效"); }
juce::String errorEvents()      { return utf8 ("事件数量过多，请导出精简的 MIDI 片段"); }
juce::String errorTicks()       { return utf8 ("时间位置超出支持范围，请导出较短的 PPQ MIDI 片段"); }
juce::String errorNoteOns()     { return utf8 ("音符数量超过 4096，请先在 DAW 中拆分或精简片段"); }

//==============================================================================
// Event kinds a clip keeps in files: notes, note-offs, polyphonic and channel
// pressure, pitch bends and controllers 1, 2, 11, 64, 66, 67 and 74. Data bytes
// must be below 0x80: JUCE's reader takes whatever follows a status byte, and
// such an event written out again would break the file for every other reader.
bool isKeptController (int controller) noexcept
{
    switch (controller)
    {
        case 1: case 2: case 11: case 64: case 66: case 67: case 74: return true;
        default: return false;
    }
}

bool isKeptClipEvent (const std::uint8_t* bytes, int size) noexcept
{
    if (size < 2)
        return false;

    const auto kind = bytes[0] & 0xf0;
    const auto length = kind == 0xd0 ? 2 : 3;
    if (size < length)
        return false;
    for (int i = 1; i < length; ++i)
        if (bytes[i] >= 0x80)
            return false;

    switch (kind)
    {
        case 0x80: case 0x90: case 0xa0: case 0xd0: case 0xe0: return true;
        case 0xb0: return isKeptController (bytes[1]);
        default: return false;
    }
}

// Whether an event's bytes hold the whole, well-formed message their first
// bytes announce.
// Written into a track, a message cut short (JUCE 7's MidiBuffer::addEvent cuts
// meta events short) would take the following delta times and events for its
// own bytes and spoil the rest of the track.
bool isWholeMessage (const std::uint8_t* bytes, int size) noexcept
{
    if (size < 1 || bytes[0] < 0x80)
        return false;

    const auto status = bytes[0];
    if (status == 0xff)
    {
        // 0xFF, type, variable-length size (at most four bytes), data.
        std::int64_t payload = 0;
        for (int position = 2; position < std::min (size, 6); ++position)
        {
            payload = (payload << 7) | (bytes[position] & 0x7f);
            if ((bytes[position] & 0x80) == 0)
                return position + 1 + payload == size;
        }
        return false;
    }
    if (status == 0xf0)
        return size >= 2 && bytes[size - 1] == 0xf7
            && std::none_of (bytes + 1, bytes + size - 1, [] (std::uint8_t byte) { return byte >= 0x80; });
    if (status == 0xf7)
        return size == 1;
    if (size != juce::MidiMessage::getMessageLengthFromFirstByte (status))
        return false;
    // A data byte with its top bit set would be read back as a status byte.
    return std::none_of (bytes + 1, bytes + size, [] (std::uint8_t byte) { return byte >= 0x80; });
}

bool isNoteOnBytes (const std::uint8_t* bytes, int size) noexcept
{
    return size >= 3 && (bytes[0] & 0xf0) == 0x90 && bytes[2] != 0;
}

bool isNoteOffBytes (const std::uint8_t* bytes, int size) noexcept
{
    return size >= 3 && ((bytes[0] & 0xf0) == 0x80 || ((bytes[0] & 0xf0) == 0x90 && bytes[2] == 0));
}

//==============================================================================
// Writing

struct TimedMessage
{
    int tick = 0;
    juce::MidiMessage message;
};

// A note-off before every note-on that re-triggers a key still sounding, as
// juce::MidiMessageSequence::updateMatchedPairs adds them (in linear time).
std::vector<TimedMessage> withMatchingNoteOffs (std::vector<TimedMessage> events)
{
    std::vector<bool> sounding (16 * 256, false);
    std::vector<TimedMessage> result;
    result.reserve (events.size());

    for (auto& event : events)
    {
        const auto* bytes = event.message.getRawData();
        const auto size = event.message.getRawDataSize();
        if (isNoteOnBytes (bytes, size) || isNoteOffBytes (bytes, size))
        {
            const auto slot = (std::size_t) (bytes[0] & 0x0f) * 256 + bytes[1];
            if (isNoteOnBytes (bytes, size))
            {
                if (sounding[slot])
                    result.push_back ({ event.tick, juce::MidiMessage::noteOff ((bytes[0] & 0x0f) + 1, bytes[1]) });
                sounding[slot] = true;
            }
            else
            {
                sounding[slot] = false;
            }
        }
        result.push_back (std::move (event));
    }
    return result;
}

// A format 1 file with one track at 960 ticks per quarter note, from events
// given in add order (stably sorted by tick here). Empty when a delta time
// would not fit the file format.
juce::MemoryBlock writeOneTrackFile (std::vector<TimedMessage> events, std::optional<std::size_t> maxEvents = std::nullopt,
                                     std::optional<std::size_t> maxNoteOns = std::nullopt)
{
    std::stable_sort (events.begin(), events.end(),
                      [] (const TimedMessage& a, const TimedMessage& b) { return a.tick < b.tick; });
    events = withMatchingNoteOffs (std::move (events));

    // The end-of-track event counts too.
    if (maxEvents && events.size() + 1 > *maxEvents)
        return {};
    if (maxNoteOns)
    {
        const auto noteOns = std::count_if (events.begin(), events.end(), [] (const TimedMessage& event)
                                            { return isNoteOnBytes (event.message.getRawData(), event.message.getRawDataSize()); });
        if ((std::size_t) noteOns > *maxNoteOns)
            return {};
    }

    // The same deltas juce::MidiFile writes.
    std::int64_t lastTick = 0;
    for (const auto& event : events)
    {
        if (std::max<std::int64_t> (0, (std::int64_t) event.tick - lastTick) > maxDeltaTicks)
            return {};
        lastTick = event.tick;
    }

    juce::MidiMessageSequence track;
    for (auto& event : events)
    {
        event.message.setTimeStamp (event.tick);
        track.addEvent (event.message);   // appends: the events are in tick order
    }

    juce::MidiFile file;
    file.setTicksPerQuarterNote (clipTicksPerQuarterNote);
    file.addTrack (track);

    juce::MemoryOutputStream out;
    if (! file.writeTo (out, 1))
        return {};
    return out.getMemoryBlock();
}

bool hasGenerationMetadata (const MidiGenerationMetadata& metadata)
{
    for (const auto* text : { &metadata.source, &metadata.modelTier, &metadata.gatewayModel, &metadata.providerModel,
                              &metadata.reasoningEffort, &metadata.serviceTier, &metadata.requestId,
                              &metadata.requestFingerprint, &metadata.resultMidiFingerprint, &metadata.responseId })
        if (text->trim().isNotEmpty())
            return true;

    return metadata.elapsedMs >= 0 || metadata.replayCacheHit || metadata.promptTokens >= 0
        || metadata.completionTokens >= 0 || metadata.totalTokens >= 0;
}

void setStringPropertyIfPresent (juce::DynamicObject& object, const char* key, const juce::String& value)
{
    const auto trimmed = value.trim();
    if (trimmed.isNotEmpty())
        object.setProperty (key, trimmed);
}

void setCountPropertyIfKnown (juce::DynamicObject& object, const char* key, int value)
{
    if (value >= 0)
        object.setProperty (key, value);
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
    object->setProperty ("replayCacheHit", metadata.replayCacheHit);
    setCountPropertyIfKnown (*object, "promptTokens", metadata.promptTokens);
    setCountPropertyIfKnown (*object, "completionTokens", metadata.completionTokens);
    setCountPropertyIfKnown (*object, "totalTokens", metadata.totalTokens);
    object->setProperty ("candidateSeed", std::max (0, candidate.seed));
    object->setProperty ("variantIndex", std::max (0, candidate.variantIndex));
    return juce::String (generationMetadataPrefix) + toJsonText (juce::var (object.get()), { JsonSpacing::none });
}

juce::String articulationText (const MidiArticulationEvent& articulation)
{
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("name", articulation.name.trim());
    object->setProperty ("durationTicks", std::max (0, articulation.durationTicks));
    object->setProperty ("channel", juce::jlimit (1, 16, articulation.channel));
    return juce::String (articulationJsonMetadataPrefix) + toJsonText (juce::var (object.get()), { JsonSpacing::none });
}

// The export track: the kept events of the (repaired) clip, then the
// generation text at tick 0 when due, then one text per named articulation;
// at equal ticks in that order.
std::vector<TimedMessage> exportTrackEvents (const MidiCandidate& candidate)
{
    std::vector<TimedMessage> events;
    events.reserve ((std::size_t) candidate.midi.getNumEvents() + candidate.articulations.size() + 1);

    for (const auto event : candidate.midi)
        if (isKeptClipEvent (event.data, event.numBytes))
            events.push_back ({ event.samplePosition, juce::MidiMessage (event.data, event.numBytes) });

    if (candidate.seed != 0 || candidate.variantIndex != 0 || hasGenerationMetadata (candidate.generation))
        events.push_back ({ 0, juce::MidiMessage::textMetaEvent (1, generationMetadataText (candidate)) });

    for (const auto& articulation : candidate.articulations)
        if (articulation.name.trim().isNotEmpty())
            events.push_back ({ std::max (0, articulation.tick), juce::MidiMessage::textMetaEvent (1, articulationText (articulation)) });

    return events;
}

juce::String truncatedToUtf8Bytes (const juce::String& text, int maxBytes)
{
    auto cursor = text.getCharPointer();
    int bytes = 0;
    juce::String result;

    while (! cursor.isEmpty())
    {
        const auto character = cursor.getAndAdvance();
        bytes += (int) juce::CharPointer_UTF8::getBytesRequiredFor (character);
        if (bytes > maxBytes)
            break;
        result += juce::String::charToString (character);
    }
    return result;
}

bool isLeadingNameCharToStrip (juce::juce_wchar character) noexcept
{
    return character == '~' || character == '.' || juce::CharacterFunctions::isWhitespace (character);
}

bool writeFileThroughTemporary (const juce::File& target, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile(), exportBufferBytes);
        if (! out.openedOk())
            return false;
        if (! out.write (bytes.getData(), bytes.getSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

//==============================================================================
// Reading metadata

bool startsWith (std::string_view text, std::string_view prefix) noexcept
{
    return text.size() >= prefix.size() && text.substr (0, prefix.size()) == prefix;
}

// Text of an event as a String; empty when the bytes are not clean UTF-8.
std::optional<juce::String> utf8Text (std::string_view bytes)
{
    if (bytes.find ('\0') != std::string_view::npos
        || ! juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return std::nullopt;
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

juce::DynamicObject* objectOf (const juce::var& value)
{
    return value.getDynamicObject();
}

// Missing or null: accepted, out untouched. A string within the limit (after
// trimming): accepted and stored. Anything else: refused.
bool readBoundedStringProperty (const juce::var& value, const char* key, juce::String& out, int limit)
{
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
    if (! (property.isInt() || property.isInt64() || property.isDouble()))
        return -1;

    const auto number = (double) property;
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

    metadata.elapsedMs = intProperty (value, "elapsedMs");
    metadata.promptTokens = intProperty (value, "promptTokens");
    metadata.completionTokens = intProperty (value, "completionTokens");
    metadata.totalTokens = intProperty (value, "totalTokens");

    const auto* object = objectOf (value);
    const auto& cacheHit = object->getProperty ("replayCacheHit");
    metadata.replayCacheHit = cacheHit.isBool() && (bool) cacheHit;
    return metadata;
}

// "key=value" pieces separated by ";": the trimmed value of the first piece
// that starts with key and "=".
juce::String metadataProperty (const juce::String& text, const juce::String& key)
{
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
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    std::int64_t value = 0;
    for (auto cursor = text.getCharPointer(); ! cursor.isEmpty(); ++cursor)
    {
        value = value * 10 + (*cursor - '0');
        if (value > limit)
            return std::nullopt;
    }
    return (int) value;
}

// Collects the metadata a file's text events carry, in the order they are read.
class FileMetadataReader
{
public:
    void offer (std::string_view text, int clipTick)
    {
        if (startsWith (text, generationMetadataPrefix))
            readGeneration (text.substr (std::strlen (generationMetadataPrefix)));
        else if (startsWith (text, articulationJsonMetadataPrefix))
            readArticulationJson (text.substr (std::strlen (articulationJsonMetadataPrefix)), clipTick);
        else if (startsWith (text, articulationMetadataPrefix))
            readOlderArticulation (text, clipTick);
    }

    void moveInto (MidiFileImportResult& result)
    {
        result.generation = std::move (generation);
        result.candidateSeed = candidateSeed;
        result.variantIndex = variantIndex;
        result.articulations = std::move (articulations);
    }

private:
    void readGeneration (std::string_view payload)
    {
        if (generation.has_value() || payload.size() > maxSeedPayloadBytes)
            return;

        const auto text = utf8Text (payload);
        juce::var value;
        if (! text || ! parseGuardedJson (*text, value))
            return;

        if (payload.size() <= maxGenerationPayloadBytes && objectOf (value) != nullptr)
            if (auto metadata = readGenerationMetadata (value); metadata && hasGenerationMetadata (*metadata))
                generation = std::move (metadata);

        if (const auto seed = intProperty (value, "candidateSeed"); seed >= 0)
            candidateSeed = seed;
        if (const auto variant = intProperty (value, "variantIndex"); variant >= 0)
            variantIndex = variant;
    }

    void readArticulationJson (std::string_view payload, int clipTick)
    {
        if (payload.size() > maxArticulationPayloadBytes)
            return;

        const auto text = utf8Text (payload);
        juce::var value;
        if (! text || ! parseGuardedJson (*text, value) || objectOf (value) == nullptr)
            return;

        juce::String name;
        if (! readBoundedStringProperty (value, "name", name, maxArticulationNameChars) || name.isEmpty())
            return;

        const auto duration = intProperty (value, "durationTicks");
        const auto channel = intProperty (value, "channel");
        if (duration < 0 || duration > maxClipTick || channel < 1 || channel > 16)
            return;

        articulations.push_back ({ std::max (0, clipTick), duration, name, channel });
    }

    void readOlderArticulation (std::string_view wholeText, int clipTick)
    {
        // A character takes at most four bytes.
        if (wholeText.size() > 4 * (std::size_t) maxOlderArticulationChars)
            return;

        const auto text = utf8Text (wholeText);
        if (! text || text->length() > maxOlderArticulationChars)
            return;

        const auto rest = text->substring (juce::String (articulationMetadataPrefix).length());
        const auto name = metadataProperty (rest, "name");
        if (name.isEmpty() || name.length() > maxArticulationNameChars)
            return;

        const auto durationText = metadataProperty (rest, "durationTicks");
        const auto channelText = metadataProperty (rest, "channel");
        const auto duration = durationText.isEmpty() ? std::optional<int> (0) : digitsWithin (durationText, maxClipTick);
        const auto channel = channelText.isEmpty() ? std::optional<int> (1) : digitsWithin (channelText, 16);
        if (! duration || ! channel || *channel < 1)
            return;

        articulations.push_back ({ std::max (0, clipTick), *duration, name, *channel });
    }

    std::optional<MidiGenerationMetadata> generation;
    std::optional<int> candidateSeed;
    std::optional<int> variantIndex;
    std::vector<MidiArticulationEvent> articulations;
};

//==============================================================================
// Reading clips

struct ClipEvent
{
    int tick = 0;
    std::array<std::uint8_t, 3> bytes {};
    int size = 0;

    bool isNoteOn() const noexcept { return isNoteOnBytes (bytes.data(), size); }
};

bool isKeptFileEvent (const detail::MidiFileEvent& event) noexcept
{
    return event.size <= 3 && isKeptClipEvent (event.bytes.data(), (int) event.size);
}

juce::MidiBuffer bufferOf (const std::vector<ClipEvent>& events)
{
    MidiBufferBuilder builder (events.size());
    for (const auto& event : events)
        builder.add (event.tick, event.bytes.data(), event.size);
    return builder.build();
}

// Moves everything so that the first note-on lands on tick 0; events before it
// land on 0 as well, keeping their order.
void removeLeadingSilence (std::vector<ClipEvent>& events, std::vector<MidiArticulationEvent>& articulations)
{
    const auto firstNote = std::find_if (events.begin(), events.end(), [] (const ClipEvent& e) { return e.isNoteOn(); });
    if (firstNote == events.end() || firstNote->tick < 1)
        return;

    const auto offset = firstNote->tick;
    for (auto& event : events)
        event.tick = std::max (0, event.tick - offset);
    for (auto& articulation : articulations)
        articulation.tick = std::max (0, articulation.tick - offset);
}

juce::String messageFor (detail::MidiLimitFailure failure)
{
    switch (failure)
    {
        case detail::MidiLimitFailure::tooManyEvents:  return errorEvents();
        case detail::MidiLimitFailure::tickOutOfRange: return errorTicks();
        case detail::MidiLimitFailure::tooManyNoteOns: return errorNoteOns();
        case detail::MidiLimitFailure::none:           break;
    }
    return {};
}

MidiFileImportResult refused (juce::String message)
{
    MidiFileImportResult result;
    result.errorMessage = std::move (message);
    return result;
}

// The refusal for a path that cannot be opened, with the order of the checks
// kept: a missing file, a folder, an empty or oversized file before "cannot be
// opened". Only looked at, never opened.
MidiFileImportResult refusedUnopenable (const juce::String& path)
{
    const auto openError = errno;
    struct stat info {};
    if (openError == ENOENT || openError == ENOTDIR || ::stat (path.toRawUTF8(), &info) != 0 || S_ISDIR (info.st_mode))
        return refused (errorNotReadable());
    if (S_ISREG (info.st_mode) && info.st_size < 1)
        return refused (errorEmpty());
    if (S_ISREG (info.st_mode) && (std::uint64_t) info.st_size > maxImportBytes)
        return refused (errorTooLarge());
    return refused (errorCorrupt());
}

struct FileBytes
{
    std::vector<std::uint8_t> data;
    juce::String errorMessage;
};

// The whole content of an open regular file within the import limit.
FileBytes readRegularFile (int fd)
{
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return { {}, errorNotReadable() };
    if (info.st_size < 1)
        return { {}, errorEmpty() };
    if ((std::uint64_t) info.st_size > maxImportBytes)
        return { {}, errorTooLarge() };

    // The file may change while it is read: at most one byte past the limit
    // is read, and what was read is measured again. The buffer starts one
    // byte past the size seen, so an unchanged file ends in it; a file that
    // grew gets more room, never more than one byte past the limit.
    FileBytes bytes;
    bytes.data.resize ((std::size_t) info.st_size + 1);
    std::size_t used = 0;
    for (;;)
    {
        if (used == bytes.data.size())
        {
            if (used > maxImportBytes)
                break;
            bytes.data.resize (std::min (2 * used, maxImportBytes + 1));
        }

        const auto count = ::read (fd, bytes.data.data() + used, bytes.data.size() - used);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return { {}, errorCorrupt() };
        if (count == 0)
            break;
        used += (std::size_t) count;
    }
    bytes.data.resize (used);

    if (used < 1)
        return { {}, errorEmpty() };
    if (used > maxImportBytes)
        return { {}, errorTooLarge() };
    return bytes;
}

// All tracks merged into one clip at 960 ticks per quarter note: events sorted
// by tick, equal ticks in the order read with tracks in file order.
MidiFileImportResult mergeTracks (const std::uint8_t* data, const detail::MidiFileLayout& layout,
                                  const detail::MidiFileTracks& tracks)
{
    std::vector<ClipEvent> events;
    FileMetadataReader metadata;

    for (const auto& track : tracks.tracks)
    {
        for (const auto& event : track)
        {
            const auto tick = (int) detail::rescaleToClipTick (event.tick, layout.timeFormat, maxClipTick).value_or (0);
            const auto metaType = event.metaType();
            if (metaType >= 1 && metaType <= 15)
                metadata.offer ({ reinterpret_cast<const char*> (data + event.textOffset), event.textSize }, tick);
            else if (isKeptFileEvent (event))
                events.push_back ({ tick, event.bytes, (int) event.size });
        }
    }

    std::stable_sort (events.begin(), events.end(), [] (const ClipEvent& a, const ClipEvent& b) { return a.tick < b.tick; });

    MidiFileImportResult result;
    metadata.moveInto (result);
    std::stable_sort (result.articulations.begin(), result.articulations.end(),
                      [] (const MidiArticulationEvent& a, const MidiArticulationEvent& b) { return a.tick < b.tick; });

    removeLeadingSilence (events, result.articulations);
    result.midi = bufferOf (events);
    return result;
}
} // namespace

//==============================================================================
juce::String midiExportFileName (const juce::String& title)
{
    // A leading "~" would make the name a path into the home folder and a
    // leading "." a hidden file; a name must also stay within 255 bytes.
    auto name = juce::File::createLegalFileName (title.trim());
    auto start = name.getCharPointer();
    while (! start.isEmpty() && isLeadingNameCharToStrip (*start))
        ++start;

    name = truncatedToUtf8Bytes (juce::String (start), maxExportNameBytes).trimEnd();
    return name.isEmpty() ? defaultExportName() : name;
}

juce::MemoryBlock midiCandidateFileData (const MidiCandidate& candidate)
{
    auto repaired = candidate;
    repaired.midi = repairMidiClip (candidate.midi, MidiRepairOptions { 0, 127, 1, 127, 1 });
    return writeOneTrackFile (exportTrackEvents (repaired));
}

juce::File exportMidiCandidateFile (const MidiCandidate& candidate, const juce::File& targetDirectory)
{
    if (targetDirectory.getFullPathName().isEmpty())
        return {};

    targetDirectory.createDirectory();

    const auto target = targetDirectory.getNonexistentChildFile (midiExportFileName (candidate.title), ".mid", true);
    const auto bytes = midiCandidateFileData (candidate);

    if (target.getFullPathName().isEmpty() || ! target.getParentDirectory().isDirectory()
        || target.getParentDirectory() != targetDirectory || bytes.isEmpty())
        return {};

    return writeFileThroughTemporary (target, bytes) ? target : juce::File();
}

MidiFileImportResult importMidiClipFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return refused (errorNotReadable());

    // Opened once, without blocking (a FIFO or device put there would
    // otherwise hold the import in open or read for ever); every check and the
    // read use that descriptor.
    const auto path = file.getFullPathName();
    const auto fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refusedUnopenable (path);

    const auto bytes = readRegularFile (fd);
    ::close (fd);
    if (! bytes.errorMessage.isEmpty())
        return refused (bytes.errorMessage);

    return importMidiClipData (bytes.data.data(), bytes.data.size());
}

MidiFileImportResult importMidiClipData (const void* data, std::size_t size)
{
    if (data == nullptr || size < 1)
        return refused (errorEmpty());
    if (size > maxImportBytes)
        return refused (errorTooLarge());

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto layout = detail::scanMidiFileLayout (bytes, size);
    if (! layout.readable)
        return refused (errorCorrupt());
    if (layout.timeFormat < 0)
        return refused (errorSmpte());

    const auto trackCount = (int) layout.tracks.size();
    if (layout.timeFormat == 0 || trackCount < minTracks || trackCount > maxTracks)
        return refused (errorFormat());

    const auto tracks = detail::readMidiFileTracks (bytes, layout, { maxImportEvents, maxImportNoteOns, maxClipTick });
    if (tracks.failure != detail::MidiLimitFailure::none)
        return refused (messageFor (tracks.failure));

    return mergeTracks (bytes, layout, tracks);
}

juce::MemoryBlock writeMidiClipData (const juce::MidiBuffer& clip)
{
    std::vector<TimedMessage> events;
    events.reserve ((std::size_t) clip.getNumEvents());
    for (const auto event : clip)
        if (isWholeMessage (event.data, event.numBytes))
            events.push_back ({ event.samplePosition, juce::MidiMessage (event.data, event.numBytes) });
    return writeOneTrackFile (std::move (events), maxStoredClipEvents, maxStoredClipNoteOns);
}

std::optional<juce::MidiBuffer> readMidiClipData (const void* data, std::size_t size)
{
    if (data == nullptr || size < 1 || size > maxStoredClipBytes)
        return std::nullopt;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto layout = detail::scanMidiFileLayout (bytes, size);
    if (! layout.readable || layout.tracks.size() != 1)
        return std::nullopt;

    // Counted before anything is built: JUCE's own reader matches note-offs in
    // quadratic time before a caller could look at the size of a track.
    const auto tracks = detail::readMidiFileTracks (bytes, layout, { maxStoredClipEvents, maxStoredClipNoteOns, std::nullopt });
    if (tracks.failure != detail::MidiLimitFailure::none)
        return std::nullopt;

    std::vector<ClipEvent> events;
    for (const auto& event : tracks.tracks.front())
    {
        if (! isKeptFileEvent (event))
            continue;
        // A clip position is an int.
        if (event.tick > (std::uint64_t) std::numeric_limits<int>::max())
            return std::nullopt;
        events.push_back ({ (int) event.tick, event.bytes, (int) event.size });
    }
    return bufferOf (events);
}
} // namespace tavo::melody
