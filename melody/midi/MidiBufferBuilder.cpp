/*
 * Collects raw MIDI events with their ticks and turns them into a juce::MidiBuffer in one pass.
 * add measures each event's true length with midiEventLength and rejects events that are invalid
 * or too large. It stores a small Entry (tick, offset and size) and appends the bytes to one
 * shared pool, so entries refer into bytes by offset. build orders the entries by tick, stably
 * when needed, then writes each header and its bytes straight into the buffer's storage. clear
 * empties both vectors together so that no offset outlives its bytes.
 */
#include "melody/midi/MidiBufferBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavo::melody
{
namespace
{
// 65535 is the largest size the 16-bit size field in Entry and in the buffer header can hold.
constexpr int maxEventBytes = std::numeric_limits<std::uint16_t>::max();

int systemExclusiveLength (const std::uint8_t* data, int maxBytes) noexcept
{
    // Starts just past the status byte and stops after the first F7, including it: F0 7E 7F F7
    // gives 4. Without F7 it takes all maxBytes.
    int length = 1;
    while (length < maxBytes)
        if (data[length++] == 0xf7)
            break;
    return length;
}

int metaEventLength (const std::uint8_t* data, int maxBytes) noexcept
{
    // FF, type, variable-length size, payload.
    if (maxBytes < 3)
        return maxBytes;

    // Reads up to four length bytes of seven bits each. For FF 51 03 followed by three payload
    // bytes, payload is 3, position is 3 and the length is 6.
    std::int64_t payload = 0;
    int position = 2;
    for (int i = 0; i < 4 && position < maxBytes; ++i)
    {
        const auto byte = data[position++];
        payload = (payload << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0)
            break;
    }
    // The total is capped at maxBytes, so a declared payload longer than the input is cut to what
    // was given.
    return (int) std::min<std::int64_t> (maxBytes, position + payload);
}
} // namespace

int midiEventLength (const std::uint8_t* data, int maxBytes) noexcept
{
    // A data byte first (as with running status), a null pointer or no bytes gives 0, and add
    // rejects that event.
    if (data == nullptr || maxBytes <= 0 || data[0] < 0x80)
        return 0;

    const auto status = data[0];
    if (status == 0xf0 || status == 0xf7)
        return systemExclusiveLength (data, maxBytes);
    if (status == 0xff)
        return metaEventLength (data, maxBytes);
    // Channel and other system messages take their fixed length from the status byte, but never
    // more than the bytes supplied.
    return std::min (maxBytes, juce::MidiMessage::getMessageLengthFromFirstByte (status));
}

void MidiBufferBuilder::reserve (std::size_t expectedEvents)
{
    entries.reserve (expectedEvents);
    // Reserves three bytes per event, the size of a typical channel message.
    bytes.reserve (expectedEvents * 3);
}

bool MidiBufferBuilder::add (int tick, const std::uint8_t* data, int size)
{
    const auto length = midiEventLength (data, size);
    // Rejects events of zero length and those too large for the 16-bit size field.
    if (length <= 0 || length > maxEventBytes)
        return false;

    // The offset is taken before the insert, so it points at this event's first byte in the pool.
    entries.push_back ({ tick, (std::uint32_t) bytes.size(), (std::uint16_t) length });
    bytes.insert (bytes.end(), data, data + length);
    return true;
}

bool MidiBufferBuilder::add (int tick, const juce::MidiMessage& message)
{
    return add (tick, message.getRawData(), message.getRawDataSize());
}

bool MidiBufferBuilder::addShort (int tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    // Always passes three bytes; midiEventLength trims to the status length, so a program change
    // (0xC0) stores only two.
    const std::uint8_t message[] { status, data1, data2 };
    return add (tick, message, (int) sizeof (message));
}

void MidiBufferBuilder::clear() noexcept
{
    // Both vectors are cleared together because entries hold offsets into bytes.
    entries.clear();
    bytes.clear();
}

juce::MidiBuffer MidiBufferBuilder::build() const
{
    // Sorting the small entries themselves (not indices into them) keeps the
    // sort's memory access sequential; entries start in the order of adding,
    // so a stable sort keeps that order among equal ticks.
    const auto earlier = [] (const Entry& a, const Entry& b) { return a.tick < b.tick; };
    std::vector<Entry> sorted;
    const auto* ordered = &entries;
    // Copying and sorting are skipped when ticks already ascend, the usual case for events added
    // in order.
    if (! std::is_sorted (entries.begin(), entries.end(), earlier))
    {
        sorted = entries;
        std::stable_sort (sorted.begin(), sorted.end(), earlier);
        ordered = &sorted;
    }

    // The buffer's storage: per event a 32-bit time, a 16-bit size and the
    // message bytes, in time order.
    constexpr auto headerSize = sizeof (std::int32_t) + sizeof (std::uint16_t);
    juce::MidiBuffer buffer;
    auto& storage = buffer.data;
    // Sized exactly: one header per entry plus every pooled byte, each written once in the loop
    // below.
    storage.resize ((int) (entries.size() * headerSize + bytes.size()));

    auto* out = storage.begin();
    for (const auto& entry : *ordered)
    {
        // The tick is written as a 32-bit time in host byte order.
        const std::int32_t time = entry.tick;
        std::memcpy (out, &time, sizeof (time));
        std::memcpy (out + sizeof (time), &entry.size, sizeof (entry.size));
        std::memcpy (out + headerSize, bytes.data() + entry.offset, entry.size);
        // Advances past the header and payload, so the next event starts right after this one.
        out += headerSize + entry.size;
    }
    return buffer;
}
} // namespace tavo::melody
