/*
 * Turns a stage rectangle and a clip's preview notes into plain rectangles and line positions for
 * the MIDI stage, so painting does no arithmetic of its own. layoutMidiStageFrame comes first:
 * every other function takes its frame, whose inner area and compact flag set the margins, bar
 * heights, fonts and summary height. The roll maps ticks linearly across the inner width and
 * pitches linearly up the roll area, in double precision. It also turns each note's velocity into
 * fill and outline alpha bytes.
 */
#include "editor/StageGeometry.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tavo::melody
{
namespace
{
// A clip is split into at most 64 divisions, one per whole 3840 ticks, however long it is.
constexpr int ticksPerDivision = 3840;
constexpr int maxDivisions = 64;
constexpr float gridStep = 28.0f;
constexpr float noteHeight = 6.0f;
constexpr float minNoteWidth = 7.0f;
constexpr float summaryTextIndent = 8.0f;   // the 3-pixel accent bar and a gap

// Maps an alpha in 0..1 to a byte with rounding, clamped so out-of-range inputs stay within
// 0..255; 0.86 gives 219.
std::uint8_t alphaByte (double alpha)
{
    return static_cast<std::uint8_t> (std::clamp (juce::roundToInt (alpha * 255.0), 0, 255));
}

juce::Rectangle<int> messageArea (float x, float y, float width, float height)
{
    // Insets 12 pixels on every side, with width and height floored at zero: an area 20 pixels
    // wide gives width 0, not -4.
    return { juce::roundToInt (x) + 12, juce::roundToInt (y) + 12, std::max (0, juce::roundToInt (width) - 24),
             std::max (0, juce::roundToInt (height) - 24) };
}
} // namespace

MidiStageFrame layoutMidiStageFrame (juce::Rectangle<int> stageArea)
{
    MidiStageFrame frame;
    frame.stage = stageArea.toFloat();
    const auto& s = frame.stage;
    // Stages under 104 pixels tall halve the vertical margin from 16 to 8; the horizontal margin
    // stays 16 on each side either way.
    frame.compact = s.getHeight() < 104.0f;
    const float margin = frame.compact ? 8.0f : 16.0f;
    frame.inner = { s.getX() + 16.0f, s.getY() + margin, std::max (0.0f, s.getWidth() - 32.0f),
                    std::max (0.0f, s.getHeight() - 2.0f * margin) };

    const auto& inner = frame.inner;
    // Grid lines sit every 28 pixels strictly inside inner, never on its edges: an inner width of
    // 100 gives lines at +28, +56 and +84, since +112 is not below the right edge.
    for (int k = 1; inner.getX() + gridStep * (float) k < inner.getRight(); ++k)
        frame.gridXs.push_back (juce::roundToInt (inner.getX() + gridStep * (float) k));
    for (int k = 1; inner.getY() + gridStep * (float) k < inner.getBottom(); ++k)
        frame.gridYs.push_back (juce::roundToInt (inner.getY() + gridStep * (float) k));
    return frame;
}

MidiStageEmptyLayout layoutEmptyMidiStage (const MidiStageFrame& frame)
{
    struct BarShape
    {
        bool brass;
        float fx, fy, fw;
    };
    static constexpr std::array<BarShape, 8> shapes { {
        { true, 0.07f, 0.72f, 0.12f },
        { false, 0.18f, 0.55f, 0.075f },
        { false, 0.28f, 0.62f, 0.075f },
        { true, 0.42f, 0.39f, 0.12f },
        { false, 0.54f, 0.48f, 0.075f },
        { false, 0.64f, 0.32f, 0.075f },
        { true, 0.72f, 0.58f, 0.12f },
        { false, 0.84f, 0.44f, 0.075f },
    } };

    MidiStageEmptyLayout layout;
    const auto& s = frame.stage;
    const auto& inner = frame.inner;
    layout.backdrop = { s.getX() + 14.0f, inner.getY(), std::max (0.0f, s.getWidth() - 28.0f), inner.getHeight() };

    const auto& e = layout.backdrop;
    const float barHeight = frame.compact ? 4.0f : 6.0f;
    // Each bar's x, y and width are fractions of the backdrop, so the pattern scales with the
    // stage; only the bar height is fixed, 4 or 6 pixels.
    for (const auto& shape : shapes)
        layout.bars.push_back ({ { e.getX() + shape.fx * e.getWidth(), e.getY() + shape.fy * e.getHeight(),
                                   shape.fw * e.getWidth(), barHeight },
                                 shape.brass });

    layout.messageArea = messageArea (e.getX(), inner.getY(), e.getWidth(), inner.getHeight());
    layout.messageFontHeight = frame.compact ? 11.5f : 13.0f;
    return layout;
}

juce::Rectangle<int> noPreviewNotesMessageArea (const MidiStageFrame& frame)
{
    const auto& s = frame.stage;
    return messageArea (s.getX(), s.getY(), s.getWidth(), s.getHeight());
}

MidiStageRollLayout layoutMidiStageRoll (const MidiStageFrame& frame, const MidiClipMetrics& metrics,
                                         const std::vector<PreviewNote>& notes)
{
    MidiStageRollLayout layout;
    const auto& inner = frame.inner;

    // The summary row is 26 pixels high (18 when compact) but never taller than inner. The gap
    // below it shrinks to whatever height is left, possibly zero, so the roll height never goes
    // negative.
    const float summaryHeight = std::min (inner.getHeight(), frame.compact ? 18.0f : 26.0f);
    // The text starts right of the accent bar, which would otherwise cover its
    // first figure (the note count).
    layout.summaryArea = { inner.getX() + summaryTextIndent, inner.getY(), std::max (0.0f, inner.getWidth() - summaryTextIndent),
                           summaryHeight };
    // The accent is inset 6 pixels top and bottom, so a 26-pixel row gives a 14-pixel bar and an
    // 18-pixel row a 6-pixel one.
    layout.summaryAccent = { inner.getX(), inner.getY() + 6.0f, 3.0f, std::max (0.0f, summaryHeight - 12.0f) };

    const float gap = std::min (frame.compact ? 4.0f : 6.0f, inner.getHeight() - summaryHeight);
    layout.rollArea = { inner.getX(), inner.getY() + summaryHeight + gap, inner.getWidth(),
                        inner.getHeight() - summaryHeight - gap };
    const auto& roll = layout.rollArea;

    // Clip time maps onto the whole inner width; one division is 3840 ticks
    // whatever the host's metre.
    const int totalTicks = std::max (1, metrics.endTick);
    // A clip shorter than one division always shows 4 divisions. For example, endTick 15360 gives
    // 4 divisions, with lines at a quarter, half and three quarters of the width, and endTick
    // 1000000 gives 260, capped to 64.
    const int divisions = metrics.endTick >= ticksPerDivision
                              ? std::min (maxDivisions, std::max (1, totalTicks / ticksPerDivision))
                              : 4;
    const double left = inner.getX();
    const double width = inner.getWidth();
    for (int i = 1; i < divisions; ++i)
        layout.divisionXs.push_back (juce::roundToInt (left + (double) i * width / divisions));

    for (int k = 1; k <= 5; ++k)
        layout.bandYs.push_back (juce::roundToInt ((double) roll.getY() + (double) k * roll.getHeight() / 6.0));

    const int lowest = metrics.minNote;
    // span counts pitches inclusively and is at least 1, so a single-pitch clip never divides by
    // zero. minNote 60 and maxNote 71 give span 12; on a 120-pixel roll that is 10 pixels per
    // semitone.
    const int span = std::max (0, metrics.maxNote - metrics.minNote) + 1;
    const auto tickToX = [left, width, totalTicks] (int tick) { return left + (double) tick * width / totalTicks; };

    layout.notes.reserve (notes.size());
    for (const auto& note : notes)
    {
        const double x0 = tickToX (note.startTick);
        const double x1 = tickToX (note.endTick);
        // The note's bottom edge sits at y with its 6-pixel body above it. The lowest pitch rests
        // on the roll bottom, and with span 12 and height 120, pitch 71 rests 110 pixels higher.
        const double y = (double) roll.getBottom() - (double) (note.pitch - lowest) * roll.getHeight() / span;
        PreviewNoteShape shape;
        // Notes narrower than 7 pixels are widened to 7 from their start, so very short notes stay
        // visible and may overlap the next one.
        shape.area = { (float) x0, (float) (y - noteHeight), (float) std::max<double> (minNoteWidth, x1 - x0), noteHeight };
        shape.fillAlpha = alphaByte (0.42 + 0.44 * note.velocity);
        shape.outlineAlpha = alphaByte (0.18 + 0.18 * note.velocity);
        layout.notes.push_back (shape);
    }

    layout.startLineX = juce::roundToInt (inner.getX());
    return layout;
}
} // namespace tavo::melody
