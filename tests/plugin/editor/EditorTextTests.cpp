// Text rules, logo tinting and the look and feel's button classes and fonts.
#include "editor/TavoColors.h"
#include "editor/TavoLookAndFeel.h"
#include "editor/detail/EditorText.h"

#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

namespace
{
using namespace tavo::melody::detail;
using tavo::melody::utf8;

TEST (EditorText, MetricSummaryNamesOnlyWhatTheClipHas)
{
    tavo::melody::MidiClipMetrics empty;
    EXPECT_EQ (formatMidiMetricSummary (empty), utf8 ("0 个音符"));

    tavo::melody::MidiClipMetrics short4;
    short4.noteOns = 4;
    short4.endTick = 900;
    EXPECT_EQ (formatMidiMetricSummary (short4), utf8 ("4 个音符 · 0 拍"));

    tavo::melody::MidiClipMetrics rich;
    rich.noteOns = 12;
    rich.endTick = 7680;
    rich.controllerEvents = 3;
    rich.pitchBendEvents = 2;
    EXPECT_EQ (formatMidiMetricSummary (rich), utf8 ("12 个音符 · 8 拍 · 3 CC · 2 弯音"));
}

TEST (EditorText, MetadataSummary)
{
    EXPECT_EQ (formatGenerationMetadataSummary ({}), juce::String());

    tavo::melody::MidiGenerationMetadata g;
    g.source = "tavo-ai-gateway";
    g.modelTier = " Vantor ";
    g.serviceTier = "flex";
    g.elapsedMs = 0;
    g.replayCacheHit = true;
    g.totalTokens = 1234;
    EXPECT_EQ (formatGenerationMetadataSummary (g), utf8 ("AI · Vantor · flex · 0 ms · 确定性重放 · 1234 tokens"));

    g.source = "Tavo-AI-Gateway";   // exact comparison
    EXPECT_FALSE (formatGenerationMetadataSummary (g).startsWith ("AI"));
}

TEST (EditorText, RoleLabels)
{
    const std::pair<const char*, const char*> table[] = {
        { "Melody ", "旋律" }, { "chords", "和弦" }, { "bass", "贝斯" }, { "drums", "鼓组" }, { "PAD", "Pad" },
        { "imported-midi", "导入 MIDI" }, { "", "未确定" }, { "lead", "未确定" },
    };
    for (const auto& [role, label] : table)
        EXPECT_EQ (sourceRoleLabel (role), utf8 (label)) << role;
}

TEST (EditorText, OperationTextsMapToModeAndId)
{
    struct Case
    {
        const char* text;
        int mode;
        const char* id;
    };
    const Case cases[] = {
        { "从零生成", 0, "generate_from_scratch" }, { "变奏", 1, "vary" }, { "延展", 1, "extend" },
        { "重配和声", 1, "reharmonize" }, { "补贝斯", 2, "generate_bass" }, { "补 Pad", 2, "generate_pad" },
        { "补鼓组", 2, "generate_drums" }, { "优化声部", 3, "improve_voicing" }, { "人性化时值", 3, "humanize_timing" },
        { "人性化力度", 3, "humanize_velocity" }, { "收紧律动", 3, "tighten_groove" }, { "减少密度", 3, "reduce_density" },
        { "增加密度", 3, "increase_density" }, { "适配音域", 3, "fit_instrument_range" }, { "清理重叠", 3, "clean_overlaps" },
        { "添加 CC 表情", 4, "add_cc_expression" }, { "优化奏法", 4, "improve_articulation" },
        { "密度", 3, "generate_from_scratch" }, { "pad", 0, "generate_from_scratch" }, { "", 0, "generate_from_scratch" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (modeIndexForOperationText (utf8 (c.text)), c.mode) << c.text;
        EXPECT_EQ (operationIdForText (utf8 (c.text)), juce::String (c.id)) << c.text;
    }
    // Every listed operation text leads back to the mode that lists it.
    for (int mode = 0; mode < 5; ++mode)
        for (const auto& text : operationsForModeIndex (mode))
            EXPECT_EQ (modeIndexForOperationText (text), mode) << text;
    EXPECT_EQ (operationsForModeIndex (7), juce::StringArray { utf8 ("从零生成") });
    EXPECT_EQ (modeRailText (9), utf8 ("01 创作"));
}

TEST (EditorText, LeadingIntegerOfABarsText)
{
    const std::pair<const char*, int> table[] = {
        { "4", 4 }, { "  16 bars", 16 }, { "+3", 3 }, { "-2", -2 }, { "", 0 }, { "x8", 0 }, { "8x", 8 },
        { "99999999999999999999", 2147483647 }, { "-99999999999999999999", -2147483647 - 1 },
    };
    for (const auto& [text, value] : table)
        EXPECT_EQ (leadingInteger (text), value) << text;
}

TEST (EditorText, CustomScaleText)
{
    EXPECT_TRUE (isCustomScaleText (" Custom "));
    EXPECT_TRUE (isCustomScaleText (utf8 ("自定义")));
    EXPECT_FALSE (isCustomScaleText (utf8 ("小调")));
    EXPECT_FALSE (isCustomScaleText ("customs"));
}

TEST (EditorText, OnlyPlainWebAddressesReachTheBrowser)
{
    EXPECT_TRUE (isSafeBrowserUrl ("https://tavorecords.com/feedback/tavo-melody"));
    EXPECT_TRUE (isSafeBrowserUrl ("https://accounts.example.com/login?next=%2Fdevice&code=AB-12"));
    const char* refused[] = {
        "file:///etc/passwd", "javascript:alert(1)", "https://", "https:///path", "https://x.com/\"; rm -rf ~; \"",
        "https://x.com/$(touch /tmp/owned)", "https://x.com/`id`", "https://x.com/a b", "https://x.com/a\\b",
        "ftp://x.com/", "",
    };
    for (const auto* url : refused)
        EXPECT_FALSE (isSafeBrowserUrl (url)) << url;
}

TEST (EditorText, LogoTintKeepsTheMarkOfEitherKindOfImage)
{
    const auto ink = TavoColors::screenInk;

    // Light mark on transparency: the light pixels become ink.
    juce::Image light (juce::Image::ARGB, 16, 16, true);
    light.setPixelAt (3, 3, juce::Colours::white);
    light.setPixelAt (4, 4, juce::Colours::black);
    const auto tintedLight = tintLogoImage (light, ink);
    EXPECT_EQ (tintedLight.getPixelAt (3, 3), ink);
    EXPECT_EQ (tintedLight.getPixelAt (4, 4).getAlpha(), 0);
    EXPECT_EQ (tintedLight.getPixelAt (0, 0).getAlpha(), 0);

    // Opaque dark mark on a light ground: the dark pixels become ink.
    juce::Image opaque (juce::Image::RGB, 16, 16, true);
    opaque.clear (opaque.getBounds(), juce::Colours::white);
    opaque.setPixelAt (5, 6, juce::Colours::black);
    const auto tintedOpaque = tintLogoImage (opaque, ink);
    EXPECT_EQ (tintedOpaque.getPixelAt (5, 6), ink);
    EXPECT_EQ (tintedOpaque.getPixelAt (1, 1).getAlpha(), 0);

    EXPECT_FALSE (tintLogoImage ({}, ink).isValid());
}

TEST (TavoLookAndFeelRules, ButtonClassesComeFromComponentNames)
{
    using C = TavoLookAndFeel::ButtonClass;
    const std::pair<const char*, C> table[] = {
        { "PianoKey1Black", C::blackKey }, { "PianoKey0White", C::whiteKey }, { "PianoKeyAnything", C::whiteKey },
        { "ModeButton3", C::mode }, { "ModeButtonX", C::mode }, { "GenerateButton", C::generate },
        { "ImportMidiButton", C::import }, { "ExportButton", C::exportClip }, { "PrivacyButton", C::header },
        { "FeedbackButton", C::header }, { "OnboardingButton", C::header }, { "SeedButton", C::other },
        { "AccountButton", C::other }, { "OnboardingPrimaryButton", C::other }, { "generatebutton", C::other },
    };
    for (const auto& [name, expected] : table)
        EXPECT_EQ (TavoLookAndFeel::classify (name), expected) << name;
}

TEST (TavoLookAndFeelRules, ButtonFontHeightsStayInTheirRanges)
{
    using C = TavoLookAndFeel::ButtonClass;
    EXPECT_FLOAT_EQ (TavoLookAndFeel::textButtonFontHeight (C::generate, 30), 13.0f);
    EXPECT_FLOAT_EQ (TavoLookAndFeel::textButtonFontHeight (C::generate, 38), 13.0f);
    EXPECT_FLOAT_EQ (TavoLookAndFeel::textButtonFontHeight (C::generate, 50), 14.5f);
    EXPECT_NEAR (TavoLookAndFeel::textButtonFontHeight (C::exportClip, 38), 11.78f, 1e-4);
    EXPECT_FLOAT_EQ (TavoLookAndFeel::textButtonFontHeight (C::other, 38), 12.5f);
    EXPECT_FLOAT_EQ (TavoLookAndFeel::textButtonFontHeight (C::other, 20), 10.5f);
    EXPECT_FLOAT_EQ (TavoLookAndFeel::textButtonFontHeight (C::blackKey, 90), 9.5f);
}

TEST (TavoLookAndFeelRules, BrighteningAndDarkening)
{
    const auto bright = TavoLookAndFeel::brightened (juce::Colour (0xFF1C1B14), 0.4f);
    EXPECT_EQ (bright.getRed(), (int) (255 - (255 - 0x1C) / 1.4f));
    EXPECT_EQ (bright.getAlpha(), 0xFF);
    const auto dark = TavoLookAndFeel::darkened (juce::Colour (0x803D4A78), 0.12f);
    EXPECT_EQ (dark.getBlue(), (int) (0x78 / 1.12f));
    EXPECT_EQ (dark.getAlpha(), 0x80);
}
} // namespace

#include "editor/OnboardingBrowser.h"

namespace
{
TEST (OnboardingPageActions, ActionUrlsGoToTheCallbackAndNeverLoad)
{
    juce::StringArray actions;
    OnboardingBrowser browser ([&actions] (const juce::String& url) { actions.add (url); });
    EXPECT_FALSE (browser.pageAboutToLoad ("TAVOMELODY://start"));
    EXPECT_FALSE (browser.pageAboutToLoad ("tavomelody://dismiss/import"));
    EXPECT_TRUE (browser.pageAboutToLoad ("file:///tmp/TavoMelodyOnboarding.html"));
    EXPECT_EQ (actions, (juce::StringArray { "TAVOMELODY://start", "tavomelody://dismiss/import" }));

    OnboardingBrowser withoutCallback ({});
    EXPECT_FALSE (withoutCallback.pageAboutToLoad ("tavomelody://start"));
}
} // namespace
