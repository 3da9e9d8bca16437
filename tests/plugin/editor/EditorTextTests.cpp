// Logo tinting and the look and feel's button classes and fonts.
#include "editor/TavoColors.h"
#include "editor/TavoLookAndFeel.h"
#include "editor/detail/LogoTint.h"

#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

namespace
{
using namespace tavo::melody::detail;
using tavo::melody::utf8;

TEST (EditorText, LogoTintKeepsTheMarkOfEitherKindOfImage)
{
    const auto ink = TavoColors::screenInk;

    // Light mark on transparency: the light pixels become ink.
    juce::Image light (juce::Image::ARGB, 16, 16, true);
    // The white pixel at (3, 3) is the mark; the opaque black pixel at (4, 4) and the untouched
    // cleared pixels are both expected to come out fully transparent.
    light.setPixelAt (3, 3, juce::Colours::white);
    light.setPixelAt (4, 4, juce::Colours::black);
    const auto tintedLight = tintLogoImage (light, ink);
    EXPECT_EQ (tintedLight.getPixelAt (3, 3), ink);
    EXPECT_EQ (tintedLight.getPixelAt (4, 4).getAlpha(), 0);
    EXPECT_EQ (tintedLight.getPixelAt (0, 0).getAlpha(), 0);

    // Opaque dark mark on a light ground: the dark pixels become ink.
    juce::Image opaque (juce::Image::RGB, 16, 16, true);
    // An RGB image has no alpha, so here the dark pixel is the mark. The white ground is expected
    // to turn transparent, as checked at (1, 1).
    opaque.clear (opaque.getBounds(), juce::Colours::white);
    opaque.setPixelAt (5, 6, juce::Colours::black);
    const auto tintedOpaque = tintLogoImage (opaque, ink);
    EXPECT_EQ (tintedOpaque.getPixelAt (5, 6), ink);
    EXPECT_EQ (tintedOpaque.getPixelAt (1, 1).getAlpha(), 0);

    // An invalid input image yields an invalid result rather than an empty one.
    EXPECT_FALSE (tintLogoImage ({}, ink).isValid());
}

TEST (TavoLookAndFeelRules, ButtonClassesComeFromComponentNames)
{
    using C = TavoLookAndFeel::ButtonClass;
    // Matching is case-sensitive: "generatebutton" falls to other. Any "PianoKey" name is a white
    // key unless it carries "Black", and any "ModeButton" suffix counts as mode.
    // "OnboardingPrimaryButton" stays other although "OnboardingButton" is a header.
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
    // The generate height stays at 13 for heights 30 and 38, and only rises at 50. The other class
    // instead shrinks from 12.5 to 10.5 as the height drops from 38 to 20.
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
    // Worked: red 0x1C = 28, so 255 − 227 / 1.4 = 92.86, which truncates to 92. The alpha of the
    // input is kept.
    const auto bright = TavoLookAndFeel::brightened (juce::Colour (0xFF1C1B14), 0.4f);
    EXPECT_EQ (bright.getRed(), (int) (255 - (255 - 0x1C) / 1.4f));
    EXPECT_EQ (bright.getAlpha(), 0xFF);
    // Worked: blue 0x78 = 120, and 120 / 1.12 = 107.14, which truncates to 107. The half alpha
    // 0x80 passes through unchanged.
    const auto dark = TavoLookAndFeel::darkened (juce::Colour (0x803D4A78), 0.12f);
    EXPECT_EQ (dark.getBlue(), (int) (0x78 / 1.12f));
    EXPECT_EQ (dark.getAlpha(), 0x80);
}
} // namespace

#include "editor/OnboardingBrowser.h"

namespace
{
// Action URLs are refused for loading and handed to the callback in order, with their case kept.
// The scheme match ignores case. A file URL is allowed and never recorded.
TEST (OnboardingPageActions, ActionUrlsGoToTheCallbackAndNeverLoad)
{
    juce::StringArray actions;
    const std::function<void (const juce::String&)> record = [&actions] (const juce::String& url) { actions.add (url); };
    using tavo::melody::detail::allowOnboardingNavigation;
    EXPECT_FALSE (allowOnboardingNavigation ("TAVOMELODY://start", record));
    EXPECT_FALSE (allowOnboardingNavigation ("tavomelody://dismiss/import", record));
    EXPECT_TRUE (allowOnboardingNavigation ("file:///tmp/TavoMelodyOnboarding.html", record));
    EXPECT_EQ (actions, (juce::StringArray { "TAVOMELODY://start", "tavomelody://dismiss/import" }));

    // Without a callback an action URL is still refused.
    EXPECT_FALSE (allowOnboardingNavigation ("tavomelody://start", {}));
}
} // namespace
