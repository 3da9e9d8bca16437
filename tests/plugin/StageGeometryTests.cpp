// Where the MIDI stage draws its parts, at the geometry of the 1180 x 672
// workbench (stage 250, 210, 598, 422).
#include "editor/StageGeometry.h"
#include "workbench/StagePreviewGolden.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace tavo::melody::test
{
namespace
{
// Checks the MIDI stage's layout functions by giving them fixed stage rectangles and hand-built
// clip metrics, then comparing the rectangles, grid positions and alpha values they return. Every
// layout here starts from layoutMidiStageFrame, whose result feeds layoutEmptyMidiStage,
// noPreviewNotesMessageArea or layoutMidiStageRoll, so a change to the frame insets moves every
// later expectation. The roll tests skip clip parsing through rollMetrics, while the reference
// test runs the full path from a loaded clip through analyzeMidiClip and buildPreviewNotes into
// the roll layout.
const juce::Rectangle<int> workbenchStage { 250, 210, 598, 422 };

// Forwards to previewNote so test cases list pitch, channel, start tick, end tick and velocity in
// that order.
PreviewNote note (int pitch, int channel, int start, int end, int velocity)
{
    return previewNote (pitch, channel, start, end, velocity);
}

// The notes of the dense reference clip sit where the independent reference puts them.
TEST (StageGeometry, MatchesTheIndependentReference)
{
    const auto golden = loadStagePreviewGolden();
    const auto metrics = analyzeMidiClip (golden.clip);
    const auto roll = layoutMidiStageRoll (layoutMidiStageFrame (workbenchStage), metrics,
                                           buildPreviewNotes (golden.clip, metrics));
    // The counts are asserted first so the indexed loop cannot read past either vector. Rect
    // fields 1 to 4 are x, y, width and height, compared within 1e-3; height and the fill and
    // outline alphas in fields 5 and 6 must match exactly.
    ASSERT_EQ (roll.notes.size(), golden.rects.size());
    for (size_t i = 0; i < golden.rects.size(); ++i)
    {
        const auto& area = roll.notes[i].area;
        const auto& expected = golden.rects[i];
        ASSERT_NEAR (area.getX(), expected[1].getFloatValue(), 1e-3f) << i;
        ASSERT_NEAR (area.getY(), expected[2].getFloatValue(), 1e-3f) << i;
        ASSERT_NEAR (area.getWidth(), expected[3].getFloatValue(), 1e-3f) << i;
        ASSERT_EQ (area.getHeight(), expected[4].getFloatValue()) << i;
        ASSERT_EQ (roll.notes[i].fillAlpha, expected[5].getIntValue()) << i;
        ASSERT_EQ (roll.notes[i].outlineAlpha, expected[6].getIntValue()) << i;
    }
}

TEST (StageGeometry, FrameAndBackgroundGrid)
{
    const auto frame = layoutMidiStageFrame (workbenchStage);
    // The workbench stage is not compact: the inner area is the stage inset 16 pixels on every
    // side, and grid lines fall every 28 pixels starting 28 in, so 294 + 19 * 28 = 826 and 254 +
    // 12 * 28 = 590.
    EXPECT_FALSE (frame.compact);
    EXPECT_EQ (frame.inner, juce::Rectangle<float> (266, 226, 566, 390));
    ASSERT_EQ (frame.gridXs.size(), 20u);
    EXPECT_EQ (frame.gridXs.front(), 294);
    EXPECT_EQ (frame.gridXs.back(), 826);
    ASSERT_EQ (frame.gridYs.size(), 13u);
    EXPECT_EQ (frame.gridYs.front(), 254);
    EXPECT_EQ (frame.gridYs.back(), 590);

    // At 103 pixels high the stage is compact and its vertical inset drops to 8, so the inner
    // height is 103 - 16 = 87.
    const auto compact = layoutMidiStageFrame ({ 250, 210, 598, 103 });
    EXPECT_TRUE (compact.compact);
    EXPECT_EQ (compact.inner, juce::Rectangle<float> (266, 218, 566, 87));

    // A 20 x 10 stage is smaller than its insets, so the inner area collapses to zero size at (16,
    // 8) and no grid lines are made.
    const auto tiny = layoutMidiStageFrame ({ 0, 0, 20, 10 });
    EXPECT_EQ (tiny.inner, juce::Rectangle<float> (16, 8, 0, 0));
    EXPECT_TRUE (tiny.gridXs.empty());
    EXPECT_TRUE (tiny.gridYs.empty());
}

TEST (StageGeometry, EmptyStageAndSilentClip)
{
    const auto frame = layoutMidiStageFrame (workbenchStage);
    // The backdrop is the inner area widened by 2 pixels on each side, and the message area is the
    // backdrop inset by 12 on every side.
    const auto empty = layoutEmptyMidiStage (frame);
    EXPECT_EQ (empty.backdrop, juce::Rectangle<float> (264, 226, 570, 390));
    EXPECT_EQ (empty.messageArea, juce::Rectangle<int> (276, 238, 546, 366));
    EXPECT_EQ (empty.messageFontHeight, 13.0f);
    // Eight bars are placed as fractions of the backdrop, alternating from a brass first bar; the
    // traced values below cover the first and last.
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

    // At 90 pixels high the frame is compact, which thins the bars from 6 to 4 pixels and lowers
    // the message font from 13 to 11.5.
    const auto compactEmpty = layoutEmptyMidiStage (layoutMidiStageFrame ({ 250, 210, 598, 90 }));
    EXPECT_EQ (compactEmpty.bars[3].area.getHeight(), 4.0f);
    EXPECT_EQ (compactEmpty.messageFontHeight, 11.5f);

    // With no preview notes the message area is the inner area grown 4 pixels on every side: 266 -
    // 4, 226 - 4, 566 + 8, 390 + 8.
    EXPECT_EQ (noPreviewNotesMessageArea (frame), juce::Rectangle<int> (262, 222, 574, 398));
}

// One note-on is enough for the roll to treat the clip as non-empty; only the end tick and pitch
// range vary, and all other fields keep their defaults.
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
    // The summary strip starts 8 pixels right of the inner left edge and is 26 high, with a 3 x 14
    // accent on the inner edge; a 6-pixel gap puts the roll top at 226 + 26 + 6 = 258, and the
    // roll runs to the inner bottom, 616.
    EXPECT_EQ (roll.summaryArea, juce::Rectangle<float> (274, 226, 558, 26));
    EXPECT_EQ (roll.summaryAccent, juce::Rectangle<float> (266, 232, 3, 14));
    EXPECT_EQ (roll.rollArea, juce::Rectangle<float> (266, 258, 566, 358));
    // 266 + 141.5 and 266 + 424.5 round half to even.
    EXPECT_EQ (roll.divisionXs, (std::vector<int> { 408, 549, 690 }));
    // 258 + k * 358 / 6
    EXPECT_EQ (roll.bandYs, (std::vector<int> { 318, 377, 437, 497, 556 }));
    EXPECT_EQ (roll.startLineX, 266);

    // The division count follows the end tick: 38400 ticks give 9 lines, 3840 * 400 gives 63,
    // exactly 3840 gives none, and both 3839 and 0 fall back to the three quarter lines above.
    EXPECT_EQ (layoutMidiStageRoll (frame, rollMetrics (38400, 60, 60), {}).divisionXs.size(), 9u);
    EXPECT_EQ (layoutMidiStageRoll (frame, rollMetrics (3840 * 400, 60, 60), {}).divisionXs.size(), 63u);
    EXPECT_EQ (layoutMidiStageRoll (frame, rollMetrics (3840, 60, 60), {}).divisionXs.size(), 0u);
    EXPECT_EQ (layoutMidiStageRoll (frame, rollMetrics (0, 60, 60), {}).divisionXs.size(), 3u);

    // Compact frames use an 18-pixel summary and a 4-pixel gap: 218 + 18 + 4 = 240, leaving 302 -
    // 240 = 62 pixels for the roll.
    const auto compact = layoutMidiStageRoll (layoutMidiStageFrame ({ 250, 210, 598, 100 }), rollMetrics (3840, 60, 60), {});
    EXPECT_EQ (compact.summaryArea, juce::Rectangle<float> (274, 218, 558, 18));
    EXPECT_EQ (compact.rollArea, juce::Rectangle<float> (266, 240, 566, 62));

    // A stage too low for the gap: the roll is left with no height, never a negative one.
    const auto squeezed = layoutMidiStageRoll (layoutMidiStageFrame ({ 0, 0, 100, 36 }), rollMetrics (3840, 60, 60), {});
    EXPECT_EQ (squeezed.summaryArea.getHeight(), 18.0f);
    // The inner area here is 16, 8, 68, 20, so its bottom, 28, lies above the end of summary plus
    // gap; the roll is placed at that bottom.
    EXPECT_EQ (squeezed.rollArea, juce::Rectangle<float> (16, 28, 68, 0));
}

TEST (StageGeometry, NotesSitWhereTheirTicksAndPitchesPutThem)
{
    const auto frame = layoutMidiStageFrame (workbenchStage);
    // Pitches 60 to 72 give 13 rows over the 358-pixel roll; each note is 6 pixels high with its
    // bottom on its row's line.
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
    EXPECT_EQ (roll.notes[1].area.getWidth(), 7.0f);
    EXPECT_EQ (roll.notes[1].fillAlpha, 164);    // (0.42 + 0.44 * 64 / 127) * 255 = 163.6
    EXPECT_EQ (roll.notes[1].outlineAlpha, 69);  // (0.18 + 0.18 * 64 / 127) * 255 = 69.03
}

TEST (StageGeometry, VeryLongClipsStayInsideTheStage)
{
    // Far beyond the ~990 bars at which ticks times width leaves 32-bit range.
    const auto frame = layoutMidiStageFrame (workbenchStage);
    // Each case is a clip end tick, one note at or near that end, and the note's expected x and
    // width on the 566-pixel roll.
    struct Case
    {
        int endTick;
        PreviewNote note;
        float expectedX;
        float expectedWidth;
    };
    // The expected values are 0.999 * 566 = 565.434 with a sub-pixel width raised to 7; 0.95 and
    // 0.05 of 566, which are 537.7 and 28.3; and, for a note one tick before INT_MAX, the roll's
    // right edge, 832, still 7 wide.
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
        // Every end tick here is far past 3840 * 400, where the division count already reached 63.
        EXPECT_EQ (roll.divisionXs.size(), 63u);
    }
}
} // namespace
} // namespace tavo::melody::test
