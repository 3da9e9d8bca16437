// The look and feel's button and combo box faces, painted alone.
#include "EditorTestSupport.h"

#include "editor/TavoColors.h"
#include "editor/TavoLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// The painted background, and the button's off text colour as resolved with the look and feel
// attached.
struct Painted
{
    juce::Image image;
    juce::Colour textOff;
};

// The name is both the button's text and its component name. The cases below expect face colours
// to follow that name and the button's state.
Painted paintButton (TavoLookAndFeel& lookAndFeel, const char* name, bool enabled, bool toggled, bool highlighted, bool pressed)
{
    juce::TextButton button (name);
    button.setName (name);
    button.setLookAndFeel (&lookAndFeel);
    button.setSize (150, 38);
    button.setEnabled (enabled);
    button.setToggleState (toggled, juce::dontSendNotification);
    juce::Image image (juce::Image::RGB, 150, 38, true);
    {
        juce::Graphics g (image);
        // Magenta goes down first, so any pixel the background leaves unpainted shows up in the
        // comparisons.
        g.fillAll (juce::Colours::magenta);
        lookAndFeel.drawButtonBackground (g, button, button.findColour (toggled ? juce::TextButton::buttonOnColourId
                                                                                : juce::TextButton::buttonColourId),
                                          highlighted, pressed);
    }
    // Read while the look and feel is still attached, since findColour resolves colours through
    // it.
    const auto textOff = button.findColour (juce::TextButton::textColourOffId);
    // Detached before the button is destroyed, so the button never refers to the look and feel
    // after this call.
    button.setLookAndFeel (nullptr);
    return { image, textOff };
}

TEST (TavoLookAndFeelPaint, ButtonFacesFollowTheirClass)
{
    TavoLookAndFeel lookAndFeel;
    // The expected colours below assume the workbench palette.
    lookAndFeel.applyWorkbenchColours();

    struct Case
    {
        const char* name;
        bool enabled, toggled, highlighted, pressed;
        juce::Point<int> at;
        juce::Colour fill, textOff;
    };
    // Each row names a button, its state, a pixel inside the face, and the expected fill and text
    // colour. Disabled faces show chrome with faint ink, and the other rows each have their own
    // colours.
    const Case cases[] = {
        { "GenerateButton", false, false, true, false, { 20, 19 }, TavoColors::chrome, TavoColors::inkFaint },
        { "GenerateButton", true, false, true, false, { 20, 19 }, TavoColors::brass, TavoColors::chrome },
        { "ImportMidiButton", true, false, true, false, { 20, 19 }, TavoColors::indigo, TavoColors::chrome },
        { "ImportMidiButton", true, false, false, false, { 20, 19 }, TavoColors::chrome, TavoColors::indigo },
        { "ExportButton", true, false, true, false, { 20, 19 }, TavoColors::ink, TavoColors::chrome },
        { "ExportButton", false, false, true, false, { 20, 19 }, TavoColors::chrome, TavoColors::inkFaint },
        { "PrivacyButton", true, true, false, false, { 10, 10 }, TavoColors::pine, TavoColors::chrome },
        { "FeedbackButton", true, false, true, false, { 10, 10 }, TavoColors::plate, TavoColors::ink },
        { "PianoKey0White", true, true, false, false, { 20, 19 }, TavoColors::indigo, TavoColors::chrome },
        { "PianoKey1Black", true, false, false, false, { 20, 19 }, TavoColors::keyboardBlack, TavoColors::screenInk },
        { "PianoKey4White", true, false, false, false, { 20, 19 }, TavoColors::keyboardWhite, TavoColors::ink },
        { "ModeButton2", true, true, false, false, { 20, 19 }, TavoColors::indigo, TavoColors::chrome },
        { "ModeButton2", true, false, false, true, { 20, 19 }, TavoColors::paperDeep, TavoColors::inkSoft },
    };
    for (const auto& c : cases)
    {
        const auto painted = paintButton (lookAndFeel, c.name, c.enabled, c.toggled, c.highlighted, c.pressed);
        EXPECT_EQ (painted.image.getPixelAt (c.at.x, c.at.y).getARGB(), c.fill.getARGB()) << c.name;
        EXPECT_EQ (painted.textOff.getARGB(), c.textOff.getARGB()) << c.name;
    }
}

// Pressing moves the face two pixels down and right. The outline at (3, 3) moves to (5, 5), and
// (20, 20) lies inside the chrome face.
TEST (TavoLookAndFeelPaint, PressedButtonSitsWhereItsShadowWas)
{
    TavoLookAndFeel lookAndFeel;
    lookAndFeel.applyWorkbenchColours();
    const auto up = paintButton (lookAndFeel, "SeedButton", true, false, false, false).image;
    const auto down = paintButton (lookAndFeel, "SeedButton", true, false, false, true).image;
    // Up: the face's outline starts at (3, 3); pressed, at (5, 5).
    EXPECT_EQ (up.getPixelAt (3, 3).getARGB(), TavoColors::line.getARGB());
    EXPECT_NE (down.getPixelAt (3, 3).getARGB(), TavoColors::line.getARGB());
    EXPECT_EQ (down.getPixelAt (5, 5).getARGB(), TavoColors::line.getARGB());
    EXPECT_EQ (down.getPixelAt (20, 20).getARGB(), TavoColors::chrome.getARGB());
}
} // namespace
