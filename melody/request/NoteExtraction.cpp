/*
 * Pairs the note-ons and note-offs of a clip buffer into notes with start and end ticks, skipping
 * messages whose isDrumChannel holds. readChannelMessage decodes only channel-voice status bytes
 * that come with enough data bytes. extractPitchedNotes pushes each sounding note-on onto a
 * per-channel, per-key stack in PendingNoteOns and closes the most recent start when a matching
 * note-off arrives. Overlapping notes on the same key therefore pair last-in, first-out, and
 * note-ons that are never closed produce no note. Event sample positions are taken as ticks.
 */
#include "melody/request/NoteExtraction.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tavo::melody::detail
{
namespace
{
constexpr int channelCount = 16;
constexpr int keyCount = 128;

int messageLength (int statusType) noexcept
{
    return (statusType == 0xC0 || statusType == 0xD0) ? 2 : 3;
}

// The open note-ons of every channel and key as linked stacks in one pool:
// one table lookup per event whatever the clip holds.
class PendingNoteOns
{
public:
    explicit PendingNoteOns (size_t expectedNoteOns)
    {
        top.fill (-1);
        pool.reserve (expectedNoteOns);
    }

    void push (int channel, int key, int tick)
    {
        auto& head = top[slot (channel, key)];
        pool.push_back ({ tick, head });
        head = (int) pool.size() - 1;
    }

    // Pops the most recent start on this channel and key into `tick`.
    bool pop (int channel, int key, int& tick) noexcept
    {
        auto& head = top[slot (channel, key)];
        if (head < 0)
            return false;

        // Popped entries stay in the pool and only the head moves, so the pool grows by one entry
        // for every note-on pushed.
        const auto& entry = pool[(size_t) head];
        tick = entry.tick;
        head = entry.below;
        return true;
    }

private:
    struct Entry
    {
        int tick;
        int below;
    };

    // Channels are 1-based here, as readChannelMessage adds 1: channel 1 key 0 maps to slot 0, and
    // channel 16 key 127 maps to 2047.
    static size_t slot (int channel, int key) noexcept { return (size_t) ((channel - 1) * keyCount + key); }

    std::array<int, channelCount * keyCount> top {};
    std::vector<Entry> pool;
};

int noteEndTick (int startTick, int offTick) noexcept
{
    if (offTick > startTick)
        return offTick;
    // A note whose off does not come after its start still lasts one tick; for example, an on and
    // an off both at 480 end at 481. At INT_MAX the start is returned as it is, because adding 1
    // would overflow.
    return startTick == std::numeric_limits<int>::max() ? startTick : startTick + 1;
}
} // namespace

ChannelMessage readChannelMessage (const juce::MidiMessageMetadata& event) noexcept
{
    if (event.data == nullptr || event.numBytes < 1)
        return {};

    const int status = event.data[0];
    if (status < 0x80 || status >= 0xF0)
        return {};

    const int statusType = status & 0xF0;
    if (event.numBytes < messageLength (statusType))
        return {};

    ChannelMessage message;
    message.statusType = statusType;
    message.channel = (status & 0x0F) + 1;
    message.key = event.data[1] & 0x7F;
    // Two-byte messages such as program change and channel pressure get velocity 0.
    message.velocity = event.numBytes >= 3 ? (event.data[2] & 0x7F) : 0;
    return message;
}

std::vector<NoteEvent> extractPitchedNotes (const juce::MidiBuffer& clip)
{
    const auto eventCount = (size_t) clip.getNumEvents();
    std::vector<NoteEvent> notes;
    notes.reserve ((eventCount + 1) / 2);
    PendingNoteOns pending (eventCount);

    for (const auto event : clip)
    {
        const auto message = readChannelMessage (event);
        if (message.statusType == 0 || message.isDrumChannel())
            continue;

        if (message.isSoundingNoteOn())
        {
            pending.push (message.channel, message.key, event.samplePosition);
            continue;
        }

        int startTick = 0;
        if (message.isNoteOff() && pending.pop (message.channel, message.key, startTick))
            notes.push_back ({ message.key, startTick, noteEndTick (startTick, event.samplePosition) });
    }

    return notes;
}

void sortNotesByStart (std::vector<NoteEvent>& notes)
{
    std::sort (notes.begin(), notes.end(), [] (const NoteEvent& a, const NoteEvent& b) { return a.startTick < b.startTick; });
}
} // namespace tavo::melody::detail
