/*
 * Tests how a clip's note events become pitched notes and how a clip is labelled unknown, drums,
 * bass, melody, chords or pad. Each test is a table of named cases, each built on a fresh
 * TheoryClipBuilder and checked with its name as the failure message. The extraction cases pin the
 * pairing rules: last in, first out per channel and key, channel 10 skipped, stray or unclosed
 * events dropped, notes returned in note-off order. The role cases put one clip on each side of
 * each threshold: drum share, top pitch, voice count and average length.
 */
#include "melody/request/NoteExtraction.h"
#include "melody/request/SourceRoleInference.h"
#include "request/TheoryClipBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using tavo::melody::inferMidiSourceRole;
using tavo::melody::detail::extractPitchedNotes;
using tavo::melody::detail::NoteEvent;
using tavo::melody::test::TheoryClipBuilder;

namespace
{
using Note = std::tuple<int, int, int>; // pitch, start, end

// Turns each NoteEvent into a (pitch, start, end) tuple, keeping extraction order, so a whole clip
// compares with one EXPECT_EQ and prints readably on failure.
std::vector<Note> notesOf (const juce::MidiBuffer& clip)
{
    std::vector<Note> notes;
    for (const auto& n : extractPitchedNotes (clip))
        notes.emplace_back (n.pitch, n.startTick, n.endTick);
    return notes;
}

struct ExtractionCase
{
    const char* name;
    std::function<void (TheoryClipBuilder&)> build;
    // Note-off order, not note-on order: the expected vector must list notes in the order they
    // were closed.
    std::vector<Note> notes; // in note-off order
};

TEST (NoteExtraction, PairsLastInFirstOutPerChannelAndKey)
{
    // Repeated key: the note-ons at 0 and 100 are both open, so the off at 200 closes 100 to give
    // (60,100,200) and the off at 300 closes 0 to give (60,0,300). Events on one tick keep their
    // added order, so an off added before its on at 960 finds nothing open. An off added after its
    // on at 960 gives end 961.
    const ExtractionCase cases[] = {
        { "repeated key closes the latest note-on first",
          [] (auto& b) { b.noteOn (0, 60).noteOn (100, 60).noteOff (200, 60).noteOff (300, 60); },
          { { 60, 100, 200 }, { 60, 0, 300 } } },
        { "velocity-0 note-on closes like a note-off",
          [] (auto& b) { b.noteOn (0, 64).event (480, 0x90, 64, 0); },
          { { 64, 0, 480 } } },
        { "note-off and note-on at one tick give one tick",
          [] (auto& b) { b.noteOn (960, 67).noteOff (960, 67); },
          { { 67, 960, 961 } } },
        { "note-off before its note-on at one tick is ignored",
          [] (auto& b) { b.noteOff (960, 67).noteOn (960, 67); },
          {} },
        { "channels do not close each other",
          [] (auto& b) { b.noteOn (0, 60, 1).noteOff (100, 60, 2).noteOff (200, 60, 1); },
          { { 60, 0, 200 } } },
        { "keys do not close each other",
          [] (auto& b) { b.noteOn (0, 60).noteOff (100, 61).noteOff (200, 60); },
          { { 60, 0, 200 } } },
        { "stray note-off is ignored and open note-on gives nothing",
          [] (auto& b) { b.noteOff (0, 50).noteOn (10, 50).noteOn (20, 52).noteOff (30, 50); },
          { { 50, 10, 30 } } },
        { "channel 10 is left out entirely",
          [] (auto& b) { b.noteOn (0, 36, 10).noteOff (100, 36, 10).noteOn (0, 38, 1).noteOff (100, 38, 10).noteOff (200, 38, 1); },
          { { 38, 0, 200 } } },
        { "channel 16 and key 127 are kept",
          [] (auto& b) { b.note (127, 0, 10, 16).note (0, 5, 6, 16); },
          { { 0, 5, 6 }, { 127, 0, 10 } } },
        { "notes come in note-off order",
          [] (auto& b) { b.note (60, 0, 500).note (72, 100, 200); },
          { { 72, 100, 200 }, { 60, 0, 500 } } },
        { "controllers, program changes and pitch bends are ignored",
          [] (auto& b) { b.noteOn (0, 60).event (10, 0xB0, 64, 127).event (20, 0xC0, 5).event (30, 0xE0, 0, 64).noteOff (40, 60); },
          { { 60, 0, 40 } } },
        { "negative positions pair too",
          [] (auto& b) { b.note (48, -960, -480); },
          { { 48, -960, -480 } } },
    };

    // A fresh builder per case keeps each case's sequence() starting at tick 0.
    for (const auto& c : cases)
    {
        TheoryClipBuilder builder;
        c.build (builder);
        EXPECT_EQ (notesOf (builder.build()), c.notes) << c.name;
    }
}

// A two-byte note-on, a sysex whose payload holds note-on bytes, and an off with nothing open:
// none may yield a note, so the role falls back to unknown.
TEST (NoteExtraction, IgnoresTruncatedAndSystemEvents)
{
    juce::MidiBuffer clip;
    const juce::uint8 shortNoteOn[] = { 0x90, 60 };
    clip.addEvent (shortNoteOn, 2, 0);
    const juce::uint8 sysex[] = { 0xF0, 0x90, 0x3C, 0x64, 0xF7 };
    clip.addEvent (sysex, (int) sizeof (sysex), 10);
    const juce::uint8 noteOff[] = { 0x80, 60, 0 };
    clip.addEvent (noteOff, 3, 100);

    EXPECT_TRUE (extractPitchedNotes (clip).empty());
    EXPECT_EQ (inferMidiSourceRole (clip), "unknown");
}

// Note-ons at ticks 0 to 1999 and note-offs at 5000 to 6999. The off at 5000 closes the newest on
// (1999) and the off at 6999 closes the oldest (0), so all 2000 must survive deep nesting on one
// key.
TEST (NoteExtraction, KeepsEveryNoteOfALargeClip)
{
    // 2,000 overlapping note-ons of one key: each note-off closes the latest.
    TheoryClipBuilder builder;
    for (int i = 0; i < 2000; ++i)
        builder.noteOn (i, 60);
    for (int i = 0; i < 2000; ++i)
        builder.noteOff (5000 + i, 60);

    const auto notes = extractPitchedNotes (builder.build());
    ASSERT_EQ (notes.size(), 2000u);
    EXPECT_EQ (notes.front().startTick, 1999);
    EXPECT_EQ (notes.front().endTick, 5000);
    EXPECT_EQ (notes.back().startTick, 0);
    EXPECT_EQ (notes.back().endTick, 6999);
}

struct RoleCase
{
    const char* name;
    std::function<void (TheoryClipBuilder&)> build;
    const char* role;
};

// Four block chords of one length, a bar apart.
void blockChords (TheoryClipBuilder& b, std::initializer_list<int> pitches, int length)
{
    // Chords start at 0, 3840, 7680 and 11520, so a length of 3840 ends each chord on the tick the
    // next one starts.
    for (int i = 0; i < 4; ++i)
        b.chord (pitches, i * 3840, i * 3840 + length);
}

TEST (SourceRoleInference, DecidesFromDrumsRangePolyphonyAndLength)
{
    // Unclosed pitched note-ons give unknown, but unclosed drum note-ons still give drums, so
    // drums are counted from note-ons rather than paired notes. Three drum against three pitched
    // note-ons is drums, while two against three is melody. Top pitch 55 stays bass, 56 becomes
    // melody, and low triads override bass as chords. Four voices averaging 1200 ticks is pad,
    // while 1199, or 400 and 1999 averaging 1199.5, stays chords. Three voices stay chords at any
    // length.
    const RoleCase cases[] = {
        { "empty clip", [] (auto&) {}, "unknown" },
        { "note-ons without note-offs", [] (auto& b) { b.noteOn (0, 60).noteOn (10, 64); }, "unknown" },
        { "velocity-0 note-ons only", [] (auto& b) { b.event (0, 0x90, 60, 0).event (10, 0x90, 64, 0); }, "unknown" },

        { "drum channel only", [] (auto& b) { b.note (36, 0, 100, 10).note (38, 480, 580, 10); }, "drums" },
        { "drum note-ons without note-offs", [] (auto& b) { b.noteOn (0, 36, 10).noteOn (480, 42, 10); }, "drums" },
        { "three drum and three pitched note-ons",
          [] (auto& b) { b.chord ({ 36, 38, 42 }, 0, 100, 10).sequence ({ 60, 62, 64 }); }, "drums" },
        { "two drum and three pitched note-ons",
          [] (auto& b) { b.chord ({ 36, 38 }, 0, 100, 10).sequence ({ 60, 62, 64 }); }, "melody" },

        { "single note at 40", [] (auto& b) { b.note (40, 0, 480); }, "bass" },
        { "line topping out at 55", [] (auto& b) { b.sequence ({ 36, 43, 55, 48 }); }, "bass" },
        { "line topping out at 56", [] (auto& b) { b.sequence ({ 36, 43, 56, 48 }); }, "melody" },
        { "low dyads stay bass", [] (auto& b) { blockChords (b, { 36, 43 }, 3840); }, "bass" },
        { "low triads are chords", [] (auto& b) { blockChords (b, { 36, 40, 43 }, 960); }, "chords" },
        { "single note at 60", [] (auto& b) { b.note (60, 0, 480); }, "melody" },
        { "dyad with one start and end", [] (auto& b) { b.chord ({ 60, 64 }, 0, 960); }, "melody" },
        { "legato line, each note overlapping the next",
          [] (auto& b) { b.note (60, 0, 600).note (62, 480, 1080).note (64, 960, 1560); }, "melody" },
        { "touching notes do not overlap",
          [] (auto& b) { b.note (60, 0, 480).note (64, 480, 960).note (67, 960, 1440).chord ({ 72 }, 0, 480); }, "melody" },
        // Two voices overlap at most once per note, so the overlap sum stays below the count.
        { "long dyads", [] (auto& b) { blockChords (b, { 60, 64 }, 3840); }, "melody" },

        { "three-note chords of 960", [] (auto& b) { blockChords (b, { 60, 64, 67 }, 960); }, "chords" },
        { "three-note chords of 3,840", [] (auto& b) { blockChords (b, { 60, 64, 67 }, 3840); }, "chords" },
        { "four-note chords of 960", [] (auto& b) { blockChords (b, { 60, 64, 67, 71 }, 960); }, "chords" },
        { "four-note chords of 1,199", [] (auto& b) { blockChords (b, { 60, 64, 67, 71 }, 1199); }, "chords" },
        { "four-note chords of 1,200", [] (auto& b) { blockChords (b, { 60, 64, 67, 71 }, 1200); }, "pad" },
        { "four-note chords of 3,840", [] (auto& b) { blockChords (b, { 60, 64, 67, 71 }, 3840); }, "pad" },
        { "average of 1,200 from mixed lengths",
          [] (auto& b) { b.chord ({ 60, 64, 67, 71 }, 0, 400).chord ({ 60, 64, 67, 71 }, 3840, 3840 + 2000); }, "pad" },
        { "average of 1,199 from mixed lengths",
          [] (auto& b) { b.chord ({ 60, 64, 67, 71 }, 0, 399).chord ({ 60, 64, 67, 71 }, 3840, 3840 + 2000); }, "chords" },
        { "drums on top of pads do not count as pitched",
          [] (auto& b) { blockChords (b, { 60, 64, 67, 71 }, 3840); b.note (36, 0, 100, 10); }, "pad" },
    };

    // The role is compared as a juce::String, so a case's role must match the returned text
    // exactly.
    for (const auto& c : cases)
    {
        TheoryClipBuilder builder;
        c.build (builder);
        EXPECT_EQ (inferMidiSourceRole (builder.build()), juce::String (c.role)) << c.name;
    }
}
} // namespace
