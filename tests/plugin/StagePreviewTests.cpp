// The MIDI stage's preview: which notes are drawn and where, at the geometry
// of the 1180 x 672 workbench (stage 250, 210, 598, 422).
#include "PluginTestSupport.h"
#include "editor/StagePreview.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace tavo::melody::test
{
namespace
{
// Checks how MIDI clips become preview notes and how those notes are laid out on the stage. Clips
// are built from raw status bytes with clipOf or MidiBufferBuilder; analyzeMidiClip then gives the
// metrics that buildPreviewNotes takes alongside the clip, and buildMidiStagePreview does the same
// for a session's selected candidate. The layout tests start from layoutMidiStageFrame and pass
// its result to layoutEmptyMidiStage, noPreviewNotesMessageArea or layoutMidiStageRoll. The
// reference test parses a text file of events, expected notes and expected rectangles, and checks
// both the note pass and the roll layout against it.
const juce::Rectangle<int> workbenchStage { 250, 210, 598, 422 };

// The analysis runs first because buildPreviewNotes takes the clip's metrics as an argument.
std::vector<PreviewNote> previewOf (const juce::MidiBuffer& clip)
{
    return buildPreviewNotes (clip, analyzeMidiClip (clip));
}

// Velocity is given as 0 to 127 and stored divided by 127, so 127 becomes 1.0 and 64 about 0.504;
// channels are 1-based, as status 0x90 gives channel 1 in the cases below.
PreviewNote note (int pitch, int channel, int start, int end, int velocity)
{
    return { pitch, channel, start, end, (float) velocity / 127.0f };
}

TEST (PreviewNotes, ANoteOffEndsTheNewestOpenNoteOfItsChannelAndPitch)
{
    // Open notes form a stack for each channel and pitch: the note-off at 200 ends the note of
    // tick 100, not the older note of tick 0. Notes come out in the order they end, and the two
    // endings at tick 300 keep their event order.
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
    // Only the pitch 64 note should survive; the SysEx, the meta event, the controller (0xB0) and
    // the pitch bend (0xE0) between its on and off must neither add a note nor end the open one.
    MidiBufferBuilder builder;
    builder.addShort (0, 0x90, 64, 100);
    const std::uint8_t sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    builder.add (10, sysex, (int) sizeof (sysex));
    const std::uint8_t meta[] = { 0xFF, 0x01, 0x03, 'a', 'b', 'c' };
    builder.add (20, meta, (int) sizeof (meta));
    builder.addShort (30, 0xB0, 64, 127);
    builder.addShort (40, 0xE0, 0, 64);
    builder.addShort (960, 0x80, 64, 0);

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
    // An open note ends at the clip's last event tick, but never more than 480 ticks after its
    // start and never less than one tick after it: 1000 + 480 = 1480 in the long clip, and 1201
    // when the note-on is itself the last event.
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
    // In the last case the note-off for channel 2, pitch 99 finds nothing open, and every open
    // note is capped at start + 480 because the clip runs to 5000; channel 1 sorts before channel
    // 2, pitch 40 before 70, and the older 70 before the newer.
    for (const auto& c : cases)
        EXPECT_EQ (previewOf (clipOf (c.events)), c.expected) << c.what;
}

// Makes count notes 10 ticks apart, each 5 ticks long, cycling over pitches 40 to 79; the last
// openAtEnd notes get no note-off, so they stay open until the clip's end.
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
    // Exactly 2048 notes are all kept, the last starting at 2047 * 10 = 20470.
    const auto all = previewOf (repeatedNotes (2048));
    ASSERT_EQ (all.size(), 2048u);
    EXPECT_EQ (all.back().startTick, 20470);

    // 5000 note-ons: stride 3, the 1st, 4th, 7th ... ended notes.
    const auto sampled = previewOf (repeatedNotes (5000));
    // 1667 is 5000 / 3 rounded up; here and in the next case the stride is the smallest that
    // leaves at most 2048 notes, since stride 2 would keep 2500. Every third note is kept, so kept
    // starts are 30 ticks apart.
    ASSERT_EQ (sampled.size(), 1667u);
    for (size_t i = 0; i < sampled.size(); ++i)
        ASSERT_EQ (sampled[i].startTick, (int) i * 30) << i;

    // 2049 note-ons, the last three never switched off: stride 2, and the
    // open notes go on counting after the 2046 ended ones.
    const auto withOpenNotes = previewOf (repeatedNotes (2049, 3));
    // With stride 2 the 2046 ended notes give 1023 kept ones, and the three open notes, counted as
    // 2046 to 2048, add two more: 1025.
    ASSERT_EQ (withOpenNotes.size(), 1025u);
    EXPECT_EQ (withOpenNotes[1022].startTick, 20440);   // ended note 2044 (counted from 0)
    // Open note 2046 has pitch 40 + 2046 % 40 = 46 and starts at 20460; the clip's last event, the
    // note-on at 20480, ends it 20 ticks later. Note 2048 starts on that last event, so it lasts
    // one tick.
    EXPECT_EQ (withOpenNotes[1023], note (46, 1, 20460, 20480, 100));   // open note 2046; the clip ends at 20480
    EXPECT_EQ (withOpenNotes[1024], note (48, 1, 20480, 20481, 100));   // open note 2048; 2047 is skipped
}

TEST (StagePreview, FollowsTheSelection)
{
    // One candidate holds only controller events and the other a single note, so the two valid
    // selections give a silent clip and a playing one.
    MidiCandidateSession session;
    MidiCandidate controllersOnly;
    controllersOnly.midi = clipOf ({ { 0, { 0xB0, 1, 5 } }, { 960, { 0xB0, 1, 6 } } });
    MidiCandidate withNotes;
    withNotes.midi = clipOf ({ { 0, { 0x90, 60, 127 } }, { 960, { 0x80, 60, 0 } } });
    session.candidates = { controllersOnly, withNotes };

    // Indices below zero, or at or past the candidate count, give an invalid preview with no notes
    // and default metrics, whose minNote is -1.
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
    // A clip with no note-ons is still a valid preview: the metrics count its 2 controller events
    // while the note list stays empty.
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

// The dense clip of the independent reference (tests/plugin/golden/
// make_stage_preview_golden.py): 2354 note-ons over about 1,150 bars, so the
// stride is 2 and the time axis is past the range of ticks times width in 32 bits.
TEST (StagePreview, MatchesTheIndependentReference)
{
    juce::StringArray lines;
    lines.addLines (testSourceFile ("plugin/golden/stage_preview_golden.txt").loadFileAsString());
    // loadFileAsString yields an empty string when the file cannot be read, so a missing, empty or
    // cut-short file fails here.
    ASSERT_GT (lines.size(), 1000);

    MidiBufferBuilder builder;
    std::vector<PreviewNote> expectedNotes;
    std::vector<juce::StringArray> expectedRects;
    // Each line is a space-separated record: an event line gives a tick and hex bytes to add to
    // the clip, a note line gives pitch, channel, start, end and velocity, and rect lines are kept
    // whole for the layout check; other lines, blank ones included, match no branch.
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", {});
        if (fields[0] == "event")
        {
            juce::MemoryBlock bytes;
            bytes.loadFromHexString (fields[2]);
            // The builder's result is asserted so a record it rejects fails at that record instead
            // of as a later count mismatch.
            ASSERT_TRUE (builder.add (fields[1].getIntValue(), static_cast<const std::uint8_t*> (bytes.getData()),
                                      (int) bytes.getSize()));
        }
        else if (fields[0] == "note")
            expectedNotes.push_back (note (fields[1].getIntValue(), fields[2].getIntValue(), fields[3].getIntValue(),
                                           fields[4].getIntValue(), fields[5].getIntValue()));
        else if (fields[0] == "rect")
            expectedRects.push_back (fields);
    }

    const auto clip = builder.build();
    const auto metrics = analyzeMidiClip (clip);
    const auto notes = buildPreviewNotes (clip, metrics);
    ASSERT_EQ (notes.size(), expectedNotes.size());
    // The expected notes go through the same note helper, so their velocities are compared after
    // the same division by 127.
    EXPECT_EQ (notes, expectedNotes);

    // The roll uses the clip's own metrics, so its time axis spans the full clip end tick, where
    // 566 times a tick count no longer fits in 32 bits.
    const auto roll = layoutMidiStageRoll (layoutMidiStageFrame (workbenchStage), metrics, notes);
    ASSERT_EQ (roll.notes.size(), expectedRects.size());
    for (size_t i = 0; i < expectedRects.size(); ++i)
    {
        const auto& area = roll.notes[i].area;
        const auto& expected = expectedRects[i];
        // Rect fields 1 to 4 are x, y, width and height, compared within 1e-3; height and the
        // alpha values in fields 5 and 6 must match exactly.
        ASSERT_NEAR (area.getX(), expected[1].getFloatValue(), 1e-3f) << i;
        ASSERT_NEAR (area.getY(), expected[2].getFloatValue(), 1e-3f) << i;
        ASSERT_NEAR (area.getWidth(), expected[3].getFloatValue(), 1e-3f) << i;
        ASSERT_EQ (area.getHeight(), expected[4].getFloatValue()) << i;
        ASSERT_EQ (roll.notes[i].fillAlpha, expected[5].getIntValue()) << i;
        ASSERT_EQ (roll.notes[i].outlineAlpha, expected[6].getIntValue()) << i;
    }
}

//==============================================================================
TEST (StageGeometry, FrameAndBackgroundGrid)
{
    // The workbench frame is not compact; its inner area is the stage inset 16 on every side, with
    // grid lines every 28 pixels from 28 in: 294 + 19 * 28 = 826 and 254 + 12 * 28 = 590.
    const auto frame = layoutMidiStageFrame (workbenchStage);
    EXPECT_FALSE (frame.compact);
    EXPECT_EQ (frame.inner, juce::Rectangle<float> (266, 226, 566, 390));
    ASSERT_EQ (frame.gridXs.size(), 20u);
    EXPECT_EQ (frame.gridXs.front(), 294);
    EXPECT_EQ (frame.gridXs.back(), 826);
    ASSERT_EQ (frame.gridYs.size(), 13u);
    EXPECT_EQ (frame.gridYs.front(), 254);
    EXPECT_EQ (frame.gridYs.back(), 590);

    // A 103-pixel stage is compact and keeps only 8 pixels of vertical inset, giving an inner
    // height of 87.
    const auto compact = layoutMidiStageFrame ({ 250, 210, 598, 103 });
    EXPECT_TRUE (compact.compact);
    EXPECT_EQ (compact.inner, juce::Rectangle<float> (266, 218, 566, 87));

    // When the insets exceed the stage, the inner area is empty at (16, 8) and no grid lines are
    // made.
    const auto tiny = layoutMidiStageFrame ({ 0, 0, 20, 10 });
    EXPECT_EQ (tiny.inner, juce::Rectangle<float> (16, 8, 0, 0));
    EXPECT_TRUE (tiny.gridXs.empty());
    EXPECT_TRUE (tiny.gridYs.empty());
}

TEST (StageGeometry, EmptyStageAndSilentClip)
{
    const auto frame = layoutMidiStageFrame (workbenchStage);
    // The backdrop is the inner area widened by 2 pixels on each side; the message area sits 12
    // pixels inside the backdrop.
    const auto empty = layoutEmptyMidiStage (frame);
    EXPECT_EQ (empty.backdrop, juce::Rectangle<float> (264, 226, 570, 390));
    EXPECT_EQ (empty.messageArea, juce::Rectangle<int> (276, 238, 546, 366));
    EXPECT_EQ (empty.messageFontHeight, 13.0f);
    // Bar positions are fractions of the backdrop; the traced values below show the first and last
    // of the eight.
    ASSERT_EQ (empty.bars.size(), 8u);
    EXPECT_TRUE (empty.bars[0].brass);
    EXPECT_FALSE (empty.bars[1].brass);
    // 264 + 0.07 * 570, 226 + 0.72 * 390, 0.12 * 570, 6
    EXPECT_NEAR (empty.bars[0].area.getX(), 303.9f, 1e-3f);
    EXPECT_NEAR (empty.bars[0].area.getY(), 506.8f, 1e-3f);
    EXPECT_NEAR (empty.bars[0].area.getWidth(), 68.4f, 1e-3f);
    EXPECT_EQ (empty.bars[0].area.getHeight(), 6.0f);
    // 264 + 0.84 * 570, 226 + 0.44 * 390, 0.075 * 570
    EXPECT_NEAR (empty.bars[7].area.getX(), 742.8f, 1e-3f);
    EXPECT_NEAR (empty.bars[7].area.getY(), 397.6f, 1e-3f);
    EXPECT_NEAR (empty.bars[7].area.getWidth(), 42.75f, 1e-3f);

    // A compact frame thins the bars to 4 pixels and lowers the message font to 11.5.
    const auto compactEmpty = layoutEmptyMidiStage (layoutMidiStageFrame ({ 250, 210, 598, 90 }));
    EXPECT_EQ (compactEmpty.bars[3].area.getHeight(), 4.0f);
    EXPECT_EQ (compactEmpty.messageFontHeight, 11.5f);

    // With no preview notes, the message area is the inner area grown 4 pixels on each side.
    EXPECT_EQ (noPreviewNotesMessageArea (frame), juce::Rectangle<int> (262, 222, 574, 398));
}

// Only the note count, end tick and pitch range are set; one note-on is enough for the roll to lay
// out a non-empty clip.
MidiClipMetrics rollMetrics (int endTick, int minNote, int maxNote)
{
    MidiClipMetrics metrics;
    metrics.noteOns = 1;
    metrics.endTick = endTick;
    metrics.minNote = minNote;
    metrics.maxNote = maxNote;
    return metrics;
}

TEST (StageGeometry, RollAreasDivisionsAndBands)
{
    const auto frame = layoutMidiStageFrame (workbenchStage);
    const auto roll = layoutMidiStageRoll (frame, rollMetrics (3839, 60, 60), {});
    // The summary strip lies 8 pixels right of the inner left edge and is 26 high, with a 3 x 14
    // accent on the inner edge; a 6-pixel gap puts the roll top at 258.
    EXPECT_EQ (roll.summaryArea, juce::Rectangle<float> (274, 226, 558, 26));
    EXPECT_EQ (roll.summaryAccent, juce::Rectangle<float> (266, 232, 3, 14));
    EXPECT_EQ (roll.rollArea, juce::Rectangle<float> (266, 258, 566, 358));
    // 266 + 141.5 and 266 + 424.5 round half to even.
    EXPECT_EQ (roll.divisionXs, (std::vector<int> { 408, 549, 690 }));
    // 258 + k * 358 / 6
    EXPECT_EQ (roll.bandYs, (std::vector<int> { 318, 377, 437, 497, 556 }));
    EXPECT_EQ (roll.startLineX, 266);

    // 38400 ticks give 9 lines and 3840 * 400 gives 63; exactly 3840 gives none, and zero ticks
    // gives the same 3 as above.
    EXPECT_EQ (layoutMidiStageRoll (frame, rollMetrics (38400, 60, 60), {}).divisionXs.size(), 9u);
    EXPECT_EQ (layoutMidiStageRoll (frame, rollMetrics (3840 * 400, 60, 60), {}).divisionXs.size(), 63u);
    EXPECT_EQ (layoutMidiStageRoll (frame, rollMetrics (3840, 60, 60), {}).divisionXs.size(), 0u);
    EXPECT_EQ (layoutMidiStageRoll (frame, rollMetrics (0, 60, 60), {}).divisionXs.size(), 3u);

    // Compact frames use an 18-pixel summary and a 4-pixel gap, so the roll starts at 240 and
    // fills the remaining 62 pixels.
    const auto compact = layoutMidiStageRoll (layoutMidiStageFrame ({ 250, 210, 598, 100 }), rollMetrics (3840, 60, 60), {});
    EXPECT_EQ (compact.summaryArea, juce::Rectangle<float> (274, 218, 558, 18));
    EXPECT_EQ (compact.rollArea, juce::Rectangle<float> (266, 240, 566, 62));

    // A stage too low for the gap: the roll is left with no height, never a negative one.
    const auto squeezed = layoutMidiStageRoll (layoutMidiStageFrame ({ 0, 0, 100, 36 }), rollMetrics (3840, 60, 60), {});
    EXPECT_EQ (squeezed.summaryArea.getHeight(), 18.0f);
    // The inner bottom is 8 + 20 = 28, above the end of summary plus gap, so the roll sits there
    // with zero height.
    EXPECT_EQ (squeezed.rollArea, juce::Rectangle<float> (16, 28, 68, 0));
}

TEST (StageGeometry, NotesSitWhereTheirTicksAndPitchesPutThem)
{
    const auto frame = layoutMidiStageFrame (workbenchStage);
    // Thirteen pitch rows share the 358-pixel roll; notes are 6 high with their bottom on their
    // row's line.
    const auto roll = layoutMidiStageRoll (frame, rollMetrics (3840, 60, 72),
                                           { note (60, 1, 0, 960, 127), note (72, 1, 1920, 1921, 64) });
    ASSERT_EQ (roll.notes.size(), 2u);

    // Lowest pitch on the roll's bottom edge (616); 960 of 3840 ticks is 141.5 pixels.
    EXPECT_EQ (roll.notes[0].area, juce::Rectangle<float> (266, 610, 141.5f, 6));
    EXPECT_EQ (roll.notes[0].fillAlpha, 219);    // (0.42 + 0.44) * 255 = 219.3
    EXPECT_EQ (roll.notes[0].outlineAlpha, 92);  // (0.18 + 0.18) * 255 = 91.8

    // 12 of 13 pitch rows up: 616 - 12 * 358 / 13 = 285.54; a one-tick note is 7 pixels wide.
    EXPECT_FLOAT_EQ (roll.notes[1].area.getX(), 549.0f);
    EXPECT_NEAR (roll.notes[1].area.getY(), 279.538f, 1e-3f);
    // One tick is about 0.15 pixels, so the width comes from the 7-pixel minimum.
    EXPECT_EQ (roll.notes[1].area.getWidth(), 7.0f);
    EXPECT_EQ (roll.notes[1].fillAlpha, 164);    // (0.42 + 0.44 * 64 / 127) * 255 = 163.6
    EXPECT_EQ (roll.notes[1].outlineAlpha, 69);  // (0.18 + 0.18 * 64 / 127) * 255 = 69.03
}

TEST (StageGeometry, VeryLongClipsStayInsideTheStage)
{
    // Far beyond the ~990 bars at which ticks times width leaves 32-bit range.
    const auto frame = layoutMidiStageFrame (workbenchStage);
    struct Case
    {
        int endTick;
        PreviewNote note;
        float expectedX;
        float expectedWidth;
    };
    // The expected values are 0.999 * 566 = 565.434; 0.95 and 0.05 of 566, which are 537.7 and
    // 28.3; and, for a note one tick before INT_MAX, the roll's right edge, 832.
    const std::vector<Case> cases {
        { 3840 * 1000, note (60, 1, 3840 * 999, 3840 * 1000, 100), 266.0f + 565.434f, 7.0f },
        { 2000000000, note (60, 1, 1900000000, 2000000000, 100), 266.0f + 537.7f, 28.3f },
        { INT_MAX, note (60, 1, INT_MAX - 1, INT_MAX, 100), 832.0f, 7.0f },
    };
    for (const auto& c : cases)
    {
        const auto roll = layoutMidiStageRoll (frame, rollMetrics (c.endTick, 60, 60), { c.note });
        ASSERT_EQ (roll.notes.size(), 1u);
        EXPECT_NEAR (roll.notes[0].area.getX(), c.expectedX, 1e-2f) << c.endTick;
        EXPECT_NEAR (roll.notes[0].area.getWidth(), c.expectedWidth, 1e-2f) << c.endTick;
        // All three end ticks lie well past 3840 * 400, where the division count already reached
        // 63.
        EXPECT_EQ (roll.divisionXs.size(), 63u);
    }
}
} // namespace
} // namespace tavo::melody::test
