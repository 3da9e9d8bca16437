/*
 * Repairs a MIDI clip in one pass, so that every note ends with a note-off, lasts at least a
 * minimum length and has its pitch and velocity inside the options' bounds, and every expression
 * value left changed is reset at the end. ClipRepairer takes each event in buffer order through
 * process. It keeps note state per channel and key and the last expression values per channel, and
 * writes into a MidiBufferBuilder. finish then closes notes still sounding and appends the resets,
 * in that order, before building. Malformed channel messages and controllers outside the kept list
 * are dropped; other events pass through unchanged.
 */
#include "melody/midi/MidiRepair.h"

#include "melody/midi/MidiBufferBuilder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace tavo::melody
{
namespace
{
// Together these size the 2048 note slots, indexed channel * 128 + pitch.
constexpr int channelCount = 16;
constexpr int pitchCount = 128;

// The controllers a repaired clip keeps, in the order of their resets at
// the clip's end, with the value each one rests at.
constexpr std::array<int, 7> keptControllers { 1, 2, 11, 64, 66, 67, 74 };
// Paired by index with keptControllers: controller 11 rests at 127 and 74 at 64, and the others
// rest at 0.
constexpr std::array<int, 7> controllerRestValues { 0, 0, 127, 0, 0, 0, 64 };
// The bend value with no bend; resetExpression writes it as LSB 0 and MSB 0x40, which gives 64 *
// 128 = 8192.
constexpr int pitchBendCentre = 8192;

// Returns -1 for a controller that isn't kept, which makes controller() drop the event.
int keptControllerIndex (int controller) noexcept
{
    const auto found = std::find (keptControllers.begin(), keptControllers.end(), controller);
    return found == keptControllers.end() ? -1 : (int) (found - keptControllers.begin());
}

// Clamps a 64-bit tick into int's range instead of letting it wrap.
int toTick (std::int64_t tick) noexcept
{
    return (int) std::clamp<std::int64_t> (tick, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// Limits a value to low..high (below low wins when the bounds cross), then
// to the given MIDI range.
int limit (int value, int low, int high, int rangeLow, int rangeHigh) noexcept
{
    // Example: with low 60 and high 50, the value 55 becomes 60, because the low test runs first.
    if (value < low)
        value = low;
    else if (value > high)
        value = high;
    return std::clamp (value, rangeLow, rangeHigh);
}

struct NoteSlot
{
    bool open = false;
    std::int64_t start = 0;
    // Counts note-offs still owed by re-triggers; noteOff swallows each one before it can close
    // the newer note.
    int noteOffsToDrop = 0;

    // The note-off written for the slot's last closed note, when it was
    // moved later than asked to reach the shortest length.
    bool lengthened = false;
    // Where that note-off sits in the output, so that a later note-on can move it earlier.
    std::size_t noteOffIndex = 0;
    std::int64_t noteOffTick = 0;
};

// Holds the last value sent for one expression parameter and whether any was sent, so only
// parameters that were touched get a reset.
template <typename Value>
struct Remembered
{
    bool seen = false;
    Value value {};

    void set (Value newValue) noexcept
    {
        seen = true;
        value = newValue;
    }

    // A parameter never sent, or last left at its rest value, needs no reset.
    bool movedFrom (Value rest) const noexcept { return seen && value != rest; }
};

struct ChannelExpression
{
    Remembered<int> pitchBend;
    std::array<Remembered<int>, keptControllers.size()> controllers;
    Remembered<int> channelPressure;
    std::array<Remembered<int>, pitchCount> polyPressure;
};

bool isNoteOn (std::uint8_t status, std::uint8_t velocity) noexcept
{
    return (status & 0xf0) == 0x90 && velocity != 0;
}

// A note-on with velocity 0 counts here as a note-off, which mirrors isNoteOn.
bool isNoteOff (std::uint8_t status, std::uint8_t velocity) noexcept
{
    return (status & 0xf0) == 0x80 || ((status & 0xf0) == 0x90 && velocity == 0);
}

bool isChannelMessage (std::uint8_t status) noexcept
{
    // Covers status bytes 0x80 to 0xEF; system messages and bytes without the top bit fall outside
    // this range and pass through untouched.
    return status >= 0x80 && status < 0xf0;
}

// A channel message cut short, or (outside notes, whose bytes are mapped
// into range) one carrying a data byte with the top bit set, is no playable
// MIDI and is left out.
bool isMalformedChannelMessage (const juce::MidiMessageMetadata& event) noexcept
{
    const auto status = event.data[0];
    const auto length = juce::MidiMessage::getMessageLengthFromFirstByte (status);
    if (event.numBytes < length)
        return true;

    const auto kind = status & 0xf0;
    if (kind == 0x80 || kind == 0x90)
        return false;
    return std::any_of (event.data + 1, event.data + length, [] (std::uint8_t byte) { return byte >= 0x80; });
}

class ClipRepairer
{
public:
    // minLength is at least one tick even when the option is zero or negative. The builder is
    // given the input count plus a quarter, which leaves room for the note-offs and resets that
    // repair adds.
    ClipRepairer (const MidiRepairOptions& optionsIn, std::size_t expectedEvents)
        : options (optionsIn),
          minLength (std::max (1, optionsIn.minNoteLengthTicks)),
          slots ((std::size_t) (channelCount * pitchCount)),
          expression ((std::size_t) channelCount),
          output (expectedEvents + expectedEvents / 4)
    {
    }

    void process (const juce::MidiMessageMetadata& event)
    {
        // samplePosition is read as a tick. runningEnd follows the latest tick, even for empty
        // events, and marks where hanging notes close and where the resets go.
        const std::int64_t tick = event.samplePosition;
        runningEnd = std::max (runningEnd, tick);
        if (event.numBytes <= 0)
            return;

        const auto status = event.data[0];
        if (! isChannelMessage (status))
        {
            output.add (event.samplePosition, event.data, event.numBytes);
            return;
        }
        if (isMalformedChannelMessage (event))
            return;

        // Program changes and channel pressure have one data byte only.
        const auto channel = status & 0x0f;
        const auto velocity = event.numBytes > 2 ? event.data[2] : std::uint8_t (0);
        if (isNoteOn (status, velocity))
            noteOn (event, tick, channel);
        else if (isNoteOff (status, velocity))
            noteOff (tick, channel, mapPitch (event.data[1]));
        else if ((status & 0xf0) == 0xb0)
            controller (event, channel);
        else
            otherChannelMessage (event, channel);
    }

    juce::MidiBuffer finish()
    {
        // Hanging notes close first because their note-offs can push runningEnd later, and the
        // resets must land at or after that end.
        closeHangingNotes();
        resetExpression();
        return output.build();
    }

private:
    // Used on both note-on and note-off, so a note-off finds the same slot its note-on used even
    // when the key was moved into range.
    int mapPitch (int pitch) const noexcept { return limit (pitch, options.lowestNote, options.highestNote, 0, 127); }
    // Velocity never becomes 0, which would turn a note-on into a note-off.
    int mapVelocity (int velocity) const noexcept { return limit (velocity, options.minVelocity, options.maxVelocity, 1, 127); }

    NoteSlot& slot (int channel, int pitch) { return slots[(std::size_t) (channel * pitchCount + pitch)]; }

    // Also extends runningEnd, so that the resets never land before this note-off.
    std::size_t writeNoteOff (std::int64_t tick, int channel, int pitch)
    {
        output.addShort (toTick (tick), (std::uint8_t) (0x80 | channel), (std::uint8_t) pitch, 0);
        runningEnd = std::max (runningEnd, tick);
        return output.size() - 1;
    }

    void noteOn (const juce::MidiMessageMetadata& event, std::int64_t tick, int channel)
    {
        const auto pitch = mapPitch (event.data[1]);
        auto& note = slot (channel, pitch);

        // Example: a note open since 100 and re-triggered at 200 gets a note-off at 199.
        // Re-triggered at 101, it ends at 101, written just before the new note-on.
        if (note.open)
        {
            if (note.start == tick)
                return;   // the same note twice at one tick

            // A re-trigger: the sounding note ends just before the new one,
            // and the note-off that was meant for it is dropped later.
            writeNoteOff (std::max (note.start + 1, tick - 1), channel, pitch);
            ++note.noteOffsToDrop;
        }
        else if (note.lengthened && note.noteOffTick >= tick)
        {
            // The previous note of this key was lengthened up to or past this
            // note-on: end it as a re-trigger would, so the notes never
            // overlap and a second repair finds nothing left to change.
            if (note.start == tick)
                return;
            // Example: a note at 0 whose note-off at 10 was lengthened to 120 meets a new note-on
            // at 60, so its note-off moves to 59.
            note.noteOffTick = std::max (note.start + 1, tick - 1);
            note.lengthened = false;
            // Changes the tick of the note-off already written at noteOffIndex.
            output.setTick (note.noteOffIndex, toTick (note.noteOffTick));
        }

        // Keeps the received status byte, so the channel stays as it came.
        output.addShort (event.samplePosition, event.data[0], (std::uint8_t) pitch, (std::uint8_t) mapVelocity (event.data[2]));
        note.open = true;
        note.start = tick;
    }

    void noteOff (std::int64_t tick, int channel, int pitch)
    {
        auto& note = slot (channel, pitch);
        // A note-off owed to a re-trigger is used up first, even while the key is open for the
        // newer note.
        if (note.noteOffsToDrop > 0)
        {
            --note.noteOffsToDrop;
            return;
        }
        if (! note.open)
            return;

        // Example: with minLength 120, a note from 0 released at 30 ends at 120 and is marked
        // lengthened.
        close (note, std::max (tick, note.start + minLength), channel, pitch);
        // Set after close, because close clears the flag.
        note.lengthened = note.noteOffTick > tick;
    }

    void close (NoteSlot& note, std::int64_t tick, int channel, int pitch)
    {
        // Capped at int's maximum, so the stored tick matches what toTick writes.
        note.noteOffTick = std::min<std::int64_t> (tick, std::numeric_limits<int>::max());
        note.noteOffIndex = writeNoteOff (note.noteOffTick, channel, pitch);
        note.open = false;
        note.lengthened = false;
    }

    void controller (const juce::MidiMessageMetadata& event, int channel)
    {
        // Controllers outside keptControllers are left out of the clip.
        const auto index = keptControllerIndex (event.data[1]);
        if (index < 0)
            return;

        expression[(std::size_t) channel].controllers[(std::size_t) index].set (event.data[2]);
        output.add (event.samplePosition, event.data, event.numBytes);
    }

    void otherChannelMessage (const juce::MidiMessageMetadata& event, int channel)
    {
        auto& state = expression[(std::size_t) channel];
        switch (event.data[0] & 0xf0)
        {
            // Builds the 14-bit bend value as MSB times 128 plus LSB.
            case 0xe0: state.pitchBend.set (event.data[2] * 128 + event.data[1]); break;
            case 0xd0: state.channelPressure.set (event.data[1]); break;
            // isMalformedChannelMessage already refused data bytes of 0x80 and above, so the key
            // indexes within the 128 entries.
            case 0xa0: state.polyPressure[event.data[1]].set (event.data[2]); break;
            default: break;
        }
        // Every other channel message, program changes included, is written unchanged.
        output.add (event.samplePosition, event.data, event.numBytes);
    }

    void closeHangingNotes()
    {
        // Each open note closes at the clip's end or after minLength, whichever comes later.
        for (int channel = 0; channel < channelCount; ++channel)
            for (int pitch = 0; pitch < pitchCount; ++pitch)
                if (auto& note = slot (channel, pitch); note.open)
                    close (note, std::max (runningEnd, note.start + minLength), channel, pitch);
    }

    void resetExpression()
    {
        // All resets share this single tick, placed after every note-off.
        const auto end = toTick (runningEnd);
        for (int channel = 0; channel < channelCount; ++channel)
        {
            const auto& state = expression[(std::size_t) channel];
            const auto channelBits = (std::uint8_t) channel;

            if (state.pitchBend.movedFrom (pitchBendCentre))
                output.addShort (end, (std::uint8_t) (0xe0 | channelBits), 0x00, 0x40);

            for (std::size_t i = 0; i < keptControllers.size(); ++i)
                if (state.controllers[i].movedFrom (controllerRestValues[i]))
                    output.addShort (end, (std::uint8_t) (0xb0 | channelBits), (std::uint8_t) keptControllers[i], (std::uint8_t) controllerRestValues[i]);

            if (state.channelPressure.movedFrom (0))
                output.addShort (end, (std::uint8_t) (0xd0 | channelBits), 0);

            for (int pitch = 0; pitch < pitchCount; ++pitch)
                if (state.polyPressure[(std::size_t) pitch].movedFrom (0))
                    output.addShort (end, (std::uint8_t) (0xa0 | channelBits), (std::uint8_t) pitch, 0);
        }
    }

    // Held by reference, so the options must outlive the repairer.
    const MidiRepairOptions& options;
    const std::int64_t minLength;
    std::vector<NoteSlot> slots;
    std::vector<ChannelExpression> expression;
    // Kept 64-bit, so that sums like start + minLength don't overflow before toTick clamps them.
    std::int64_t runningEnd = 0;
    MidiBufferBuilder output;
};
} // namespace

juce::MidiBuffer repairMidiClip (const juce::MidiBuffer& clip, const MidiRepairOptions& options)
{
    ClipRepairer repairer (options, (std::size_t) clip.getNumEvents());
    for (const auto event : clip)
        repairer.process (event);
    return repairer.finish();
}
} // namespace tavo::melody
