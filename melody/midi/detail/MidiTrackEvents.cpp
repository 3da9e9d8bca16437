#include "melody/midi/detail/MidiTrackEvents.h"

#include "melody/midi/MidiBufferBuilder.h"
#include "melody/midi/MidiCandidate.h"

#include <algorithm>

namespace tavo::melody::detail
{
namespace
{
// A delta time in a track takes at most four variable-length bytes.
constexpr std::int64_t maxDeltaTicks = 0x0fffffff;

bool isKeptController (int controller) noexcept
{
    switch (controller)
    {
        case 1: case 2: case 11: case 64: case 66: case 67: case 74: return true;
        default: return false;
    }
}

bool isNoteOffBytes (const std::uint8_t* bytes, int size) noexcept
{
    return size >= 3 && ((bytes[0] & 0xf0) == 0x80 || ((bytes[0] & 0xf0) == 0x90 && bytes[2] == 0));
}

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
} // namespace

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

// A format 1 file with one track at 960 ticks per quarter note, from events
// given in add order (stably sorted by tick here). Empty when a delta time
// would not fit the file format.
juce::MemoryBlock writeOneTrackFile (std::vector<TimedMessage> events, std::optional<std::size_t> maxEvents,
                                     std::optional<std::size_t> maxNoteOns)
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
} // namespace tavo::melody::detail
