/*
 * Cuts the editor's bounds into named rectangles of fixed pixel sizes. layoutEditor splits the
 * window into bands and panels, and each other function subdivides one rectangle it is given. None
 * keeps state, so placement and painting can recompute the same geometry independently. Cuts use
 * removeFrom*, which never takes more than remains, so on a small window the pieces cut last
 * shrink to zero first.
 */
#include "editor/detail/EditorLayout.h"

#include <algorithm>

namespace tavo::melody::detail
{
namespace
{
// A panel's content area: 10 px of side padding and 8 px at top and bottom, then 24 px reserved at
// the top.
juce::Rectangle<int> panelInner (juce::Rectangle<int> panel)
{
    auto inner = panel.reduced (10, 8);
    inner.removeFromTop (24);
    return inner;
}

// Width and height below 0 count as 0, as setBounds treats them.
juce::Rectangle<int> clampedRect (int x, int y, int w, int h)
{
    return { x, y, std::max (0, w), std::max (0, h) };
}
} // namespace

EditorLayout layoutEditor (juce::Rectangle<int> bounds)
{
    EditorLayout l;
    auto b = bounds;
    // A 600 px tall editor leaves a body of 600 − 34 − 52 − 30 − 24 = 460 px. The host info in the
    // toolbar gets only the width left between the title and the right-hand controls.
    l.header = b.removeFromTop (34);
    l.toolbar = b.removeFromTop (52);
    l.modeRail = b.removeFromTop (30);
    l.statusBar = b.removeFromBottom (24);
    l.body = b;

    auto t = l.toolbar.reduced (10, 7);
    l.logo = t.removeFromLeft (36);
    t.removeFromLeft (8);
    l.title = t.removeFromLeft (228);
    t.removeFromLeft (12);
    l.exportButton = t.removeFromRight (126);
    t.removeFromRight (8);
    l.generateButton = t.removeFromRight (150);
    t.removeFromRight (8);
    l.modelSelector = t.removeFromRight (108);
    t.removeFromRight (6);
    l.tierCaption = t.removeFromRight (34);
    l.hostInfo = t;

    auto c = l.body.reduced (8, 8);
    l.contextPanel = c.removeFromLeft (224);
    c.removeFromLeft (8);
    l.intentPanel = c.removeFromRight (306);
    c.removeFromRight (8);
    l.stagePanel = c;

    auto context = panelInner (l.contextPanel);
    l.importButton = context.removeFromTop (38);
    context.removeFromTop (8);
    auto selectorRow = context.removeFromTop (50);
    selectorRow.removeFromTop (14);
    // After the 14 px top strip the row splits in two. A full 224 px context panel has an inner
    // width of 204, giving (204 − 6) / 2 = 99 for the key, a 6 px gap and 99 for the scale.
    l.keySelector = selectorRow.removeFromLeft ((selectorRow.getWidth() - 6) / 2);
    selectorRow.removeFromLeft (6);
    l.scaleSelector = selectorRow;
    context.removeFromTop (6);
    l.pitchKeys = context.removeFromTop (92);
    context.removeFromTop (8);
    l.contextLower = context;

    auto stage = panelInner (l.stagePanel);
    l.candidateStrip = stage.removeFromTop (48);
    stage.removeFromTop (6);
    l.stage = stage;

    l.intentArea = panelInner (l.intentPanel);
    return l;
}

IntentLayout layoutIntentArea (juce::Rectangle<int> area, const std::array<bool, intentSelectorCount>& visible)
{
    IntentLayout result;
    auto i = area;

    auto operationRow = i.removeFromTop (48);
    operationRow.removeFromTop (14);
    result.operation = operationRow;
    i.removeFromTop (6);

    // Visible selectors pair up in enum order: the left half of a 48 px row, then the next visible
    // one on the right. `next = partner` plus the loop increment skips past the pair. With only
    // role, bars and groove visible, role and bars share a row and groove sits alone on the left.
    for (int next = 0; next < intentSelectorCount; ++next)
    {
        if (! visible[(size_t) next])
            continue;

        const auto row = i.removeFromTop (48);
        const int y = row.getY() + 14;
        const int h = row.getHeight() - 14;
        // In a 286 px intent area the left selector gets (286 − 6) / 2 = 140, then a 6 px gap and
        // 140 for the partner. clampedRect turns negative widths in very narrow areas into 0.
        const int leftWidth = std::min (i.getWidth(), (i.getWidth() - 6) / 2);
        result.selectors[(size_t) next] = clampedRect (i.getX(), y, leftWidth, h);

        int partner = next + 1;
        while (partner < intentSelectorCount && ! visible[(size_t) partner])
            ++partner;
        if (partner < intentSelectorCount)
        {
            const int gap = std::min (6, i.getWidth() - leftWidth);
            result.selectors[(size_t) partner] = clampedRect (i.getX() + leftWidth + gap, y, i.getWidth() - leftWidth - gap, h);
        }
        next = partner;
        i.removeFromTop (6);
    }

    // The prompt and seed button come off the bottom, so the request card takes whatever the
    // selector rows leave.
    auto promptStrip = i.removeFromBottom (140);
    promptStrip.removeFromTop (14);
    result.prompt = promptStrip;
    i.removeFromBottom (6);
    result.seedButton = i.removeFromBottom (26);
    i.removeFromBottom (6);
    result.requestCard = i;
    return result;
}

std::array<juce::Rectangle<int>, 12> layoutPitchKeys (juce::Rectangle<int> area)
{
    // Each row has six keys and five 2 px gaps. A 204 × 92 area gives keys 32 × 36, columns every
    // 34 px and the second row 38 px down. Key k sits at row k / 6, column k % 6.
    const int keyWidth = std::max (0, (area.getWidth() - 10) / 6);
    const int keyHeight = std::max (0, (area.getHeight() - 20) / 2);
    std::array<juce::Rectangle<int>, 12> keys;
    for (int k = 0; k < 12; ++k)
    {
        const int row = k / 6;
        const int column = k % 6;
        keys[(size_t) k] = { area.getX() + column * (keyWidth + 2), area.getY() + row * (keyHeight + 2), keyWidth, keyHeight };
    }
    return keys;
}

std::array<juce::Rectangle<int>, 5> layoutModeRail (juce::Rectangle<int> rail)
{
    std::array<juce::Rectangle<int>, 5> buttons;
    for (int index = 0; index < 5; ++index)
        buttons[(size_t) index] = rail.removeFromLeft (rail.getWidth() / (5 - index));
    return buttons;
}

HeaderLayout layoutHeader (juce::Rectangle<int> header)
{
    HeaderLayout result;
    auto h = header;
    result.feedbackButton = h.removeFromRight (62);
    result.onboardingButton = h.removeFromRight (62);
    result.privacyButton = h.removeFromRight (74);
    result.accountButton = h.removeFromRight (62);
    // The label starts at an absolute x of 280, whatever the header's own x, and ends 8 px before
    // the account button. A 1000 px header at x 0 leaves it 452 px wide.
    result.usageLabel = clampedRect (280, header.getY() + 5, h.getRight() - 288, header.getHeight() - 10);
    return result;
}

StatusBarLayout layoutStatusBar (juce::Rectangle<int> statusBar)
{
    StatusBarLayout result;
    auto s = statusBar.reduced (12, 0);
    result.retryButton = s.removeFromRight (64).reduced (0, 1);
    s.removeFromRight (8);
    result.statusLabel = s;
    return result;
}

OnboardingLayout layoutOnboarding (juce::Rectangle<int> bounds)
{
    OnboardingLayout result;
    result.backdrop = bounds;
    auto a = bounds.reduced (16, 16);
    const auto footer = a.removeFromBottom (52);
    const auto pageHeader = a.removeFromTop (52);
    result.browser = a;

    auto h = pageHeader.reduced (12, 7);
    h.removeFromLeft (90);
    result.titleLabel = h.removeFromLeft (230);
    result.bodyLabel = h;

    auto f = footer.reduced (12, 7);
    // The 510 px group sits at the footer's right edge, and the primary button takes the 194 px
    // left after the two 150 px buttons and gaps.
    auto group = f.removeFromRight (510);
    result.importButton = group.removeFromLeft (150);
    group.removeFromLeft (8);
    result.secondaryButton = group.removeFromLeft (150);
    group.removeFromLeft (8);
    result.primaryButton = group;
    return result;
}

juce::Rectangle<int> centredVertically (juce::Rectangle<int> slot, int height)
{
    // Integer division centres the control: a 30 px slot and a 24 px control give a 3 px offset. A
    // taller control gets a negative offset and overhangs the slot.
    return { slot.getX(), slot.getY() + (slot.getHeight() - height) / 2, slot.getWidth(), height };
}
} // namespace tavo::melody::detail
