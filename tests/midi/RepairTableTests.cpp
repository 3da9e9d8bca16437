/*
 * Tests repairMidiClip against a table of cases. Each case is built as a list of tick and byte
 * pairs, turned into a clip, repaired with the case's options and read back as a list. It is then
 * compared with the expected list, order included. The small builders make channel messages with
 * channels counted from 1. The three option helpers change one setting and leave the rest at the
 * full ranges used elsewhere. A second test checks that a shortest length below one acts as one.
 */
#include "ClipEvents.h"

#include "melody/midi/MidiRepair.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavo::melody::test
{
namespace
{
using namespace clipevents;
using Bytes = std::vector<std::uint8_t>;

// Channels below count 1..16.
std::uint8_t statusOf (int kind, int channel) { return (std::uint8_t) (kind | (channel - 1)); }

// Status is 0x90 OR the zero-based channel, and velocity defaults to 100. For example, on (0, 62,
// 90, 6) gives the bytes 0x95, 62, 90 at tick 0.
ClipEvent on (int tick, int pitch, int velocity = 100, int channel = 1) { return { tick, { statusOf (0x90, channel), (std::uint8_t) pitch, (std::uint8_t) velocity } }; }
// Channel comes before velocity here, and velocity defaults to 0. For example, off (480, 62, 6,
// 0x40) is 0x85, 62, 0x40, a release velocity that the repair drops to 0.
ClipEvent off (int tick, int pitch, int channel = 1, int velocity = 0) { return { tick, { statusOf (0x80, channel), (std::uint8_t) pitch, (std::uint8_t) velocity } }; }
// Controller change on status 0xb0 OR the zero-based channel. For example, cc (20, 64, 127, 2)
// gives 0xb1, 64, 127.
ClipEvent cc (int tick, int number, int value, int channel = 1) { return { tick, { statusOf (0xb0, channel), (std::uint8_t) number, (std::uint8_t) value } }; }
// The least significant data byte comes first. The repaired clip restores bend (t, 0, 0x40), the
// centre value, on any channel whose bend was left elsewhere.
ClipEvent bend (int tick, int lsb, int msb, int channel = 1) { return { tick, { statusOf (0xe0, channel), (std::uint8_t) lsb, (std::uint8_t) msb } }; }
// Takes bytes as given. It covers program change, channel and key pressure, the text meta event
// and the short or out-of-range messages the repair must drop.
ClipEvent raw (int tick, Bytes bytes) { return { tick, std::move (bytes) }; }

// The first two values bound the note pitches. Velocities stay at 1 to 127 and the shortest length
// at 1 tick, the values the other helpers also leave in place.
MidiRepairOptions withRange (int lowest, int highest) { return { lowest, highest, 1, 127, 1 }; }
// Only the velocity bounds change; pitch stays 0 to 127 and the shortest length 1 tick.
MidiRepairOptions withVelocities (int minVelocity, int maxVelocity) { return { 0, 127, minVelocity, maxVelocity, 1 }; }
// Only the shortest note length in ticks changes. Zero and negative values are checked in the last
// test.
MidiRepairOptions withMinLength (int ticks) { return { 0, 127, 1, 127, ticks }; }

// One row of the table. The name is shown in failure output, and the expected list fixes the exact
// order of events that share a tick.
struct RepairCase
{
    const char* name;
    MidiRepairOptions options;
    ClipEvents input;
    ClipEvents expected;
};

// The largest tick an int can hold. Note-offs that the shortest length would push past it end at
// this tick instead of overflowing.
constexpr int lastTick = std::numeric_limits<int>::max();

// A text meta event of three characters. It is not a channel message, but its tick still counts as
// the clip's last tick when hanging notes are closed.
const Bytes textEvent { 0xff, 0x01, 0x03, 'a', 'b', 'c' };

// Worked traces from the rows. A re-trigger at 240 closes the held note at 239, but one at tick 1
// closes it at 1, just before the new note. With a shortest length of 120, an off at 1 moves to
// 120. If the key sounds again at 50, that note ends at 49 instead. A hanging note ends at the
// later of the last event tick and its start plus the shortest length: on at 500 with length 1000
// closes at 1500. Resets then follow at that tick.
const std::vector<RepairCase> repairCases {
    { "empty clip", {}, {}, {} },
    { "program change alone", {}, { raw (0, { 0xc0, 0x05 }) }, { raw (0, { 0xc0, 0x05 }) } },
    { "same note twice at one tick",
      {},
      { on (0, 60), on (0, 60), off (480, 60), off (480, 60) },
      { on (0, 60), off (480, 60) } },
    { "re-trigger closes the first note just before the second",
      {},
      { on (0, 60), on (240, 60), off (480, 60), off (960, 60) },
      { on (0, 60), off (239, 60), on (240, 60), off (960, 60) } },
    { "re-trigger one tick later closes at that tick, before the new note",
      {},
      { on (0, 60), on (1, 60), off (100, 60), off (200, 60) },
      { on (0, 60), off (1, 60), on (1, 60), off (200, 60) } },
    { "short note lengthened to the shortest length",
      withMinLength (120),
      { on (0, 60), off (1, 60) },
      { on (0, 60), off (120, 60) } },
    { "velocity 0 and release velocities become plain note-offs",
      {},
      { on (0, 60), on (0, 62, 90, 6), raw (480, { 0x90, 60, 0 }), off (480, 62, 6, 0x40) },
      { on (0, 60), on (0, 62, 90, 6), off (480, 60), off (480, 62, 6) } },
    { "pitches below the range move up and close from their old pitch",
      withRange (36, 96),
      { on (0, 30), off (480, 30) },
      { on (0, 36), off (480, 36) } },
    { "two pitches mapped to one key overlap as a re-trigger",
      withRange (36, 96),
      { on (0, 30), on (100, 32), off (200, 30), off (300, 32) },
      { on (0, 36), off (99, 36), on (100, 36), off (300, 36) } },
    { "pitches above the range move down", withRange (36, 96), { on (0, 120), off (10, 120) }, { on (0, 96), off (10, 96) } },
    { "crossed bounds: below the lowest wins",
      withRange (70, 60),
      { on (0, 50), on (0, 80), on (0, 65) },
      { on (0, 70), on (0, 60), off (1, 60), off (1, 70) } },
    { "velocity 1 kept with a range from 0", withVelocities (0, 127), { on (0, 60, 1), off (10, 60) }, { on (0, 60, 1), off (10, 60) } },
    { "velocity raised to the lowest", withVelocities (20, 127), { on (0, 60, 1), off (10, 60) }, { on (0, 60, 20), off (10, 60) } },
    { "velocity lowered to the highest", withVelocities (1, 90), { on (0, 60, 127), off (10, 60) }, { on (0, 60, 90), off (10, 60) } },
    { "velocity above 127 allowed stays 127", withVelocities (1, 200), { on (0, 60, 127), off (10, 60) }, { on (0, 60, 127), off (10, 60) } },
    { "sustain held at the end is released at the last tick",
      {},
      { on (0, 60), off (480, 60), cc (960, 64, 127) },
      { on (0, 60), off (480, 60), cc (960, 64, 127), cc (960, 64, 0) } },
    { "sustain already released needs nothing", {}, { cc (0, 64, 127), cc (960, 64, 0) }, { cc (0, 64, 127), cc (960, 64, 0) } },
    { "expression left at 100 goes back to 127", {}, { cc (500, 11, 100) }, { cc (500, 11, 100), cc (500, 11, 127) } },
    { "volume, pan and other controllers are removed",
      {},
      { cc (0, 7, 100), cc (0, 10, 30), cc (0, 1, 0), cc (0, 121, 0), cc (0, 74, 64) },
      { cc (0, 1, 0), cc (0, 74, 64) } },
    { "a hanging note closes at the last event, a late text event included",
      {},
      { on (0, 60), raw (5000, textEvent) },
      { on (0, 60), raw (5000, textEvent), off (5000, 60) } },
    { "a hanging note closes no earlier than its shortest length",
      withMinLength (6000),
      { on (0, 60), raw (5000, textEvent) },
      { on (0, 60), raw (5000, textEvent), off (6000, 60) } },
    { "hanging notes close one after another, then the resets follow",
      withMinLength (1000),
      { on (0, 60), bend (100, 0, 0x30), on (500, 62) },
      { on (0, 60), bend (100, 0, 0x30), on (500, 62), off (1000, 60), off (1500, 62), bend (1500, 0, 0x40) } },
    { "note-off without a note is dropped", {}, { off (0, 60), on (10, 60), off (20, 60) }, { on (10, 60), off (20, 60) } },
    { "one key on two channels is two keys",
      {},
      { on (0, 60, 100, 1), on (100, 60, 100, 2), off (200, 60, 1), off (300, 60, 2) },
      { on (0, 60, 100, 1), on (100, 60, 100, 2), off (200, 60, 1), off (300, 60, 2) } },
    { "every reset in its order, per channel",
      {},
      { on (0, 64, 100, 2), bend (10, 0, 0, 2),
        cc (20, 1, 10, 2), cc (20, 2, 10, 2), cc (20, 11, 100, 2), cc (20, 64, 127, 2),
        cc (20, 66, 127, 2), cc (20, 67, 127, 2), cc (20, 74, 100, 2), cc (20, 74, 64, 1),
        raw (30, { 0xd1, 0x30 }), raw (40, { 0xa1, 61, 0x20 }), raw (50, { 0xa1, 60, 0x20 }), cc (100, 64, 127, 1) },
      { on (0, 64, 100, 2), bend (10, 0, 0, 2),
        cc (20, 1, 10, 2), cc (20, 2, 10, 2), cc (20, 11, 100, 2), cc (20, 64, 127, 2),
        cc (20, 66, 127, 2), cc (20, 67, 127, 2), cc (20, 74, 100, 2), cc (20, 74, 64, 1),
        raw (30, { 0xd1, 0x30 }), raw (40, { 0xa1, 61, 0x20 }), raw (50, { 0xa1, 60, 0x20 }), cc (100, 64, 127, 1),
        off (100, 64, 2),
        cc (100, 64, 0, 1),
        bend (100, 0, 0x40, 2), cc (100, 1, 0, 2), cc (100, 2, 0, 2), cc (100, 11, 127, 2), cc (100, 64, 0, 2),
        cc (100, 66, 0, 2), cc (100, 67, 0, 2), cc (100, 74, 64, 2), raw (100, { 0xd1, 0x00 }),
        raw (100, { 0xa1, 60, 0 }), raw (100, { 0xa1, 61, 0 }) } },
    { "values back at rest before the end need no reset",
      {},
      { bend (0, 0x10, 0x50), bend (10, 0, 0x40), raw (20, { 0xd0, 5 }), raw (30, { 0xd0, 0 }) },
      { bend (0, 0x10, 0x50), bend (10, 0, 0x40), raw (20, { 0xd0, 5 }), raw (30, { 0xd0, 0 }) } },

    // A note lengthened to the shortest length must not run into the next
    // note of its key: it ends as a re-trigger would.
    { "lengthened note ends before the next note of its key",
      withMinLength (120),
      { on (0, 60), off (10, 60), on (50, 60), off (300, 60) },
      { on (0, 60), off (49, 60), on (50, 60), off (300, 60) } },
    { "a zero-length note and its twin at the same tick make one note",
      {},
      { on (0, 60), off (0, 60), on (0, 60), off (5, 60) },
      { on (0, 60), off (1, 60) } },

    // What no DAW can play is left out.
    { "messages cut short or with bad data bytes are dropped",
      {},
      { raw (0, { 0x90, 60 }), cc (0, 1, 0x90), raw (0, { 0xe0, 0x00, 0xff }), on (10, 60), off (20, 60) },
      { on (10, 60), off (20, 60) } },
    { "note-offs near the last representable tick stay in range",
      withMinLength (120),
      { on (lastTick - 10, 60), on (lastTick - 5, 62), off (lastTick - 4, 62) },
      { on (lastTick - 10, 60), on (lastTick - 5, 62), off (lastTick, 62), off (lastTick, 60) } },
};

// Each row runs in the same loop. A failure carries the row's name, so one loop reports every
// failing case separately.
TEST (RepairMidiClip, TableOfCases)
{
    for (const auto& c : repairCases)
    {
        SCOPED_TRACE (c.name);
        // Storage that ends right after the last event, so that a sanitizer
        // build sees any read past an event's own bytes.
        auto clip = clipOf (c.input);
        clip.data.minimiseStorageOverheads();
        // Compares whole lists of tick and bytes. A duplicate event, a missing reset or a change
        // in order at one tick each fails the case.
        EXPECT_EQ (eventsOf (repairMidiClip (clip, c.options)), c.expected);
    }
}

// Zero, a negative value and the lowest int all act as a one-tick shortest length. So a note that
// starts and ends at tick 0 ends at tick 1 in each case.
TEST (RepairMidiClip, ShortestLengthBelowOneCountsAsOne)
{
    for (const int ticks : { 0, -5, std::numeric_limits<int>::min() })
    {
        const ClipEvents input { on (0, 60), off (0, 60) };
        const ClipEvents expected { on (0, 60), off (1, 60) };
        // The streamed tick value identifies which of the three settings failed.
        EXPECT_EQ (eventsOf (repairMidiClip (clipOf (input), withMinLength (ticks))), expected) << ticks;
    }
}
} // namespace
} // namespace tavo::melody::test
