// The workbench geometry at its fixed size, with the intent rows under several
// visibility masks, and at a size too small for it.
#include "editor/detail/EditorLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using tavo::melody::detail::EditorLayout;
using tavo::melody::detail::IntentSelector;
using tavo::melody::detail::intentSelectorCount;
using Rect = juce::Rectangle<int>;

// Compares rectangles through their JUCE string form, so a failing EXPECT_EQ prints readable
// coordinates on both sides.
std::string text (Rect r)
{
    return r.toString().toStdString();
}

TEST (EditorLayout, EveryRectangleAtTheFixedSize)
{
    // At 1180 by 672 the five bands stack with heights 34, 52, 30, 532 and 24, which sum to 672,
    // so the status bar starts at 648 and the body at 116.
    const auto l = tavo::melody::detail::layoutEditor ({ 0, 0, 1180, 672 });
    // The three panels sit 8 pixels inside the body and 8 apart: context 8..232, stage 240..858,
    // intent 866..1172, and 116 + 8 = 124 with height 532 - 16 = 516; the toolbar row starts 10
    // in, and the logo ends at 46 with the title at 54.
    const std::vector<std::pair<const char*, std::pair<Rect, Rect>>> table {
        { "header", { l.header, { 0, 0, 1180, 34 } } },
        { "toolbar", { l.toolbar, { 0, 34, 1180, 52 } } },
        { "modeRail", { l.modeRail, { 0, 86, 1180, 30 } } },
        { "body", { l.body, { 0, 116, 1180, 532 } } },
        { "statusBar", { l.statusBar, { 0, 648, 1180, 24 } } },
        { "logo", { l.logo, { 10, 41, 36, 38 } } },
        { "title", { l.title, { 54, 41, 228, 38 } } },
        { "hostInfo", { l.hostInfo, { 294, 41, 436, 38 } } },
        { "tierCaption", { l.tierCaption, { 730, 41, 34, 38 } } },
        { "modelSelector", { l.modelSelector, { 770, 41, 108, 38 } } },
        { "generateButton", { l.generateButton, { 886, 41, 150, 38 } } },
        { "exportButton", { l.exportButton, { 1044, 41, 126, 38 } } },
        { "contextPanel", { l.contextPanel, { 8, 124, 224, 516 } } },
        { "stagePanel", { l.stagePanel, { 240, 124, 618, 516 } } },
        { "intentPanel", { l.intentPanel, { 866, 124, 306, 516 } } },
        { "importButton", { l.importButton, { 18, 156, 204, 38 } } },
        { "keySelector", { l.keySelector, { 18, 216, 99, 36 } } },
        { "scaleSelector", { l.scaleSelector, { 123, 216, 99, 36 } } },
        { "pitchKeys", { l.pitchKeys, { 18, 258, 204, 92 } } },
        { "contextLower", { l.contextLower, { 18, 358, 204, 274 } } },
        { "candidateStrip", { l.candidateStrip, { 250, 156, 598, 48 } } },
        { "stage", { l.stage, { 250, 210, 598, 422 } } },
        { "intentArea", { l.intentArea, { 876, 156, 286, 476 } } },
    };
    // The name streamed after each expectation labels which rectangle failed.
    for (const auto& [name, rects] : table)
        EXPECT_EQ (text (rects.first), text (rects.second)) << name;
}

TEST (EditorLayout, ComponentPlacesAtTheFixedSize)
{
    using namespace tavo::melody::detail;
    // Each sub-layout is fed a band from the editor layout, so these numbers only hold while the
    // first test's numbers do.
    const auto l = layoutEditor ({ 0, 0, 1180, 672 });

    // Header buttons pack leftwards from the right edge with no gaps: 1118..1180, 1056..1118,
    // 982..1056, 920..982, each the full 34-pixel height.
    const auto header = layoutHeader (l.header);
    EXPECT_EQ (text (header.feedbackButton), text ({ 1118, 0, 62, 34 }));
    EXPECT_EQ (text (header.onboardingButton), text ({ 1056, 0, 62, 34 }));
    EXPECT_EQ (text (header.privacyButton), text ({ 982, 0, 74, 34 }));
    EXPECT_EQ (text (header.accountButton), text ({ 920, 0, 62, 34 }));
    // The usage label ends at 912, 8 pixels before the account button, and is inset to 24 of the
    // header's 34 pixels.
    EXPECT_EQ (text (header.usageLabel), text ({ 280, 5, 632, 24 }));

    const auto rail = layoutModeRail (l.modeRail);
    // The rail divides 1180 into five equal 236-pixel tabs with no gaps, since 5 × 236 = 1180.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (text (rail[(size_t) i]), text ({ 236 * i, 86, 236, 30 }));

    const auto status = layoutStatusBar (l.statusBar);
    // The retry button ends 12 pixels from the right (1104 + 64 = 1168) and is inset one pixel top
    // and bottom; the label runs from 12 to 1096, 8 before it.
    EXPECT_EQ (text (status.retryButton), text ({ 1104, 649, 64, 22 }));
    EXPECT_EQ (text (status.statusLabel), text ({ 12, 648, 1084, 24 }));

    const auto keys = layoutPitchKeys (l.pitchKeys);
    // Keys are 32 wide on a 34-pixel pitch in six columns; keys 0..5 take the row at 258 and keys
    // 6..11 the row at 296, 36 tall plus a 2-pixel gap.
    const int columns[] = { 18, 52, 86, 120, 154, 188 };
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (text (keys[(size_t) k]), text ({ columns[k % 6], k < 6 ? 258 : 296, 32, 36 })) << k;

    // The onboarding layout takes the whole editor rectangle, not one of the bands.
    const auto onboarding = layoutOnboarding ({ 0, 0, 1180, 672 });
    EXPECT_EQ (text (onboarding.backdrop), text ({ 0, 0, 1180, 672 }));
    // The browser is inset 16 on each side (1180 - 32 = 1148) and spans 68..604.
    EXPECT_EQ (text (onboarding.browser), text ({ 16, 68, 1148, 536 }));
    EXPECT_EQ (text (onboarding.titleLabel), text ({ 118, 23, 230, 38 }));
    EXPECT_EQ (text (onboarding.bodyLabel), text ({ 348, 23, 804, 38 }));
    // The three buttons share the row at 611, 8 apart, with the last ending at 1152, 12 inside the
    // browser's right edge.
    EXPECT_EQ (text (onboarding.importButton), text ({ 642, 611, 150, 38 }));
    EXPECT_EQ (text (onboarding.secondaryButton), text ({ 800, 611, 150, 38 }));
    EXPECT_EQ (text (onboarding.primaryButton), text ({ 958, 611, 194, 38 }));
}

// Indexes the mask by each selector's underlying value; selectors not listed stay false because
// the array is value-initialised.
std::array<bool, intentSelectorCount> mask (std::initializer_list<IntentSelector> visible)
{
    std::array<bool, intentSelectorCount> result {};
    for (const auto selector : visible)
        result[(size_t) selector] = true;
    return result;
}

// The intent area produced at the fixed size, so these tests agree with the first one.
const Rect intentArea { 876, 156, 286, 476 };

TEST (EditorLayout, IntentRowsWithEveryOptionalSelector)
{
    // Filled explicitly, since a default-constructed local std::array<bool> holds indeterminate
    // values.
    std::array<bool, intentSelectorCount> all;
    all.fill (true);
    const auto intent = tavo::melody::detail::layoutIntentArea (intentArea, all);
    EXPECT_EQ (text (intent.operation), text ({ 876, 170, 286, 34 }));
    // Visible selectors fill two 140-wide columns with a 6-pixel gap (140 + 6 + 140 = 286), rows
    // 54 apart from 224; nine selectors leave the ninth alone on its row.
    const std::vector<Rect> expected {
        { 876, 224, 140, 34 }, { 1022, 224, 140, 34 },   // role, instrument
        { 876, 278, 140, 34 }, { 1022, 278, 140, 34 },   // bars, style
        { 876, 332, 140, 34 }, { 1022, 332, 140, 34 },   // emotion, density
        { 876, 386, 140, 34 }, { 1022, 386, 140, 34 },   // groove, complexity
        { 876, 440, 140, 34 },                           // variation amount alone
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (text (intent.selectors[i]), text (expected[i])) << i;
    // The prompt is pinned to the bottom: 506 + 126 = 632, the area's bottom (156 + 476).
    EXPECT_EQ (text (intent.prompt), text ({ 876, 506, 286, 126 }));
    // With every row used, the seed button is squeezed to 6 pixels, ending at 486 just above the
    // prompt.
    EXPECT_EQ (text (intent.seedButton), text ({ 876, 480, 286, 6 }));
    EXPECT_TRUE (intent.requestCard.isEmpty());
}

TEST (EditorLayout, IntentRowsUnderPartialMasks)
{
    using tavo::melody::detail::layoutIntentArea;

    // With no selectors, the request card takes 210..454 and the seed button gets 26 pixels at
    // 460..486.
    const auto none = layoutIntentArea (intentArea, mask ({}));
    EXPECT_EQ (text (none.operation), text ({ 876, 170, 286, 34 }));
    EXPECT_EQ (text (none.prompt), text ({ 876, 506, 286, 126 }));
    EXPECT_EQ (text (none.seedButton), text ({ 876, 460, 286, 26 }));
    EXPECT_EQ (text (none.requestCard), text ({ 876, 210, 286, 244 }));
    for (const auto& r : none.selectors)
        EXPECT_TRUE (r.isEmpty());

    // Role pairs with style (the next visible one); variation opens a row alone.
    const auto paired = layoutIntentArea (intentArea, mask ({ IntentSelector::role, IntentSelector::style, IntentSelector::variation }));
    EXPECT_EQ (text (paired.selectors[(size_t) IntentSelector::role]), text ({ 876, 224, 140, 34 }));
    EXPECT_EQ (text (paired.selectors[(size_t) IntentSelector::style]), text ({ 1022, 224, 140, 34 }));
    EXPECT_EQ (text (paired.selectors[(size_t) IntentSelector::variation]), text ({ 876, 278, 140, 34 }));
    EXPECT_TRUE (paired.selectors[(size_t) IntentSelector::instrument].isEmpty());
    // The two selector rows end at 312, so the card starts 6 below and still ends at 454, as in
    // the empty case.
    EXPECT_EQ (text (paired.requestCard), text ({ 876, 318, 286, 136 }));

    // Mode "04 修整" with "优化声部": instrument and variation share one row.
    const auto trim = layoutIntentArea (intentArea, mask ({ IntentSelector::instrument, IntentSelector::variation }));
    // With only two visible, instrument takes the left column of the first row and variation the
    // right.
    EXPECT_EQ (text (trim.selectors[(size_t) IntentSelector::instrument]), text ({ 876, 224, 140, 34 }));
    EXPECT_EQ (text (trim.selectors[(size_t) IntentSelector::variation]), text ({ 1022, 224, 140, 34 }));
}

TEST (EditorLayout, SmallWindowKeepsEveryRectangleNonNegative)
{
    using namespace tavo::melody::detail;
    // 500 by 300 is far below the fixed size, so each band and control must shrink without going
    // negative.
    const auto l = layoutEditor ({ 0, 0, 500, 300 });
    // Logo and title keep their fixed places; the export button stays anchored 10 from the right,
    // at 500 - 10 - 126 = 364.
    EXPECT_EQ (text (l.logo), text ({ 10, 41, 36, 38 }));
    EXPECT_EQ (text (l.title), text ({ 54, 41, 228, 38 }));
    EXPECT_EQ (text (l.exportButton), text ({ 364, 41, 126, 38 }));
    // Generate shrinks to 62 while model selector, tier caption and host info collapse to zero
    // width.
    EXPECT_EQ (l.generateButton.getWidth(), 62);
    EXPECT_EQ (l.modelSelector.getWidth(), 0);
    EXPECT_EQ (l.tierCaption.getWidth(), 0);
    EXPECT_EQ (l.hostInfo.getWidth(), 0);
    // The body keeps 300 - 34 - 52 - 30 - 24 = 160 pixels.
    EXPECT_EQ (text (l.body), text ({ 0, 116, 500, 160 }));
    // The intent panel keeps 240..492 (8 from the right edge) and the stage panel collapses to
    // zero.
    EXPECT_EQ (text (l.intentPanel), text ({ 240, 124, 252, 144 }));
    EXPECT_EQ (l.stagePanel.getWidth(), 0);

    // Every rectangle of the editor layout, so a negative size anywhere fails.
    const Rect all[] = { l.header, l.toolbar, l.modeRail, l.body, l.statusBar, l.logo, l.title, l.hostInfo, l.tierCaption,
                         l.modelSelector, l.generateButton, l.exportButton, l.contextPanel, l.stagePanel, l.intentPanel,
                         l.importButton, l.keySelector, l.scaleSelector, l.pitchKeys, l.contextLower, l.candidateStrip,
                         l.stage, l.intentArea };
    for (const auto& r : all)
    {
        EXPECT_GE (r.getWidth(), 0) << text (r);
        EXPECT_GE (r.getHeight(), 0) << text (r);
    }

    // Filled explicitly for the same reason as in the all-selector test.
    std::array<bool, intentSelectorCount> every;
    every.fill (true);
    const auto intent = layoutIntentArea (l.intentArea, every);
    for (const auto& r : intent.selectors)
        EXPECT_GE (r.getHeight(), 0);
    // The pitch-key area is too short for any key, so every key gets zero height.
    for (const auto& key : layoutPitchKeys (l.pitchKeys))
        EXPECT_EQ (key.getHeight(), 0);

    // A header too narrow for the usage line gives it no width.
    EXPECT_EQ (layoutHeader ({ 0, 0, 400, 34 }).usageLabel.getWidth(), 0);
}
} // namespace
