/*
 * Checks MidiBufferBuilder against juce::MidiBuffer in four ways: the stored bytes for random
 * short events, the full length of meta and system exclusive events that MidiBuffer cuts short,
 * the refusal of input that is no MIDI event, and a stable tick order after events are moved.
 * Events go in through add or addShort, can be moved with setTick, and become a buffer only
 * through build. eventsOf, from ClipEvents.h, turns a buffer back into tick and byte lists so the
 * results can be compared.
 */
#include "ClipEvents.h"

#include "melody/midi/MidiBufferBuilder.h"

#include <gtest/gtest.h>

#include <random>

namespace tavo::melody::test
{
namespace
{
using namespace clipevents;

TEST (ClipBufferBuilder, BuildsTheSameBufferAsAddingEventByEvent)
{
    // Events in random order, many sharing a tick: JUCE's own insert keeps
    // equal ticks in the order of adding, and so must the builder.
    std::mt19937 random (7);
    // Ticks from -20 to 200 include negative ones, and 300 events spread over 221 values must
    // repeat many ticks. Statuses 0x80 to 0xEF are channel messages only. Each event passes three
    // bytes whatever its status, so both sides must cut two-byte kinds to the same length.
    std::uniform_int_distribution<int> tick (-20, 200), byte (0, 127), status (0x80, 0xef);

    for (int round = 0; round < 20; ++round)
    {
        juce::MidiBuffer expected;
        MidiBufferBuilder builder;
        for (int i = 0; i < 300; ++i)
        {
            const std::uint8_t bytes[] { (std::uint8_t) status (random), (std::uint8_t) byte (random), (std::uint8_t) byte (random) };
            const auto at = tick (random);
            expected.addEvent (bytes, 3, at);
            EXPECT_TRUE (builder.add (at, bytes, 3));
        }
        const auto built = builder.build();
        // The raw bytes are compared, so order, timestamps and stored lengths must all match.
        ASSERT_EQ (built.data, expected.data);
    }
}

TEST (ClipBufferBuilder, KeepsEachEventAtItsTrueLength)
{
    const std::vector<std::uint8_t> hello { 0xff, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o' };
    std::vector<std::uint8_t> longText { 0xff, 0x01, 0x81, 0x48 };   // 200 bytes of text
    longText.resize (longText.size() + 200, 'x');
    const std::vector<std::uint8_t> sysex { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 };

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> given;
        std::size_t keptBytes;
    };
    // Meta events keep three bytes plus their variable-length count, e.g. 0x81 0x48 gives 1 * 128
    // + 72 = 200, for 204 in all. A system exclusive ends at its first 0xF7. An unterminated or
    // overlong event keeps only the bytes given. Channel messages keep their standard length.
    std::vector<Case> cases {
        { "text meta event", hello, 8 },
        { "meta event with a two-byte length", longText, 204 },
        { "end of track", { 0xff, 0x2f, 0x00 }, 3 },
        { "system exclusive up to 0xF7", { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7, 0x90, 0x3c }, 6 },
        { "unterminated system exclusive", { 0xf0, 0x01, 0x02 }, 3 },
        { "note-on with trailing bytes", { 0x90, 0x3c, 0x64, 0x40, 0x40 }, 3 },
        { "program change", { 0xc3, 0x05, 0x00 }, 2 },
        { "meta event whose length runs past the data", { 0xff, 0x01, 0x09, 'a', 'b' }, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MidiBufferBuilder builder;
        ASSERT_TRUE (builder.add (10, c.given.data(), (int) c.given.size()));
        const auto events = eventsOf (builder.build());
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].tick, 10);
        EXPECT_EQ (events[0].bytes, std::vector<std::uint8_t> (c.given.begin(), c.given.begin() + (long) c.keptBytes));
    }

    // The reason for this class: juce::MidiBuffer cuts the text event short.
    juce::MidiBuffer direct;
    direct.addEvent (hello.data(), (int) hello.size(), 0);
    EXPECT_LT (eventsOf (direct)[0].bytes.size(), hello.size());
}

TEST (ClipBufferBuilder, RefusesWhatIsNoMidiEvent)
{
    MidiBufferBuilder builder;
    const std::uint8_t dataByte[] { 0x3c, 0x64 };
    // A first byte below 0x80, a zero length and a null pointer are each refused. A 70000-byte
    // system exclusive is refused too, and none of these leave anything behind.
    EXPECT_FALSE (builder.add (0, dataByte, 2));
    EXPECT_FALSE (builder.add (0, dataByte, 0));
    EXPECT_FALSE (builder.add (0, nullptr, 3));

    std::vector<std::uint8_t> huge (70000, 0x01);
    huge.front() = 0xf0;
    huge.back() = 0xf7;
    EXPECT_FALSE (builder.add (0, huge.data(), (int) huge.size()));

    EXPECT_TRUE (builder.isEmpty());
    EXPECT_TRUE (builder.build().isEmpty());
}

TEST (ClipBufferBuilder, MovedEventsSortByTickThenByOrderOfAdding)
{
    MidiBufferBuilder builder;
    builder.addShort (100, 0x90, 60, 100);   // 0
    builder.addShort (50, 0x90, 61, 100);    // 1
    builder.addShort (300, 0x80, 60, 0);     // 2
    builder.addShort (100, 0xb0, 64, 127);   // 3
    builder.addShort (0, 0xd0, 20);          // 4: two bytes
    // Indices count the order of adding: event 2 moves from 300 to 100, and event 1 from 50 to
    // 100. At tick 100, events come out in adding order 0, 1, 2, 3, whatever order setTick was
    // called in.
    builder.setTick (2, 100);
    builder.setTick (1, 100);
    EXPECT_EQ (builder.tickOf (2), 100);

    const ClipEvents expected {
        { 0, { 0xd0, 20 } },
        { 100, { 0x90, 60, 100 } },
        { 100, { 0x90, 61, 100 } },
        { 100, { 0x80, 60, 0 } },
        { 100, { 0xb0, 64, 127 } },
    };
    EXPECT_EQ (eventsOf (builder.build()), expected);

    builder.clear();
    EXPECT_TRUE (builder.build().isEmpty());
}
} // namespace
} // namespace tavo::melody::test
