// The MIDI stage: a small piano roll of the selected candidate, drawn from the
// preview cache that each selection change rebuilds; painting never walks
// the clip itself.
#include "editor/PluginEditor.h"
#include "editor/StageGeometry.h"
#include "editor/TavoColors.h"

#include "workbench/CandidateSummaries.h"

#include "melody/common/Utf8.h"

using tavo::melody::utf8;

namespace
{
using RectF = juce::Rectangle<float>;

// The stage's screen, outline and background grid, under every state.
void drawStageFrame (juce::Graphics& g, const tavo::melody::MidiStageFrame& frame)
{
    // inner is the margin-reduced area; grid lines run only across it, so the margins stay plain
    // screen colour.
    const auto& inner = frame.inner;
    g.setColour (TavoColors::screen);
    g.fillRect (frame.stage);
    g.setColour (TavoColors::line);
    g.drawRect (frame.stage.reduced (0.5f), 1.0f);

    // Vertical grid lines are one-pixel filled rectangles at a slightly stronger alpha than the
    // horizontal ones below.
    g.setColour (TavoColors::screenInk.withAlpha ((juce::uint8) 0x17));
    for (const int x : frame.gridXs)
        g.fillRect (RectF { (float) x, inner.getY(), 1.0f, inner.getHeight() });
    g.setColour (TavoColors::screenInk.withAlpha ((juce::uint8) 0x12));
    for (const int y : frame.gridYs)
        g.fillRect (RectF { inner.getX(), (float) y, inner.getWidth(), 1.0f });
}

// No candidate selected: placeholder bars over a blank backdrop.
void drawEmptyStage (juce::Graphics& g, const tavo::melody::MidiStageFrame& frame)
{
    // All positions come from layoutEmptyMidiStage; the backdrop is filled over the grid drawn
    // just before, hiding it, then outlined.
    const auto empty = tavo::melody::layoutEmptyMidiStage (frame);
    g.setColour (TavoColors::screen);
    g.fillRect (empty.backdrop);
    g.setColour (TavoColors::screenInk.withAlpha ((juce::uint8) 0x3d));
    g.drawRect (empty.backdrop, 1.0f);
    for (const auto& bar : empty.bars)
    {
        // Each bar keeps the colour its layout chose, brass or screen accent, at the same faint
        // alpha.
        g.setColour ((bar.brass ? TavoColors::brass : TavoColors::screenAccent).withAlpha ((juce::uint8) 0x4c));
        g.fillRect (bar.area);
    }
    g.setColour (TavoColors::screenInk);
    g.setFont (uiFont (empty.messageFontHeight, 1));
    // Fitted to a single line, so a narrow stage squeezes or shortens the message instead of
    // wrapping it.
    g.drawFittedText (utf8 ("导入 MIDI 或生成候选"), empty.messageArea, juce::Justification::centred, 1);
}

// A selected clip without notes: a message over the grid.
void drawNoNotesMessage (juce::Graphics& g, const tavo::melody::MidiStageFrame& frame)
{
    g.setColour (TavoColors::screenInk.withAlpha ((juce::uint8) 0xa3));
    g.setFont (uiFont (11.5f, 1));
    g.drawFittedText (utf8 ("当前候选没有可预览音符"), tavo::melody::noPreviewNotesMessageArea (frame),
                      juce::Justification::centred, 1);
}

// Draws the metric summary with its accent bar first, then the division and band lines, then each
// note. The brass start line comes last, so it stays above notes that begin at tick zero.
void drawPianoRoll (juce::Graphics& g, const tavo::melody::MidiStageFrame& frame, const tavo::melody::MidiStagePreview& preview)
{
    const auto roll = tavo::melody::layoutMidiStageRoll (frame, preview.metrics, preview.notes);
    g.setColour (TavoColors::screenInk);
    g.setFont (monoFont (9.5f));
    g.drawText (tavo::melody::formatMidiMetricSummary (preview.metrics), roll.summaryArea,
                juce::Justification::centredLeft, false);
    g.setColour (TavoColors::screenAccent);
    g.fillRect (roll.summaryAccent);

    const auto& rollArea = roll.rollArea;
    g.setColour (TavoColors::screenInk.withAlpha ((juce::uint8) 0x29));
    for (const int x : roll.divisionXs)
        g.fillRect (RectF { (float) x, rollArea.getY(), 1.0f, rollArea.getHeight() });
    g.setColour (TavoColors::screenInk.withAlpha ((juce::uint8) 0x1a));
    for (const int y : roll.bandYs)
        g.fillRect (RectF { frame.inner.getX(), (float) y, frame.inner.getWidth(), 1.0f });

    for (const auto& note : roll.notes)
    {
        // Fill and outline alphas were derived from velocity by the layout, so louder notes are
        // drawn more opaque.
        g.setColour (TavoColors::screenAccent.withAlpha ((juce::uint8) note.fillAlpha));
        g.fillRect (note.area);
        g.setColour (TavoColors::screenInk.withAlpha ((juce::uint8) note.outlineAlpha));
        g.drawRect (note.area, 0.75f);
    }
    g.setColour (TavoColors::brass);
    g.fillRect (RectF { (float) roll.startLineX, rollArea.getY(), 1.0f, rollArea.getHeight() });
}
} // namespace

// The geometry comes from the stage layout; painting only draws it.
void TavoMelodyAudioProcessorEditor::paintMidiStage (juce::Graphics& g) const
{
    // The frame is recomputed from stageArea on every paint, so a resize needs no cache update;
    // only the note data is cached.
    const auto frame = tavo::melody::layoutMidiStageFrame (stageArea);
    drawStageFrame (g, frame);
    // There are three states: no valid preview shows the placeholder, and a selected clip with no
    // note-ons shows the message. Anything else shows the roll.
    if (! stagePreview.valid)
        drawEmptyStage (g, frame);
    else if (stagePreview.metrics.noteOns <= 0)
        drawNoNotesMessage (g, frame);
    else
        drawPianoRoll (g, frame, stagePreview);
}

void TavoMelodyAudioProcessorEditor::rebuildMidiPreviewCache()
{
    // Paint reads only stagePreview, so this must run after every change to the candidates or the
    // selection. Otherwise the stage keeps showing the previous clip.
    stagePreview = tavo::melody::buildMidiStagePreview (candidateSession);
}
