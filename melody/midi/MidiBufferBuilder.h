#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavo::melody
{
// Builds a juce::MidiBuffer in linear time. juce::MidiBuffer::addEvent searches
// the buffer from its start on every insert (quadratic for a clip built event
// by event) and cuts meta events short; this collects the events, sorts them
// stably by tick (equal ticks keep the order in which they were added) and
// appends them to the buffer's storage with their true sizes.
class MidiBufferBuilder
{
public:
    MidiBufferBuilder() = default;
    explicit MidiBufferBuilder (std::size_t expectedEvents) { reserve (expectedEvents); }

    void reserve (std::size_t expectedEvents);

    // Adds one event of at most `size` bytes; bytes past the event's own
    // length are ignored. An event that does not start with a status byte or
    // is longer than 65535 bytes is not added and false is returned.
    bool add (int tick, const std::uint8_t* bytes, int size);
    bool add (int tick, const juce::MidiMessage& message);

    // A channel message (note, controller, pitch bend...) built from its
    // status byte and up to two data bytes; its length follows the status.
    bool addShort (int tick, std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0);

    // Events are numbered 0, 1, ... in the order they were added.
    std::size_t size() const noexcept { return entries.size(); }
    bool isEmpty() const noexcept { return entries.empty(); }
    int tickOf (std::size_t index) const { return entries.at (index).tick; }

    // Moves an event that was already added to another tick. Among events of
    // equal tick it still sorts by the order in which it was added.
    void setTick (std::size_t index, int tick) { entries.at (index).tick = tick; }

    void clear() noexcept;

    juce::MidiBuffer build() const;

private:
    struct Entry
    {
        int tick;
        std::uint32_t offset;
        std::uint16_t size;
    };

    std::vector<Entry> entries;
    std::vector<std::uint8_t> bytes;
};

// The true length in bytes of the MIDI event at `data`, at most maxBytes:
// channel and system messages by their status byte, system exclusive up to
// and including 0xF7, meta events by their variable-length length field.
// 0 when the data does not begin with a status byte.
int midiEventLength (const std::uint8_t* data, int maxBytes) noexcept;
} // namespace tavo::melody
