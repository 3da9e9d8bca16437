// The MIDI stage's preview: which notes of the selected clip are drawn.
#include "StagePreviewGolden.h"
#include "workbench/StagePreview.h"

#include "midi/ClipEvents.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavo::melody::test
{
namespace
{
using clipevents::ClipEvent;
using clipevents::clipOf;

// buildPreviewNotes takes the clip together with its analyzeMidiClip metrics.
std::vector<PreviewNote> previewOf (const juce::MidiBuffer& clip)
{
    return buildPreviewNotes (clip, analyzeMidiClip (clip));
}

// The 0-127 velocity is stored as velocity / 127, so 64 becomes about 0.504.
PreviewNote note (int pitch, int channel, int start, int end, int velocity)
{
    return previewNote (pitch, channel, start, end, velocity);
}

// Open notes stack per channel and pitch, and each note-off closes the newest one. Notes are
// listed in the order they ended, with channels counted from 1.
TEST (PreviewNotes, ANoteOffEndsTheNewestOpenNoteOfItsChannelAndPitch)
{
    const auto clip = clipOf ({
        { 0, { 0x90, 60, 127 } },
        { 100, { 0x90, 60, 64 } },
        { 150, { 0x91, 60, 50 } },   // channel 2: a stack of its own
        { 200, { 0x80, 60, 0 } },    // ends the note of tick 100
        { 250, { 0x81, 61, 0 } },    // nothing open on 61: ignored
        { 300, { 0x90, 60, 0 } },    // velocity 0 ends the note of tick 0
        { 300, { 0x81, 60, 0 } },
        { 400, { 0x92, 72, 80 } },
        { 400, { 0x82, 72, 0 } },    // a note-off at its own start lasts one tick
    });

    EXPECT_EQ (previewOf (clip), (std::vector<PreviewNote> {
                                     note (60, 1, 100, 200, 64),
                                     note (60, 1, 0, 300, 127),
                                     note (60, 2, 150, 300, 50),
                                     note (72, 3, 400, 401, 80),
                                 }));
}

TEST (PreviewNotes, SystemAndMalformedEventsAreSkipped)
{
    MidiBufferBuilder builder;
    builder.addShort (0, 0x90, 64, 100);
    const std::uint8_t sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    builder.add (10, sysex, (int) sizeof (sysex));
    const std::uint8_t meta[] = { 0xFF, 0x01, 0x03, 'a', 'b', 'c' };
    builder.add (20, meta, (int) sizeof (meta));
    builder.addShort (30, 0xB0, 64, 127);
    builder.addShort (40, 0xE0, 0, 64);
    builder.addShort (960, 0x80, 64, 0);

    // Sysex, meta, controller and pitch-bend events produce no notes and leave the note-on open
    // until its note-off at 960.
    EXPECT_EQ (previewOf (builder.build()), (std::vector<PreviewNote> { note (64, 1, 0, 960, 100) }));
}

TEST (PreviewNotes, NotesNeverSwitchedOffEndFromTheClip)
{
    struct Case
    {
        const char* what;
        std::vector<ClipEvent> events;
        std::vector<PreviewNote> expected;
    };
    // An unended note stops at the clip's last event tick but no later than 480 ticks after its
    // start; a note-on at the very end lasts one tick.
    const std::vector<Case> cases {
        { "clip ends 200 ticks later", { { 1000, { 0x90, 60, 90 } }, { 1200, { 0xB0, 1, 5 } } },
          { note (60, 1, 1000, 1200, 90) } },
        { "the note-on is the clip's last event", { { 0, { 0xB0, 1, 5 } }, { 1200, { 0x90, 60, 90 } } },
          { note (60, 1, 1200, 1201, 90) } },
        { "a long clip", { { 1000, { 0x90, 60, 90 } }, { 10000, { 0xB0, 1, 5 } } },
          { note (60, 1, 1000, 1480, 90) } },
        { "ended notes first, then open ones by channel, pitch and age",
          { { 0, { 0x91, 50, 10 } }, { 5, { 0x90, 70, 20 } }, { 10, { 0x90, 70, 30 } }, { 20, { 0x90, 40, 40 } },
            { 30, { 0x81, 99, 0 } }, { 40, { 0x90, 45, 50 } }, { 50, { 0x80, 45, 0 } }, { 5000, { 0xB0, 1, 1 } } },
          { note (45, 1, 40, 50, 50), note (40, 1, 20, 500, 40), note (70, 1, 5, 485, 20), note (70, 1, 10, 490, 30),
            note (50, 2, 0, 480, 10) } },
    };
    // In the last case the normally ended notes come first, then the open ones sorted by channel,
    // pitch and start; the stray note-off on pitch 99 closes nothing.
    for (const auto& c : cases)
        EXPECT_EQ (previewOf (clipOf (c.events)), c.expected) << c.what;
}

// Note-ons come 10 ticks apart with pitches cycling through 40 to 79, and each note-off comes 5
// ticks later. The last openAtEnd notes get no note-off.
juce::MidiBuffer repeatedNotes (int count, int openAtEnd = 0)
{
    std::vector<ClipEvent> events;
    for (int i = 0; i < count; ++i)
    {
        events.push_back ({ i * 10, { 0x90, (std::uint8_t) (40 + i % 40), 100 } });
        if (i < count - openAtEnd)
            events.push_back ({ i * 10 + 5, { 0x80, (std::uint8_t) (40 + i % 40), 0 } });
    }
    return clipOf (events);
}

TEST (PreviewNotes, DenseClipsKeepEveryStrideThNoteUpTo2048)
{
    // At 2048 notes nothing is dropped.
    const auto all = previewOf (repeatedNotes (2048));
    ASSERT_EQ (all.size(), 2048u);
    EXPECT_EQ (all.back().startTick, 20470);

    // 5000 note-ons: stride 3, the 1st, 4th, 7th ... ended notes.
    const auto sampled = previewOf (repeatedNotes (5000));
    // ceil(5000 / 3) = 1667 notes, each 3 notes or 30 ticks after the last.
    ASSERT_EQ (sampled.size(), 1667u);
    for (size_t i = 0; i < sampled.size(); ++i)
        ASSERT_EQ (sampled[i].startTick, (int) i * 30) << i;

    // 2049 note-ons, the last three never switched off: stride 2, and the
    // open notes go on counting after the 2046 ended ones.
    const auto withOpenNotes = previewOf (repeatedNotes (2049, 3));
    // 2049 notes need stride 2, which keeps ceil(2049 / 2) = 1025, and sampling counts across the
    // ended and open notes as one sequence.
    ASSERT_EQ (withOpenNotes.size(), 1025u);
    EXPECT_EQ (withOpenNotes[1022].startTick, 20440);   // ended note 2044 (counted from 0)
    // Its pitch is 40 + 2046 % 40 = 46, and it ends at the clip end before reaching its 480-tick
    // cap.
    EXPECT_EQ (withOpenNotes[1023], note (46, 1, 20460, 20480, 100));   // open note 2046; the clip ends at 20480
    EXPECT_EQ (withOpenNotes[1024], note (48, 1, 20480, 20481, 100));   // open note 2048; 2047 is skipped
}

TEST (StagePreview, FollowsTheSelection)
{
    MidiCandidateSession session;
    MidiCandidate controllersOnly;
    controllersOnly.midi = clipOf ({ { 0, { 0xB0, 1, 5 } }, { 960, { 0xB0, 1, 6 } } });
    MidiCandidate withNotes;
    withNotes.midi = clipOf ({ { 0, { 0x90, 60, 127 } }, { 960, { 0x80, 60, 0 } } });
    session.candidates = { controllersOnly, withNotes };

    // -1 and any index at or beyond the two candidates give an invalid preview with default
    // metrics, whose minNote is -1.
    for (const int outside : { -1, 2, 99 })
    {
        session.selectedIndex = outside;
        const auto preview = buildMidiStagePreview (session);
        EXPECT_FALSE (preview.valid);
        EXPECT_TRUE (preview.notes.empty());
        EXPECT_EQ (preview.metrics, MidiClipMetrics {});
        EXPECT_EQ (preview.metrics.minNote, -1);
    }

    session.selectedIndex = 0;
    // A clip without notes is still a valid preview, and its metrics count the two controllers.
    const auto silent = buildMidiStagePreview (session);
    EXPECT_TRUE (silent.valid);
    EXPECT_EQ (silent.metrics.noteOns, 0);
    EXPECT_EQ (silent.metrics.controllerEvents, 2);
    EXPECT_TRUE (silent.notes.empty());

    session.selectedIndex = 1;
    const auto playing = buildMidiStagePreview (session);
    EXPECT_TRUE (playing.valid);
    EXPECT_EQ (playing.notes, (std::vector<PreviewNote> { note (60, 1, 0, 960, 127) }));
}

TEST (StagePreview, MatchesTheIndependentReference)
{
    const auto golden = loadStagePreviewGolden();
    const auto notes = buildPreviewNotes (golden.clip, analyzeMidiClip (golden.clip));
    // Sizes are compared first so a mismatch stops before the element-by-element comparison.
    ASSERT_EQ (notes.size(), golden.notes.size());
    EXPECT_EQ (notes, golden.notes);
}
} // namespace
} // namespace tavo::melody::test
