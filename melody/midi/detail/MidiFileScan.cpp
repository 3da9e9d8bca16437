#include "melody/midi/detail/MidiFileScan.h"

#include <algorithm>
#include <limits>

namespace tavo::melody::detail
{
namespace
{
constexpr std::uint32_t chunkId (char a, char b, char c, char d) noexcept
{
    return ((std::uint32_t) (std::uint8_t) a << 24) | ((std::uint32_t) (std::uint8_t) b << 16)
         | ((std::uint32_t) (std::uint8_t) c << 8) | (std::uint32_t) (std::uint8_t) d;
}

constexpr auto headerChunk = chunkId ('M', 'T', 'h', 'd');
constexpr auto trackChunk = chunkId ('M', 'T', 'r', 'k');
constexpr auto riffChunk = chunkId ('R', 'I', 'F', 'F');
constexpr std::uint32_t maxClipTicksPerQuarter = 960;

// Big-endian reads that fail at the end of the data.
class ByteCursor
{
public:
    ByteCursor (const std::uint8_t* data, std::size_t size) noexcept : start (data), remaining (size) {}

    std::optional<std::uint32_t> read32() noexcept { return readBigEndian (4); }
    std::optional<std::uint32_t> read16() noexcept { return readBigEndian (2); }

    std::size_t position() const noexcept { return offset; }
    std::size_t bytesLeft() const noexcept { return remaining; }

    void skip (std::size_t count) noexcept
    {
        offset += count;
        remaining -= count;
    }

private:
    std::optional<std::uint32_t> readBigEndian (std::size_t width) noexcept
    {
        if (remaining < width)
            return std::nullopt;

        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | start[offset + i];
        skip (width);
        return value;
    }

    const std::uint8_t* start;
    std::size_t remaining;
    std::size_t offset = 0;
};

struct VariableLength
{
    std::int64_t value = 0;
    std::int64_t bytesUsed = 0;

    bool isValid() const noexcept { return bytesUsed > 0; }
};

// At most four bytes, as in every Standard MIDI File reader: a longer value is
// malformed.
VariableLength readVariableLength (const std::uint8_t* data, std::int64_t maxBytes) noexcept
{
    std::int64_t value = 0;
    const auto limit = std::min<std::int64_t> (maxBytes, 4);

    for (std::int64_t used = 0; used < limit; ++used)
    {
        const auto byte = data[used];
        value = (value << 7) + (byte & 0x7f);
        if ((byte & 0x80) == 0)
            return { value, used + 1 };
    }
    return {};
}

// Length of a message by its first byte (channel messages and the system
// messages other than system exclusive and meta events).
std::int64_t shortMessageLength (std::uint8_t status) noexcept
{
    if (status < 0xf0)
    {
        const auto kind = status & 0xf0;
        return (kind == 0xc0 || kind == 0xd0) ? 2 : 3;
    }
    switch (status)
    {
        case 0xf1:
        case 0xf3: return 2;
        case 0xf2: return 3;
        default:   return 1;
    }
}

// System exclusive: the length bytes after 0xF0 are skipped, and the message
// runs to the first 0xF7 (included) or the first other byte with its top bit
// set (excluded).
std::int64_t decodeSystemExclusive (const std::uint8_t* src, std::int64_t available, MidiFileEvent& event) noexcept
{
    const auto* end = src + available;
    const auto* cursor = src;
    bool lengthRead = false;
    std::int64_t lengthBytes = 0;

    while (cursor < end)
    {
        if (*cursor >= 0x80)
        {
            if (*cursor == 0xf7)
            {
                ++cursor;
                break;
            }
            if (lengthRead)
                break;
            ++lengthBytes;
        }
        else if (! lengthRead)
        {
            lengthRead = true;
            ++lengthBytes;
        }
        ++cursor;
    }

    const auto messageSize = 1 + (cursor - (src + lengthBytes));
    event.bytes = { 0xf0, 0, 0 };
    event.size = (std::uint32_t) messageSize;
    return lengthBytes + messageSize;
}

// Meta event: 0xFF, type, variable-length size, data; cut at the end of the
// chunk.
std::int64_t decodeMeta (const std::uint8_t* file, const std::uint8_t* src, std::int64_t available, MidiFileEvent& event) noexcept
{
    const auto declared = readVariableLength (src + 1, available - 1);
    const auto messageSize = std::min (available + 1, declared.bytesUsed + 2 + declared.value);

    event.bytes = { 0xff, messageSize >= 2 ? src[0] : std::uint8_t (0), 0 };
    event.size = (std::uint32_t) messageSize;

    if (messageSize >= 2)
    {
        const auto length = readVariableLength (src + 1, messageSize - 2);
        const auto textSize = std::max<std::int64_t> (0, std::min (messageSize - 2 - length.bytesUsed, length.value));
        event.textOffset = (std::uint32_t) (src + 1 + length.bytesUsed - file);
        event.textSize = (std::uint32_t) textSize;
    }
    return messageSize;
}

// One message at `src` with `available` bytes left in the chunk; returns the
// number of bytes it takes, or 0 or less when the track ends here.
std::int64_t decodeMessage (const std::uint8_t* file, const std::uint8_t* src, std::int64_t available,
                            std::uint8_t runningStatus, MidiFileEvent& event) noexcept
{
    std::uint8_t status = src[0];
    std::int64_t used = 0;

    if (status < 0x80)
    {
        // Running status: the data bytes start here.
        status = runningStatus;
        used = -1;
    }
    else
    {
        ++src;
        --available;
    }

    if (status < 0x80)
        return used;
    if (status == 0xf0)
        return used + decodeSystemExclusive (src, available, event);
    if (status == 0xff)
        return used + decodeMeta (file, src, available, event);

    const auto messageSize = shortMessageLength (status);
    event.bytes = { status, 0, 0 };
    if (messageSize > 1 && available > 0)
        event.bytes[1] = src[0];
    if (messageSize > 2 && available > 1)
        event.bytes[2] = src[1];
    event.size = (std::uint32_t) messageSize;
    return used + std::min (messageSize, available + 1);
}

// Calls visit (event) for each event of the chunk in file order until it
// returns false.
template <typename Visitor>
void forEachTrackEvent (const std::uint8_t* file, const MidiTrackChunk& chunk, Visitor&& visit)
{
    const auto* data = file + chunk.offset;
    auto size = (std::int64_t) chunk.size;
    std::uint64_t tick = 0;
    std::uint8_t runningStatus = 0;

    while (size > 0)
    {
        const auto delay = readVariableLength (data, size);
        if (! delay.isValid())
            return;

        data += delay.bytesUsed;
        size -= delay.bytesUsed;
        tick += (std::uint64_t) delay.value;
        if (size <= 0)
            return;

        MidiFileEvent event;
        event.tick = tick;
        const auto used = decodeMessage (file, data, size, runningStatus, event);
        if (used <= 0)
            return;

        data += used;
        size -= used;
        if (! visit (event))
            return;

        if ((event.status() & 0xf0) != 0xf0)
            runningStatus = event.status();
    }
}

bool isNoteEvent (const MidiFileEvent& event) noexcept
{
    return event.status() >= 0x80 && event.status() <= 0x9f;
}

std::size_t keySlot (const MidiFileEvent& event) noexcept
{
    return (std::size_t) (event.status() & 0x0f) * 256 + event.bytes[1];
}

constexpr std::size_t keySlotCount = 16 * 256;

// Per channel and key, what one tick holds.
struct KeyInTick
{
    int firstNoteOn = -1;          // position in the tick of the first note-on
    int noteOffToMove = -1;        // a note-off that ends the note sounding from an earlier tick
    bool noteOffBeforeNoteOn = false;
};

// Appends one event of a tick in its final order, preceded by a note-off when
// it is a note-on for a key that still sounds.
void appendEvent (const MidiFileEvent& event, std::vector<bool>& sounding, std::vector<MidiFileEvent>& result)
{
    if (isNoteEvent (event))
    {
        const auto slot = keySlot (event);
        if (event.isNoteOn())
        {
            if (sounding[slot])
            {
                MidiFileEvent noteOff;
                noteOff.tick = event.tick;
                noteOff.bytes = { (std::uint8_t) (0x80 | (event.status() & 0x0f)), event.bytes[1], 0 };
                noteOff.size = 3;
                result.push_back (noteOff);
            }
            sounding[slot] = true;
        }
        else
        {
            sounding[slot] = false;
        }
    }
    result.push_back (event);
}

// Orders one tick's events (see readTrackEvents) given which keys sound when
// the tick begins, and appends them with the matching note-offs added.
// Applied to its own output it changes nothing: after it, a key that sounds
// into a tick with a note-on is always ended before that note-on, and no
// note-on meets a key that still sounds.
void appendTick (const MidiFileEvent* begin, const MidiFileEvent* end, std::vector<bool>& sounding,
                 std::vector<KeyInTick>& keys, std::vector<std::size_t>& touched, std::vector<MidiFileEvent>& result)
{
    const auto count = (std::size_t) (end - begin);
    bool anyMoved = false;

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& event = begin[i];
        if (! isNoteEvent (event))
            continue;

        const auto slot = keySlot (event);
        auto& key = keys[slot];
        if (key.firstNoteOn < 0 && ! key.noteOffBeforeNoteOn && key.noteOffToMove < 0)
            touched.push_back (slot);

        if (event.isNoteOn())
        {
            if (key.firstNoteOn < 0)
                key.firstNoteOn = (int) i;
        }
        else if (key.firstNoteOn < 0)
        {
            key.noteOffBeforeNoteOn = true;
        }
        else if (key.noteOffToMove < 0 && sounding[slot] && ! key.noteOffBeforeNoteOn)
        {
            key.noteOffToMove = (int) i;
            anyMoved = true;
        }
    }

    // Only a tick with a note-off to move is reordered; any other keeps the
    // order read.
    if (! anyMoved)
    {
        for (auto* event = begin; event != end; ++event)
            appendEvent (*event, sounding, result);
    }
    else
    {
        std::vector<std::size_t> order (count);
        std::vector<std::int64_t> sortKeys (count);
        for (std::size_t i = 0; i < count; ++i)
        {
            order[i] = i;
            sortKeys[i] = 2 * (std::int64_t) i;
        }
        for (const auto slot : touched)
            if (keys[slot].noteOffToMove >= 0)
                sortKeys[(std::size_t) keys[slot].noteOffToMove] = 2 * (std::int64_t) keys[slot].firstNoteOn - 1;

        std::stable_sort (order.begin(), order.end(),
                          [&sortKeys] (std::size_t a, std::size_t b) { return sortKeys[a] < sortKeys[b]; });

        for (const auto index : order)
            appendEvent (begin[index], sounding, result);
    }

    for (const auto slot : touched)
        keys[slot] = {};
    touched.clear();
}

std::vector<MidiFileEvent> inSystemOrder (const std::vector<MidiFileEvent>& events)
{
    std::vector<bool> sounding (keySlotCount, false);
    std::vector<KeyInTick> keys (keySlotCount);
    std::vector<std::size_t> touched;
    std::vector<MidiFileEvent> result;
    result.reserve (events.size());

    for (std::size_t begin = 0; begin < events.size();)
    {
        auto end = begin;
        while (end < events.size() && events[end].tick == events[begin].tick)
            ++end;
        appendTick (events.data() + begin, events.data() + end, sounding, keys, touched, result);
        begin = end;
    }
    return result;
}
} // namespace

MidiFileLayout scanMidiFileLayout (const std::uint8_t* data, std::size_t size)
{
    MidiFileLayout layout;
    if (data == nullptr || size == 0)
        return layout;

    ByteCursor cursor (data, size);
    auto id = cursor.read32();
    if (! id)
        return layout;

    if (*id != headerChunk)
    {
        // A RIFF wrapper: the header chunk is looked for in the next eight words.
        if (*id != riffChunk)
            return layout;

        bool found = false;
        for (int i = 0; i < 8 && ! found; ++i)
        {
            id = cursor.read32();
            if (! id)
                return layout;
            found = *id == headerChunk;
        }
        if (! found)
            return layout;
    }

    // The header's own length is only checked against the data; the fields
    // are read from the first six bytes and reading goes on right after them.
    const auto headerLength = cursor.read32();
    if (! headerLength || *headerLength > cursor.bytesLeft())
        return layout;

    const auto fileType = cursor.read16();
    if (! fileType || *fileType > 2)
        return layout;

    const auto trackCount = cursor.read16();
    if (! trackCount || (*fileType == 0 && *trackCount != 1))
        return layout;

    const auto timeFormat = cursor.read16();
    if (! timeFormat)
        return layout;

    layout.fileType = (int) *fileType;
    layout.timeFormat = (int) (std::int16_t) *timeFormat;

    // The count is a signed 16-bit value to the reader: above 32767 no chunk is read.
    const auto chunksToRead = (int) (std::int16_t) *trackCount;
    for (int chunk = 0; chunk < chunksToRead; ++chunk)
    {
        const auto type = cursor.read32();
        const auto chunkSize = cursor.read32();
        if (! type || ! chunkSize || *chunkSize > cursor.bytesLeft())
            return layout;

        if (*type == trackChunk)
            layout.tracks.push_back ({ cursor.position(), (std::size_t) *chunkSize });
        cursor.skip (*chunkSize);
    }

    layout.readable = cursor.bytesLeft() == 0;
    return layout;
}

std::size_t countTrackEvents (const std::uint8_t* data, const MidiTrackChunk& chunk, std::size_t stopAbove)
{
    std::size_t count = 0;
    forEachTrackEvent (data, chunk, [&count, stopAbove] (const MidiFileEvent&) { return ++count <= stopAbove; });
    return count;
}

std::vector<MidiFileEvent> readTrackEvents (const std::uint8_t* data, const MidiTrackChunk& chunk)
{
    std::vector<MidiFileEvent> events;
    forEachTrackEvent (data, chunk, [&events] (const MidiFileEvent& event)
    {
        events.push_back (event);
        return true;
    });

    return inSystemOrder (events);
}

MidiFileTracks readMidiFileTracks (const std::uint8_t* data, const MidiFileLayout& layout, const MidiFileLimits& limits)
{
    MidiFileTracks result;
    std::size_t totalEvents = 0;
    std::size_t noteOns = 0;

    const auto fail = [&result] (MidiLimitFailure failure)
    {
        result.failure = failure;
        result.tracks.clear();
        return result;
    };

    for (const auto& chunk : layout.tracks)
    {
        // Measure first, so a huge track is refused without being stored.
        if (countTrackEvents (data, chunk, limits.maxEvents - totalEvents) > limits.maxEvents - totalEvents)
            return fail (MidiLimitFailure::tooManyEvents);

        auto events = readTrackEvents (data, chunk);
        totalEvents += events.size();
        if (totalEvents > limits.maxEvents)
            return fail (MidiLimitFailure::tooManyEvents);

        for (const auto& event : events)
        {
            if (limits.maxClipTick && ! rescaleToClipTick (event.tick, layout.timeFormat, *limits.maxClipTick))
                return fail (MidiLimitFailure::tickOutOfRange);
            if (event.isNoteOn() && ++noteOns > limits.maxNoteOns)
                return fail (MidiLimitFailure::tooManyNoteOns);
        }
        result.tracks.push_back (std::move (events));
    }
    return result;
}

std::optional<std::int64_t> rescaleToClipTick (std::uint64_t fileTick, int ticksPerQuarter, std::int64_t maxClipTick)
{
    if (ticksPerQuarter <= 0 || maxClipTick < 0)
        return std::nullopt;

    constexpr auto maxValue = std::numeric_limits<std::uint64_t>::max();
    const auto divisor = (std::uint64_t) ticksPerQuarter;
    if (fileTick > maxValue / maxClipTicksPerQuarter)
        return std::nullopt;

    // Exact arithmetic: the value is scaled / divisor.
    const auto scaled = fileTick * maxClipTicksPerQuarter;
    const auto limit = (std::uint64_t) maxClipTick;
    if (limit <= maxValue / divisor && scaled > limit * divisor)
        return std::nullopt;

    auto quotient = scaled / divisor;
    const auto twiceRemainder = 2 * (scaled % divisor);
    if (twiceRemainder > divisor || (twiceRemainder == divisor && (quotient & 1) != 0))
        ++quotient;
    return (std::int64_t) quotient;
}
} // namespace tavo::melody::detail
