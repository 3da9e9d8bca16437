// Painting of the workbench: the frame (header, toolbar, mode rail, panels,
// status bar), the onboarding frame, the cards, captions and the pitch-class
// summary (the MIDI stage has a file of its own). `paint` draws the areas in a
// fixed order, one function each; the drawing helpers the areas share come
// first.
#include "editor/PluginEditor.h"
#include "editor/TavoColors.h"
#include "editor/detail/EditorLayout.h"

#include "workbench/CandidateSummaries.h"

#include "melody/common/Utf8.h"
#include "melody/request/Operations.h"

#include <algorithm>
#include <cmath>

using tavo::melody::utf8;
namespace detail = tavo::melody::detail;

namespace
{
using RectF = juce::Rectangle<float>;

// Fills the last pixel row inside r with the current colour; lineAlongTop fills the first row.
void lineAlongBottom (juce::Graphics& g, juce::Rectangle<int> r)
{
    g.fillRect (r.getX(), r.getBottom() - 1, r.getWidth(), 1);
}

void lineAlongTop (juce::Graphics& g, juce::Rectangle<int> r)
{
    g.fillRect (r.getX(), r.getY(), r.getWidth(), 1);
}

bool hasArea (juce::Rectangle<int> r)
{
    // False for zero or negative width or height, and used to skip areas the layout collapsed.
    return r.getWidth() > 0 && r.getHeight() > 0;
}

void drawMaterialPanel (juce::Graphics& g, RectF r, juce::Colour accent)
{
    // A drop shadow offset 3 pixels right and down, drawn first so the panel covers all but its
    // edge.
    g.setColour (TavoColors::ink.withAlpha ((juce::uint8) 0x29));
    g.fillRect (r.translated (3.0f, 3.0f));
    g.setColour (TavoColors::chrome);
    g.fillRect (r);
    g.setColour (TavoColors::line);
    g.drawRect (r, 1.5f);
    // A fully transparent accent skips the 4-pixel bar on the left edge. The bar is inset 1.5
    // pixels top and bottom to clear the border.
    if (accent.getAlpha() != 0)
    {
        g.setColour (accent);
        g.fillRect (RectF { r.getX(), r.getY() + 1.5f, 4.0f, std::max (0.0f, r.getHeight() - 3.0f) });
    }
}

void drawPanelHeader (juce::Graphics& g, RectF r, const juce::String& title, juce::Colour accent)
{
    // The header strip is 24 pixels tall, or the whole panel when that is shorter.
    const RectF h { r.getX(), r.getY(), r.getWidth(), std::min (r.getHeight(), 24.0f) };
    g.setColour (TavoColors::plate);
    g.fillRect (h);
    g.setColour (TavoColors::line);
    if (r.getWidth() > 0.0f)
        g.fillRect (RectF { r.getX(), (float) juce::roundToInt (h.getBottom() - 1.0f), r.getWidth(), 1.0f });

    // Hatch lines need a strip at least 12 pixels tall. They run every 4 pixels from 6 below the
    // top to 6 above the strip's bottom, so a 24-pixel strip at y 0 gets lines at 6, 10, 14 and
    // 18.
    if (h.getBottom() - 6.0f >= r.getY() + 6.0f)
    {
        g.setColour (TavoColors::line.withAlpha ((juce::uint8) 0x2e));
        for (float y = (float) juce::roundToInt (r.getY() + 6.0f); y <= h.getBottom() - 6.0f; y += 4.0f)
            g.fillRect (RectF { r.getX() + 8.0f, y, std::max (0.0f, r.getWidth() - 16.0f), 1.0f });
    }

    const auto font = uiFont (11.4f, 1);
    // A plate box as wide as the title plus 20 pixels masks the hatch behind the text. Its width
    // is clamped to at most the panel's width minus 28 and never below zero.
    float w = std::ceil (font.getStringWidthFloat (title)) + 20.0f;
    w = std::max (0.0f, std::min (w, r.getWidth() - 28.0f));
    g.setColour (TavoColors::plate);
    g.fillRect (RectF { r.getX() + 10.0f, r.getY(), w, h.getHeight() });
    g.setColour (accent);
    g.fillRect (RectF { r.getX() + 10.0f, r.getY() + 5.0f, 4.0f, std::max (0.0f, h.getHeight() - 10.0f) });
    g.setColour (TavoColors::inkSoft);
    g.setFont (font);
    g.drawText (title, RectF { r.getX() + 20.0f, r.getY(), std::max (0.0f, w - 10.0f), h.getHeight() },
                juce::Justification::centredLeft, false);
}

// One label-and-value row of a card; the area loses the row.
void drawCardRow (juce::Graphics& g, RectF& area, float rowHeight, float labelColumn, const juce::String& label,
                  const juce::String& value, juce::Colour colour)
{
    // A row that no longer fits is dropped, so the order of calls decides which rows survive on a
    // short card.
    if (area.getHeight() < rowHeight)
        return;
    const auto row = area.removeFromTop (rowHeight);
    g.setFont (monoFont (9.0f, 1));
    g.setColour (TavoColors::inkFaint);
    // The label column narrows to the row when the row is thinner, and the value fits one line in
    // the rest.
    const float c = std::min (row.getWidth(), labelColumn);
    g.drawText (label, RectF { row.getX(), row.getY(), c, rowHeight }, juce::Justification::centredLeft, false);
    g.setColour (colour);
    g.drawFittedText (value,
                      juce::Rectangle<int> { juce::roundToInt (row.getX() + c), juce::roundToInt (row.getY()),
                                             juce::roundToInt (row.getWidth() - c), (int) rowHeight },
                      juce::Justification::centredLeft, 1);
}

void drawSourceCardRow (juce::Graphics& g, RectF& area, const juce::String& label, const juce::String& value, juce::Colour colour)
{
    // Source rows are 20 pixels tall with a 48-pixel label column; request rows are 18 with 58.
    drawCardRow (g, area, 20.0f, 48.0f, label, value, colour);
}

void drawRequestCardRow (juce::Graphics& g, RectF& area, const juce::String& label, const juce::String& value, juce::Colour colour)
{
    drawCardRow (g, area, 18.0f, 58.0f, label, value, colour);
}

// A card with a plate header strip of up to `headerHeight` pixels; returns the
// strip's height.
float drawCardFrame (juce::Graphics& g, juce::Rectangle<int> r, float headerHeight, const juce::String& title)
{
    const auto rf = r.toFloat();
    // The header is capped by the card's height, so a 26-pixel header on a 20-pixel card becomes
    // 20. Callers start their rows below the returned value.
    const float c = std::min (rf.getHeight(), headerHeight);
    g.setColour (TavoColors::paperDeep);
    g.fillRect (rf);
    g.setColour (TavoColors::line);
    g.drawRect (rf.reduced (0.5f), 1.0f);
    g.setColour (TavoColors::plate);
    g.fillRect (RectF { rf.getX(), rf.getY(), rf.getWidth(), c });
    g.setColour (TavoColors::line);
    g.fillRect (RectF { rf.getX(), (float) juce::roundToInt (rf.getY() + c - 1.0f), rf.getWidth(), 1.0f });
    g.setColour (TavoColors::inkSoft);
    g.setFont (monoFont (9.5f, 1));
    g.drawText (title, RectF { rf.getX() + 8.0f, rf.getY(), std::max (0.0f, rf.getWidth() - 16.0f), c },
                juce::Justification::centredLeft, false);
    return c;
}

// The selected candidate, or null without a valid selection.
const tavo::melody::MidiCandidate* candidateAt (const tavo::melody::MidiCandidateSession& session, int index)
{
    // Points into the session's vector and is used only within one paint.
    return index >= 0 ? &session.candidates[(size_t) index] : nullptr;
}

// The "Tavo OS" block at the left end of the header and of the onboarding
// page's header band.
template <typename Rect>
void drawBrandBlock (juce::Graphics& g, Rect area, float fontHeight)
{
    // A template, so the same block draws on the header's integer rectangle and the onboarding
    // band's float one.
    g.setColour (TavoColors::ink);
    g.fillRect (area);
    g.setColour (TavoColors::chrome);
    g.setFont (uiFont (fontHeight, 1));
    g.drawText ("Tavo OS", area, juce::Justification::centred, false);
}

//==============================================================================
// The workbench frame.

void drawHeader (juce::Graphics& g, juce::Rectangle<int> header)
{
    g.setColour (TavoColors::chrome);
    g.fillRect (header);
    drawBrandBlock (g, juce::Rectangle<int> { header.getX(), header.getY(), 82, header.getHeight() }, 12.0f);
    g.setColour (TavoColors::line);
    // A divider to the right of the 82-pixel brand block.
    g.fillRect (82, header.getY(), 1, header.getHeight());
    lineAlongBottom (g, header);
    g.setColour (TavoColors::ink);
    g.setFont (uiFont (11.5f, 1));
    g.drawText (utf8 ("旋律 / MELODY"), juce::Rectangle<int> { header.getX() + 94, header.getY(), 168, header.getHeight() },
                juce::Justification::centredLeft, false);
}

// The 30-pixel logo square in its framed screen, centred in the logo slot.
void drawLogo (juce::Graphics& g, juce::Rectangle<int> slot, const juce::Image& logo)
{
    // Centres a 30-pixel square in the slot; a 40 by 50 slot at the origin puts the square at 5,
    // 10.
    const RectF s { (float) slot.getX() + (float) (slot.getWidth() - 30) / 2.0f,
                    (float) slot.getY() + (float) (slot.getHeight() - 30) / 2.0f, 30.0f, 30.0f };
    // The frame grows 3 pixels each side to 36 pixels, with a brass band over its top 3 pixels.
    const auto logoFrame = s.expanded (3.0f);
    g.setColour (TavoColors::screen);
    g.fillRect (logoFrame);
    g.setColour (TavoColors::line);
    g.drawRect (logoFrame, 1.5f);
    g.setColour (TavoColors::brass);
    g.fillRect (logoFrame.withHeight (3.0f));
    // An empty image leaves the frame empty. Otherwise the logo fits a 22-pixel box inset 4,
    // shrunk if needed but never enlarged.
    if (logo.getWidth() > 0 && logo.getHeight() > 0)
        g.drawImageWithin (logo, juce::roundToInt (s.getX() + 4.0f), juce::roundToInt (s.getY() + 4.0f), 22, 22,
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

// The toolbar's background, logo, session dot (beside the host line, whose
// bounds `hostLine` are) and the caption of the model-tier selector.
void drawToolbar (juce::Graphics& g, const detail::EditorLayout& l, const juce::Image& logo,
                  juce::Rectangle<int> hostLine, bool sessionReachable)
{
    g.setColour (TavoColors::chrome);
    g.fillRect (l.toolbar);
    g.setColour (TavoColors::line);
    lineAlongBottom (g, l.toolbar);
    drawLogo (g, l.logo, logo);

    g.setColour (sessionReachable ? TavoColors::pine : TavoColors::rust);
    // An 8-pixel dot centred on the host line's height, 1 pixel inside the host info area, where
    // the layout trims up to 14 pixels off the host label's left. It is pine while the session is
    // reachable and rust otherwise.
    g.fillEllipse ((float) l.hostInfo.getX() + 1.0f, (float) hostLine.getY() + (float) hostLine.getHeight() / 2.0f - 4.0f, 8.0f, 8.0f);

    g.setColour (TavoColors::inkFaint);
    g.setFont (uiFont (9.5f, 1));
    g.drawText (utf8 ("档位"), l.tierCaption, juce::Justification::centred, false);
}

void drawModeRail (juce::Graphics& g, juce::Rectangle<int> rail)
{
    g.setColour (TavoColors::paperDeep);
    g.fillRect (rail);
    g.setColour (TavoColors::line);
    lineAlongBottom (g, rail);
}

void drawPanels (juce::Graphics& g, const detail::EditorLayout& l)
{
    const auto panel = [&g] (juce::Rectangle<int> area, const juce::String& title, juce::Colour accent)
    {
        drawMaterialPanel (g, area.toFloat(), accent);
        drawPanelHeader (g, area.toFloat(), title, accent);
    };
    // The three panels share one frame and header drawing and differ only in title and accent.
    panel (l.contextPanel, utf8 ("上下文 / CONTEXT"), TavoColors::pine);
    panel (l.stagePanel, "MIDI / STAGE", TavoColors::indigo);
    panel (l.intentPanel, utf8 ("意图 / INTENT"), TavoColors::brass);
}

void drawStatusBar (juce::Graphics& g, juce::Rectangle<int> bar, juce::Colour accent)
{
    g.setColour (TavoColors::chrome);
    g.fillRect (bar);
    g.setColour (TavoColors::line);
    lineAlongTop (g, bar);
    g.setColour (accent);
    // A 5-pixel accent stripe at the left, below the top line; paint chooses its colour.
    g.fillRect (bar.getX(), bar.getY() + 1, 5, std::max (0, bar.getHeight() - 2));
}

//==============================================================================
// The onboarding frame and the first-run card shown in it without a web view.

void drawOnboardingFrame (juce::Graphics& g, int w, int h, juce::Colour accent)
{
    // Covers the whole editor, including the workbench frame painted before it.
    g.fillAll (TavoColors::paper);
    // Inset 16 pixels on each side, clamped so a small editor gives an empty panel rather than a
    // negative one.
    const RectF p { 16.0f, 16.0f, (float) std::max (0, w - 32), (float) std::max (0, h - 32) };
    drawMaterialPanel (g, p, accent);
    const auto q = p.reduced (1.5f);

    // A 52-pixel band at the top carries the brand block, and a 52-pixel footer sits at the
    // bottom.
    const RectF band { q.getX(), q.getY(), q.getWidth(), std::min (52.0f, q.getHeight()) };
    g.setColour (TavoColors::plate);
    g.fillRect (band);
    drawBrandBlock (g, RectF { band.getX(), band.getY(), 82.0f, band.getHeight() }, 11.5f);
    g.setColour (TavoColors::line);
    g.fillRect (RectF { band.getX(), (float) juce::roundToInt (band.getBottom() - 1.0f), band.getWidth(), 1.0f });

    const RectF footer { q.getX(), q.getBottom() - 52.0f, q.getWidth(), 52.0f };
    g.setColour (TavoColors::plate);
    g.fillRect (footer);
    g.setColour (TavoColors::line);
    g.fillRect (RectF { footer.getX(), (float) juce::roundToInt (footer.getY()), footer.getWidth(), 1.0f });
}

// The five step rows, 46 pixels each with a gap of 6, cut from `block`.
void drawFirstRunSteps (juce::Graphics& g, juce::Rectangle<int> block)
{
    // Five rows of 46 pixels and four gaps of 6 take 254 of the 258 pixels drawFirstRunCard gives.
    // The fifth gap takes the remaining 4, since removeFromTop never takes more than the rectangle
    // holds.
    static const char* const steps[] = {
        "01 工程节奏 · 读取 BPM 与拍号",
        "02 音乐意图 · 选择声部、风格、调性和长度",
        "03 候选片段 · 检查并切换生成结果",
        "04 导出 MIDI · 保存到稳定的 DAW 回流路径",
        "05 回到 DAW · 继续编辑钢琴卷帘与音色",
    };
    for (const auto* step : steps)
    {
        const auto row = block.removeFromTop (46);
        block.removeFromTop (6);
        g.setColour (TavoColors::chrome);
        g.fillRect (row);
        g.setColour (TavoColors::line);
        g.drawRect (row.toFloat(), 1.0f);
        g.setColour (TavoColors::ink);
        g.setFont (uiFont (12.0f, 1));
        // Each step is fitted on one line, shrinking the text rather than wrapping.
        g.drawFittedText (utf8 (step), row.reduced (12, 4), juce::Justification::centredLeft, 1);
    }
}

// The two notes side by side below the steps: from scratch, and imported MIDI.
void drawFirstRunNotes (juce::Graphics& g, juce::Rectangle<int> c)
{
    c.removeFromTop (12);
    // Splits the width around an 18-pixel gutter; 500 pixels give two columns of 241.
    auto left = c.removeFromLeft (std::min (c.getWidth(), (c.getWidth() - 18) / 2));
    c.removeFromLeft (18);
    auto right = c;
    const auto column = [&g] (juce::Rectangle<int> area, const char* head, const char* text)
    {
        g.setColour (TavoColors::brass);
        g.setFont (uiFont (12.0f, 1));
        // Each column has a 24-pixel heading and up to two fitted lines of text.
        g.drawText (utf8 (head), area.removeFromTop (24), juce::Justification::centredLeft, false);
        g.setColour (TavoColors::inkSoft);
        g.setFont (bodyFont (12.0f));
        g.drawFittedText (utf8 (text), area, juce::Justification::topLeft, 2);
    };
    column (left, "从零生成", "建立第一个片段后，可继续变奏、延展或配器。");
    column (right, "导入已有 MIDI", "保留素材上下文，再进行重配和声、人性化或声部整理。");
}

void drawFirstRunCard (juce::Graphics& g, int w, int h)
{
    // Leaves 42 pixels on each side and 84 above and below, clearing the frame's 16-pixel inset,
    // its band and its footer.
    juce::Rectangle<int> k { 42, 84, std::max (0, w - 84), std::max (0, h - 168) };

    g.setColour (TavoColors::ink);
    g.setFont (uiFont (16.0f, 1));
    g.drawFittedText (utf8 ("第一次生成 MIDI"), k.removeFromTop (34), juce::Justification::centredLeft, 1);
    g.setColour (TavoColors::inkSoft);
    g.setFont (bodyFont (13.0f));
    g.drawFittedText (utf8 ("确认节奏、意图、候选与导出路径"), k.removeFromTop (30), juce::Justification::centredLeft, 1);

    // The title takes 34 pixels, the subtitle 30 and the steps 258. Then come a 10-pixel gap, a
    // divider and the notes in what remains.
    drawFirstRunSteps (g, k.removeFromTop (258));

    k.removeFromTop (10);
    g.setColour (TavoColors::line);
    lineAlongTop (g, k);
    drawFirstRunNotes (g, k);
}

} // namespace

//==============================================================================
void TavoMelodyAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The layout is recomputed from the bounds as resized does, so the frames match the
    // components.
    g.fillAll (TavoColors::paper);
    const auto l = detail::layoutEditor (getLocalBounds());

    drawHeader (g, l.header);
    drawToolbar (g, l, logoImage, hostContextLabel.getBounds(), sessionReachable);
    drawModeRail (g, l.modeRail);
    drawPanels (g, l);
    // Brass while generating; otherwise pine or rust, depending on whether the session is
    // reachable.
    drawStatusBar (g, l.statusBar, generating ? TavoColors::brass : (sessionReachable ? TavoColors::pine : TavoColors::rust));

    // Onboarding paints over the frame and returns before any card. The first-run card shows only
    // when no web view covers it.
    if (onboardingVisible)
    {
        drawOnboardingFrame (g, getWidth(), getHeight(), cloudAvailable ? TavoColors::indigo : TavoColors::rust);
        if (onboardingBrowser == nullptr)
            drawFirstRunCard (g, getWidth(), getHeight());
        return;
    }

    const int selected = selectedCandidateIndex();
    const auto* candidate = candidateAt (candidateSession, selected);
    // Cards and captions draw only on the workbench. The stage comes last and only when its area
    // has size.
    paintSourceCard (g, l.contextLower, candidate);
    paintCandidateStrip (g, l.candidateStrip, selected);
    paintRequestCard (g, candidate);
    paintCaptions (g);
    paintPitchClassSummary (g);
    if (hasArea (stageArea))
        paintMidiStage (g);
}

void TavoMelodyAudioProcessorEditor::paintSourceCard (juce::Graphics& g, juce::Rectangle<int> area,
                                                      const tavo::melody::MidiCandidate* candidate) const
{
    if (! hasArea (area))
        return;
    const float c = drawCardFrame (g, area, 26.0f, "CURRENT SOURCE");
    RectF rows { (float) area.getX() + 10.0f, (float) area.getY() + c + 10.0f, (float) std::max (0, area.getWidth() - 20),
                 std::max (0.0f, (float) area.getHeight() - c - 20.0f) };
    // The counts come from stagePreview's metrics, not from the candidate passed in.
    const auto& metrics = stagePreview.metrics;
    const auto hostText = juce::String (audioProcessor.getHostBpm(), 1) + " BPM  "
                          + juce::String (audioProcessor.getHostTimeSigNumerator()) + "/"
                          + juce::String (audioProcessor.getHostTimeSigDenominator());
    drawSourceCardRow (g, rows, "HOST", hostText, TavoColors::inkSoft);
    drawSourceCardRow (g, rows, "TONAL", keySelector.getText() + " / " + scaleSelector.getText(), TavoColors::inkSoft);
    if (candidate != nullptr)
        drawSourceCardRow (g, rows, "SOURCE", candidate->title, TavoColors::indigo);
    else
        drawSourceCardRow (g, rows, "SOURCE", utf8 ("无 MIDI"), TavoColors::inkFaint);
    drawSourceCardRow (g, rows, "ROLE", candidate != nullptr ? tavo::melody::sourceRoleLabel (candidate->role) : juce::String ("--"),
                       TavoColors::inkSoft);
    drawSourceCardRow (g, rows, "NOTES", juce::String (metrics.noteOns), TavoColors::inkSoft);
    // Both bounds must be non-negative to show a range; otherwise the row shows "--".
    const auto range = metrics.minNote >= 0 && metrics.maxNote >= 0
                           ? juce::String (metrics.minNote) + "-" + juce::String (metrics.maxNote)
                           : juce::String ("--");
    drawSourceCardRow (g, rows, "RANGE", range, TavoColors::inkSoft);
    const auto articulations = candidate != nullptr ? (int) candidate->articulations.size() : 0;
    drawSourceCardRow (g, rows, "EXPR",
                       juce::String (metrics.controllerEvents) + " CC  " + juce::String (metrics.pitchBendEvents)
                           + " BEND  " + juce::String (articulations) + " ART",
                       TavoColors::inkSoft);
    // The engine row needs a candidate and a non-empty metadata summary.
    if (candidate == nullptr)
        return;
    const auto engine = tavo::melody::formatGenerationMetadataSummary (candidate->generation);
    if (engine.isNotEmpty())
        drawSourceCardRow (g, rows, "ENGINE", engine, TavoColors::brass);
}

// The strip behind the candidate selector; while the selector is hidden (one
// candidate or none) it names the candidate itself.
void TavoMelodyAudioProcessorEditor::paintCandidateStrip (juce::Graphics& g, juce::Rectangle<int> strip, int selected) const
{
    g.setColour (TavoColors::paperDeep);
    g.fillRect (strip);
    g.setColour (TavoColors::line);
    g.drawRect (strip.toFloat().reduced (0.5f), 1.0f);
    // With the selector visible, the strip is only background.
    if (candidateSelector.isVisible())
        return;

    const auto* candidate = candidateAt (candidateSession, selected);
    const juce::Rectangle<int> t { strip.getX() + 10, strip.getY() + 4, std::max (0, strip.getWidth() - 20),
                                   std::max (0, strip.getHeight() - 8) };
    g.setColour (TavoColors::ink);
    g.setFont (uiFont (11.5f, 1));
    g.drawFittedText (candidate != nullptr ? tavo::melody::candidateDisplayTitle (*candidate, selected) : utf8 ("暂无候选"), t,
                      juce::Justification::centredLeft, 1);
    if (candidate == nullptr)
        return;
    g.setColour (TavoColors::inkFaint);
    g.setFont (monoFont (9.5f, 1));
    // setOnboardingVisible shows the selector only from two candidates on, and this fixed count
    // stands for a single candidate.
    g.drawText ("1 / 1", t, juce::Justification::centredRight, false);
}

void TavoMelodyAudioProcessorEditor::paintRequestCard (juce::Graphics& g, const tavo::melody::MidiCandidate* candidate) const
{
    if (! hasArea (requestCardArea))
        return;
    const auto r = requestCardArea;
    const float c = drawCardFrame (g, r, 24.0f, "REQUEST");
    RectF rows { (float) r.getX() + 9.0f, (float) r.getY() + c + 7.0f, (float) std::max (0, r.getWidth() - 18),
                 std::max (0.0f, (float) r.getHeight() - c - 14.0f) };
    drawRequestCardRow (g, rows, "OP", operationSelector.getText(), TavoColors::ink);
    // The source row has three cases: the candidate's title, a rust warning when the operation
    // needs an input clip and none exists, or a plain "none".
    if (candidate != nullptr)
        drawRequestCardRow (g, rows, "SOURCE", candidate->title, TavoColors::indigo);
    else if (tavo::melody::operationRequiresInputClip (currentOperationId()))
        drawRequestCardRow (g, rows, "SOURCE", utf8 ("需要 MIDI"), TavoColors::rust);
    else
        drawRequestCardRow (g, rows, "SOURCE", utf8 ("无"), TavoColors::inkSoft);
    drawRequestCardRow (g, rows, "TARGET", roleSelector.getText() + " / " + instrumentSelector.getText(), TavoColors::inkSoft);
    drawRequestCardRow (g, rows, "LENGTH", barsSelector.getText() + " BAR", TavoColors::inkSoft);
    drawRequestCardRow (g, rows, "TIER", modelTierSelector.getText(), TavoColors::brass);
}

// The caption above each visible control that has a size.
void TavoMelodyAudioProcessorEditor::paintCaptions (juce::Graphics& g) const
{
    const std::pair<const juce::Component*, const char*> captions[] = {
        { &operationSelector, "操作" }, { &styleSelector, "风格" }, { &emotionSelector, "情绪" }, { &roleSelector, "声部" },
        { &instrumentSelector, "乐器" }, { &barsSelector, "小节" }, { &densitySelector, "密度" },
        { &complexitySelector, "复杂度" }, { &grooveSelector, "律动" }, { &variationSelector, "强度" },
        { &candidateSelector, "候选" }, { &keySelector, "主音" }, { &scaleSelector, "音阶" }, { &promptEditor, "提示" },
    };
    g.setColour (TavoColors::inkSoft);
    g.setFont (uiFont (11.2f, 1));
    for (const auto& [control, caption] : captions)
    {
        const auto b = control->getBounds();
        // Captions sit in a 14-pixel band 16 pixels above each control, so the layout must leave
        // that room. Hidden or sizeless controls get none.
        if (! control->isVisible() || ! hasArea (b))
            continue;
        g.drawText (utf8 (caption), juce::Rectangle<int> { b.getX(), b.getY() - 16, b.getWidth(), 14 },
                    juce::Justification::centredLeft, false);
    }
}

// The screen behind the twelve keys and the count of keys that are on.
void TavoMelodyAudioProcessorEditor::paintPitchClassSummary (juce::Graphics& g) const
{
    if (! hasArea (pitchKeysArea))
        return;
    const auto k = pitchKeysArea;
    // The backdrop extends 5 pixels around the keys. It is painted on the editor, so the key
    // components draw over it.
    const juce::Rectangle<int> backdrop { k.getX() - 5, k.getY() - 5, std::max (0, k.getWidth() + 10), std::max (0, k.getHeight() + 10) };
    g.setColour (TavoColors::screen);
    g.fillRect (backdrop);
    g.setColour (TavoColors::line);
    g.drawRect (backdrop.toFloat().reduced (0.5f), 1.0f);
    g.setColour (TavoColors::brass);
    g.fillRect (backdrop.withHeight (std::min (3, backdrop.getHeight())));

    const auto lit = std::count_if (pianoKeys.begin(), pianoKeys.end(), [] (const auto& key) { return key.getToggleState(); });
    // The count of toggled keys sits at the bottom right, in a band of up to 18 pixels.
    const int kh = std::min (k.getHeight(), 18);
    g.setColour (TavoColors::screenInk);
    g.setFont (monoFont (9.5f, 1));
    g.drawText (juce::String ((int) lit) + utf8 (" 个音级"),
                juce::Rectangle<int> { k.getX() + 7, k.getBottom() - kh + 1, std::max (0, k.getWidth() - 14), std::max (0, kh - 2) },
                juce::Justification::centredRight, false);
}
