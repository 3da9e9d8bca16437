// Candidate titles as the workbench shows them: any character in the strip,
// the candidate selector and its menu (drawn from a face that has it, not the
// pixel face's box), written to PNG files in the build folder; and untitled
// candidates, which the selector lists under a stand-in title.
#include "EditorAccess.h"

#include "workbench/CandidateSummaries.h"
#include "editor/TavoColors.h"
#include "editor/TavoLookAndFeel.h"
#include "editor/detail/EditorLayout.h"

#include "melody/common/Utf8.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using tavo::melody::utf8;
using namespace tavo::melody::test;

// Builds a font from the embedded pixel face only, with no fallback face, so any character the
// face lacks is drawn as its .notdef box. The typeface is static, so it is created on the first
// call and shared by every later call.
juce::Font pixelFaceAlone (float height)
{
    static const auto face = juce::Typeface::createSystemTypefaceFor (BinaryData::TavoPixelUi_otf,
                                                                      (size_t) BinaryData::TavoPixelUi_otfSize);
    return juce::Font (face).withHeight (height);
}

// The workbench's look with the pixel face alone (as before the fallback):
// every character it lacks is its .notdef box.
struct PixelFaceAloneLookAndFeel : TavoLookAndFeel
{
    // Only the two fonts are overridden; colours and drawing come from TavoLookAndFeel. Any pixel
    // difference from workbenchLook is therefore down to the face alone.
    juce::Font getComboBoxFont (juce::ComboBox&) override { return pixelFaceAlone (12.4f); }
    juce::Font getPopupMenuFont() override { return pixelFaceAlone (12.8f); }
};

// Makes one candidate with id "take-N" and a single note of pitch 60 + N lasting 480 ticks. For
// example, number 2 gives id "take-2" with pitch 62, so each candidate's clip differs.
tavo::melody::MidiCandidate candidateTitled (const juce::String& title, int number)
{
    tavo::melody::MidiCandidate c;
    c.id = "take-" + juce::String (number);
    c.title = title;
    c.role = "melody";
    c.midi = clipOf ({ { 0, { 0x90, (std::uint8_t) (60 + number), 90 } }, { 480, { 0x80, (std::uint8_t) (60 + number), 0 } } });
    return c;
}

// The tests expect every character of these four titles except the spaces to fall outside the
// pixel face. asciiTitle is expected to be covered whole.
const juce::StringArray foreignTitles { utf8 ("Café Noir"), utf8 ("龍の舞"), utf8 ("한밤"), utf8 ("♪ ★ ✓") };
const juce::String asciiTitle { "Take 2" };

class CandidateTitleTest : public ::testing::Test
{
protected:
    // The processor is a fixture member, so it outlives the editors each test holds in its own
    // unique_ptr.
    TavoMelodyAudioProcessor processor;
    TavoLookAndFeel workbenchLook;
    PixelFaceAloneLookAndFeel pixelAloneLook;

    // Both looks get the same workbench colours, so the comparisons below differ only in font.
    void SetUp() override
    {
        ASSERT_TRUE (hasXDisplay()) << "needs an X display (the test command starts Xvfb)";
        workbenchLook.applyWorkbenchColours();
        pixelAloneLook.applyWorkbenchColours();
    }

    // Stores the candidates and selection before the editor is built, so the editor reads them at
    // start-up. onboardingSkipped makes it open on the workbench instead of the guide. The current
    // revision is passed so the store is not refused as stale.
    std::unique_ptr<TavoMelodyAudioProcessorEditor> openWith (const juce::StringArray& titles, int selected)
    {
        TavoMelodyUiState state;
        state.onboardingSkipped = true;
        std::vector<tavo::melody::MidiCandidate> candidates;
        for (int i = 0; i < titles.size(); ++i)
            candidates.push_back (candidateTitled (titles[i], i));
        processor.setSessionIfRestoreRevisionMatches (state, { candidates, selected }, sessionOf (processor).revision);
        auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
        editor->setTopLeftPosition (0, 0);
        showInWindow (*editor);
        EXPECT_TRUE (Access::waitForFirstSessionCheck (*editor));
        return editor;
    }

    static juce::Image snapshot (juce::Component& c)
    {
        // Converted to ARGB so it compares format for format with the ARGB images drawn by
        // selectorAlone and menuItemAlone.
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f).convertedToFormat (juce::Image::ARGB);
    }

    // The candidate selector drawn alone in `look`, as the editor shows it.
    static juce::Image selectorAlone (const juce::ComboBox& shown, juce::LookAndFeel& look)
    {
        // A fresh box with the same items, ids, selection, text colour and size as the shown
        // selector. Its image lines up pixel for pixel with the selector's area clipped from the
        // editor snapshot.
        juce::ComboBox box;
        box.setLookAndFeel (&look);
        box.setColour (juce::ComboBox::textColourId, TavoColors::ink);
        for (int i = 0; i < shown.getNumItems(); ++i)
            box.addItem (shown.getItemText (i), shown.getItemId (i));
        box.setSelectedId (shown.getSelectedId(), juce::dontSendNotification);
        box.setBounds (shown.getLocalBounds());
        juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
        juce::Graphics g (image);
        box.paintEntireComponent (g, false);
        // Detaches the look before the box goes out of scope.
        box.setLookAndFeel (nullptr);
        return image;
    }

    static juce::Image menuItemAlone (const juce::String& text, juce::LookAndFeel& look)
    {
        // One item, 220 × 30, on the chrome background.
        juce::Image image (juce::Image::ARGB, 220, 30, true);
        juce::Graphics g (image);
        g.fillAll (TavoColors::chrome);
        // The flags are: not a separator, active, not highlighted, not ticked, no submenu. There
        // is no shortcut text, icon or text colour, so only the title's glyphs vary between looks.
        look.drawPopupMenuItem (g, { 0, 0, 220, 30 }, false, true, false, false, false, text, {}, nullptr, nullptr);
        return image;
    }
};

TEST_F (CandidateTitleTest, AnyCharacterIsARealGlyphInTheStripTheSelectorAndItsMenu)
{
    // The strip: one candidate, its title drawn by the editor.
    {
        // A single candidate, so the strip shows its title.
        auto editor = openWith ({ foreignTitles[0] + " " + foreignTitles[3] }, 0);
        const auto shot = snapshot (*editor);
        savePng (shot, "editor-candidate-title-strip.png");
        const auto strip = tavo::melody::detail::layoutEditor (editor->getLocalBounds()).candidateStrip;
        // The title's area is the strip inset 10 px left and right and 4 px top and bottom. A 400
        // × 30 strip at (0, 100) gives (10, 104, 380, 22).
        const juce::Rectangle<int> text { strip.getX() + 10, strip.getY() + 4, strip.getWidth() - 20, strip.getHeight() - 8 };
        const auto drawn = [&] (const juce::Font& font)
        {
            auto image = shot.createCopy();
            juce::Graphics g (image);
            g.setColour (TavoColors::paperDeep);
            // Repaints only the title's part of a copy, leaving the right 40 px with the count.
            // Zero differing pixels then means the strip drew the title exactly as uiFont does.
            g.fillRect (text.withWidth (text.getWidth() - 40));   // the title's part, not "1 / 1"
            g.setColour (TavoColors::ink);
            g.setFont (font);
            g.drawFittedText (foreignTitles[0] + " " + foreignTitles[3], text, juce::Justification::centredLeft, 1);
            return image;
        };
        EXPECT_EQ (differingPixels (drawn (uiFont (11.5f, 1)), shot), 0) << "the strip is drawn in uiFont";
        // More than 20 differing pixels is taken as the pixel face drawing boxes in place of the
        // missing characters.
        EXPECT_GT (differingPixels (drawn (pixelFaceAlone (11.5f)), shot), 20) << "the pixel face alone would draw boxes";
    }

    // The selector and its open menu: four foreign titles and one the pixel
    // face covers whole.
    auto titles = foreignTitles;
    titles.add (asciiTitle);
    auto editor = openWith (titles, 1);
    auto& selector = Access::selector (*editor, "candidate");
    ASSERT_TRUE (selector.isVisible());
    ASSERT_EQ (selector.getNumItems(), 5);
    // Selected index 1 shows the second title.
    EXPECT_EQ (selector.getText(), foreignTitles[1]);

    const auto beforeMenu = snapshot (*editor).getClippedImage (selector.getBounds());
    // The live selector matches the workbench look exactly and differs from the pixel-face-alone
    // look.
    EXPECT_EQ (differingPixels (selectorAlone (selector, workbenchLook), beforeMenu), 0);
    EXPECT_GT (differingPixels (selectorAlone (selector, pixelAloneLook), beforeMenu), 20);

    for (const auto& title : titles)
    {
        SCOPED_TRACE (title);
        // Each title is drawn as a menu item in both looks. Only titles with characters outside
        // the pixel face should change.
        const int changed = differingPixels (menuItemAlone (title, workbenchLook), menuItemAlone (title, pixelAloneLook));
        if (title == asciiTitle)
            EXPECT_EQ (changed, 0) << "text the pixel face covers stays as it was";
        else
            EXPECT_GT (changed, 20);
    }

    // The workbench with the menu where it opened, in one picture. Other
    // tests' windows on the shared X server may take the focus and close the
    // menu: it is then opened again.
    auto shot = snapshot (*editor);
    juce::Image menuShot;
    juce::Point<int> menuAt;
    // Up to five tries; a try counts only if a menu snapshot was taken.
    for (int attempt = 0; attempt < 5 && ! menuShot.isValid(); ++attempt)
    {
        selector.showPopup();
        juce::Component::SafePointer<juce::Component> menu;
        pumpMessagesUntil ([&]
        {
            // The menu is taken to be any showing desktop window other than the editor or a
            // tooltip. Only one taller than 100 px counts as opened.
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i); c != editor.get() && c->isShowing()
                                                                              && dynamic_cast<juce::TooltipWindow*> (c) == nullptr)
                    menu = c;
            return menu != nullptr && menu->getHeight() > 100;
        });
        // No menu, or one closed or too short: open it again.
        if (menu == nullptr || menu->getHeight() <= 100)
            continue;
        menuShot = snapshot (*menu);
        // The offset is relative to the editor's screen position, so drawing the menu into the
        // editor snapshot puts it where it opened.
        menuAt = menu->getScreenPosition() - editor->getScreenPosition();
    }
    ASSERT_TRUE (menuShot.isValid()) << "the menu did not open";
    {
        juce::Graphics g (shot);
        g.drawImageAt (menuShot, menuAt.x, menuAt.y);
    }
    savePng (shot, "editor-candidate-titles.png");
    // Closes the menu and handles its messages before the editor and processor are destroyed.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpPendingMessages();
}

TEST_F (CandidateTitleTest, AnUntitledCandidateIsListedUnderAStandInAndCanBeChosenAgain)
{
    // The first candidate has an empty title.
    auto editor = openWith ({ "", "Take B" }, 0);
    auto& selector = Access::selector (*editor, "candidate");
    ASSERT_EQ (selector.getNumItems(), 2);
    // The listed title is numbered from the position: index 0 gives "AI Candidate 1".
    EXPECT_EQ (selector.getItemText (0), "AI Candidate 1");
    EXPECT_EQ (selector.getItemText (1), "Take B");
    EXPECT_EQ (selector.getText(), "AI Candidate 1") << "not the empty selector's text";

    // Alternates between both candidates twice. Item ids are index + 1, and each pick must reach
    // both the editor and the processor's stored session.
    for (const int index : { 1, 0, 1, 0 })
    {
        // A synchronous notification, so the change is handled before the checks below.
        selector.setSelectedId (index + 1, juce::sendNotificationSync);
        EXPECT_EQ (Access::candidates (*editor).selectedIndex, index);
        EXPECT_EQ (sessionOf (processor).candidates.selectedIndex, index);
        EXPECT_TRUE (Access::status (*editor).startsWith (utf8 ("已选择："))) << Access::status (*editor);
    }
    // The stored title is still empty; only the listed text is numbered.
    EXPECT_EQ (Access::candidates (*editor).candidates[0].title, "") << "the stand-in is only shown";

    // The strip shows the same stand-in for a lone untitled candidate.
    EXPECT_EQ (tavo::melody::candidateDisplayTitle (Access::candidates (*editor).candidates[0], 0), "AI Candidate 1");
    // A non-empty title is returned as it is.
    EXPECT_EQ (tavo::melody::candidateDisplayTitle (Access::candidates (*editor).candidates[1], 1), "Take B");
}
} // namespace
