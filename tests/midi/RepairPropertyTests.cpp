/*
 * Property test of repairMidiClip over 400 random clips drawn from a fixed seed. RandomClips makes
 * clips crowded onto few channels, a narrow pitch band and shared ticks, and draws random repair
 * options to go with them. Each repaired clip must have: notes inside the pitch and velocity
 * bounds, only the kept controllers, strictly paired notes of at least the minimum length, and
 * every controller and channel value back at rest. Other events must pass through in order ahead
 * of the added resets, and a second repair must leave the clip unchanged.
 */
#include "ClipEvents.h"

#include "melody/midi/MidiRepair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>

namespace tavo::melody::test
{
namespace
{
using namespace clipevents;

// Controllers the generator draws from. The ones missing from keptControllers, 7, 10 and 100, must
// not appear after repair.
constexpr std::array<int, 10> controllerNumbers { 1, 2, 7, 10, 11, 64, 66, 67, 74, 100 };
constexpr std::array<int, 7> keptControllers { 1, 2, 11, 64, 66, 67, 74 };

bool isKept (int controller)
{
    return std::find (keptControllers.begin(), keptControllers.end(), controller) != keptControllers.end();
}

// Controller 11 rests at 127, controller 74 at 64 and every other at 0. expectEverythingAtRest
// subtracts this, so an offset of 0 means at rest.
int restValueOf (int controller)
{
    return controller == 11 ? 127 : controller == 74 ? 64 : 0;
}

// Random clips with many collisions: few channels, a narrow band of pitches,
// many events sharing a tick, every kind of event.
class RandomClips
{
public:
    explicit RandomClips (unsigned seed) : random (seed) {}

    // 0 to 300 events from a start tick of 0 to 100. Each event has a 3 in 10 chance to share the
    // previous tick; otherwise it moves on 1 to 240 ticks.
    ClipEvents clip()
    {
        ClipEvents events;
        const int count = pick (0, 300);
        int tick = pick (0, 100);
        for (int i = 0; i < count; ++i)
        {
            tick += pick (0, 9) < 3 ? 0 : pick (1, 240);
            events.push_back (event (tick));
        }
        return events;
    }

    // The upper bounds are drawn as offsets from the lower ones, so they never fall below them but
    // can pass 127: notes up to 140, velocity up to 164. The minimum length is 1 three times in
    // ten, otherwise 0 to 480.
    MidiRepairOptions options()
    {
        MidiRepairOptions o;
        o.lowestNote = pick (0, 60);
        o.highestNote = o.lowestNote + pick (0, 80);
        o.minVelocity = pick (0, 64);
        o.maxVelocity = o.minVelocity + pick (0, 100);
        o.minNoteLengthTicks = pick (0, 9) < 3 ? 1 : pick (0, 480);
        return o;
    }

private:
    // uniform_int_distribution includes both ends, so pick (0, 9) < 3 holds for 3 of its 10
    // values.
    int pick (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }
    std::uint8_t data() { return (std::uint8_t) pick (0, 127); }

    ClipEvent event (int tick)
    {
        // A raw channel nibble of 0 to 2, that is, channels 1 to 3.
        const auto channel = (std::uint8_t) pick (0, 2);
        // Nine pitches in ten fall in 55..66, which forces overlapping notes on the same key.
        const auto pitch = (std::uint8_t) (pick (0, 9) == 0 ? pick (0, 127) : pick (55, 66));
        // Out of 100: 35 note-ons with velocity 1..127, 20 note-offs with a random velocity, 5
        // note-ons of velocity 0, and 18 controllers. The rest are 6 pitch bends, 5 channel
        // pressures, 5 poly pressures, 3 program changes and 3 meta events.
        const int kind = pick (0, 99);
        if (kind < 35)
            return { tick, { (std::uint8_t) (0x90 | channel), pitch, (std::uint8_t) pick (1, 127) } };
        if (kind < 55)
            return { tick, { (std::uint8_t) (0x80 | channel), pitch, data() } };
        if (kind < 60)
            return { tick, { (std::uint8_t) (0x90 | channel), pitch, 0 } };
        if (kind < 78)
            return { tick, { (std::uint8_t) (0xb0 | channel), (std::uint8_t) controllerNumbers[(std::size_t) pick (0, 9)], data() } };
        if (kind < 84)
            return { tick, { (std::uint8_t) (0xe0 | channel), data(), data() } };
        // The pressure is 0 whenever the first pick is 0, so at least half of these events already
        // sit at rest.
        if (kind < 89)
            return { tick, { (std::uint8_t) (0xd0 | channel), (std::uint8_t) (pick (0, 1) * pick (0, 127)) } };
        if (kind < 94)
            return { tick, { (std::uint8_t) (0xa0 | channel), pitch, (std::uint8_t) (pick (0, 1) * pick (0, 127)) } };
        if (kind < 97)
            return { tick, { (std::uint8_t) (0xc0 | channel), data() } };
        return { tick, { 0xff, 0x01, 0x02, 'h', 'i' } };
    }

    std::mt19937 random;
};

bool isNoteOn (const ClipEvent& e) { return (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] != 0; }
// A note-on of velocity 0 counts as a note-off. Everything that is neither a note nor a
// controller, including bends, pressure, program changes and meta events, counts as passed
// through.
bool isNoteOff (const ClipEvent& e) { return (e.bytes[0] & 0xf0) == 0x80 || ((e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] == 0); }
bool isController (const ClipEvent& e) { return (e.bytes[0] & 0xf0) == 0xb0; }
bool isPassedThrough (const ClipEvent& e) { return ! isNoteOn (e) && ! isNoteOff (e) && ! isController (e); }

ClipEvents only (const ClipEvents& events, bool (*keep) (const ClipEvent&))
{
    ClipEvents kept;
    std::copy_if (events.begin(), events.end(), std::back_inserter (kept), keep);
    return kept;
}

struct Note
{
    int start;
    int end;
};

// Every note of the repaired clip, per (channel, pitch); fails the test when
// note-ons and note-offs of one key do not strictly alternate.
std::map<int, std::vector<Note>> pairNotes (const ClipEvents& events)
{
    std::map<int, std::vector<Note>> notes;
    std::map<int, int> openAt;
    for (const auto& e : events)
    {
        // Channel and pitch share one key, e.g. channel nibble 2 with pitch 60 gives 316.
        const int key = (e.bytes[0] & 0x0f) * 128 + e.bytes[1];
        if (isNoteOn (e))
        {
            EXPECT_FALSE (openAt.count (key)) << "note-on over a sounding note at " << e.tick;
            openAt[key] = e.tick;
        }
        else if (isNoteOff (e))
        {
            // Repaired note-offs must be 0x80 with velocity 0, even though input offs had random
            // velocities or were note-ons of velocity 0.
            EXPECT_EQ (e.bytes[0] & 0xf0, 0x80);
            EXPECT_EQ (e.bytes[2], 0);
            if (! openAt.count (key))
            {
                ADD_FAILURE() << "note-off without a note at " << e.tick;
                // Scanning continues so that every unmatched event in the clip is reported.
                continue;
            }
            notes[key].push_back ({ openAt[key], e.tick });
            openAt.erase (key);
        }
    }
    EXPECT_TRUE (openAt.empty()) << "notes left sounding";
    return notes;
}

void expectNotesInBounds (const ClipEvents& events, const MidiRepairOptions& o)
{
    for (const auto& e : only (events, isNoteOn))
    {
        // The random bounds can pass 127 and the velocity must be at least 1, since a velocity of
        // 0 would read as a note-off, so each check clamps to what a note-on can hold.
        EXPECT_GE (e.bytes[1], std::max (0, o.lowestNote));
        EXPECT_LE (e.bytes[1], std::min (127, o.highestNote));
        EXPECT_GE (e.bytes[2], std::max (1, o.minVelocity));
        EXPECT_LE (e.bytes[2], std::clamp (o.maxVelocity, 1, 127));
    }
}

void expectNoteLengths (const std::map<int, std::vector<Note>>& notes, const MidiRepairOptions& o)
{
    // A minimum length of 0 is treated as 1, since every note must last at least a tick.
    const int minLength = std::max (1, o.minNoteLengthTicks);
    for (const auto& [key, list] : notes)
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            const auto& note = list[i];
            EXPECT_GE (note.end - note.start, 1);
            // A note cut short only ends right before the next note of its key.
            const bool cutByNextNote = i + 1 < list.size() && list[i + 1].start <= note.end + 1;
            if (! cutByNextNote)
            {
                EXPECT_GE (note.end - note.start, minLength) << "key " << key << " at " << note.start;
            }
        }
}

void expectEverythingAtRest (const ClipEvents& events)
{
    std::map<int, int> last;   // (channel, kind, number) -> value
    for (const auto& e : events)
    {
        const int channel = e.bytes[0] & 0x0f;
        switch (e.bytes[0] & 0xf0)
        {
            // Controllers, bend, channel pressure and poly pressure get separate slots per
            // channel: numbers below 128, then 200, 300, and 400 plus the pitch, all under 1000.
            // Only the last value in each slot is checked.
            case 0xb0: last[channel * 1000 + e.bytes[1]] = e.bytes[2] - restValueOf (e.bytes[1]); break;
            // The two data bytes are rebuilt into a 14-bit value and measured from the 8192
            // centre.
            case 0xe0: last[channel * 1000 + 200] = e.bytes[2] * 128 + e.bytes[1] - 8192; break;
            case 0xd0: last[channel * 1000 + 300] = e.bytes[1]; break;
            case 0xa0: last[channel * 1000 + 400 + e.bytes[1]] = e.bytes[2]; break;
            default: break;
        }
    }
    for (const auto& [what, offset] : last)
        EXPECT_EQ (offset, 0) << "left away from rest: " << what;
}

TEST (RepairMidiClip, RandomClipsComeOutPlayable)
{
    // The fixed seed makes every round reproducible, and SCOPED_TRACE names the round that failed.
    RandomClips clips (20240611);
    for (int round = 0; round < 400; ++round)
    {
        SCOPED_TRACE (round);
        const auto input = clips.clip();
        const auto options = clips.options();
        const auto repaired = repairMidiClip (clipOf (input), options);
        const auto events = eventsOf (repaired);

        expectNotesInBounds (events, options);
        for (const auto& e : only (events, isController))
            EXPECT_TRUE (isKept (e.bytes[1])) << (int) e.bytes[1];
        expectNoteLengths (pairNotes (events), options);
        expectEverythingAtRest (events);

        // Nothing but notes and controllers is lost or moved: the rest of the
        // input comes first, the resets follow.
        const auto passed = only (events, isPassedThrough);
        const auto expectedPassed = only (input, isPassedThrough);
        // std::equal with three iterators reads as many events from passed as expectedPassed
        // holds, so a shorter output has to stop the round here.
        ASSERT_GE (passed.size(), expectedPassed.size());
        // Only a prefix is compared: anything passed through after the input's own events is the
        // added resets.
        EXPECT_TRUE (std::equal (expectedPassed.begin(), expectedPassed.end(), passed.begin()));

        // The second repair must be a no-op. std::mismatch finds the first differing event to
        // report along with the options.
        const auto again = eventsOf (repairMidiClip (repaired, options));
        const auto differ = std::mismatch (again.begin(), again.end(), events.begin(), events.end());
        EXPECT_EQ (again, events) << "second repair changed the clip from event " << (differ.first - again.begin())
                                  << " on, options " << options.lowestNote << ".." << options.highestNote << " velocity "
                                  << options.minVelocity << ".." << options.maxVelocity << " length " << options.minNoteLengthTicks;
    }
}
} // namespace
} // namespace tavo::melody::test
