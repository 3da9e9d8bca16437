// Renders the workbench and the first-run guide to PNG files in the build
// folder and checks them at fixed points: palette colours where the layout
// puts them, and real glyphs (not the boxes JUCE draws for missing ones) in the
// status line and a Chinese caption.
#include "EditorAccess.h"

#include "editor/TavoColors.h"
#include "editor/TavoLookAndFeel.h"

#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using tavo::melody::utf8;
using namespace tavo::melody::test;

// Every character but blanks replaced by one the fonts lack: how the text
// would look if its glyphs were missing.
juce::String asMissingGlyphs (const juce::String& text)
{
    // Walks the text one code point at a time and swaps every non-blank for U+E000, a private-use
    // code point, so the result is drawn as missing-glyph boxes. Blanks are kept so each box run
    // lines up with a word of the real text. For example, "ab c" becomes two boxes, a blank, then
    // one box.
    juce::String boxes;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        boxes << (*p == ' ' ? juce::String (" ") : juce::String::charToString (0xE000));
    return boxes;
}

// A label like the editor's status line, painted alone over the status bar
// (chrome with the bar's top line).
juce::Image statusLineAlone (const juce::Label& original, const juce::String& text, TavoLookAndFeel& lookAndFeel)
{
    // Only the font, justification, text colour and size are copied from the editor's label. The
    // copy therefore shows what this look-and-feel draws for the given text, independent of any
    // other state the editor keeps.
    juce::Label label;
    label.setLookAndFeel (&lookAndFeel);
    label.setFont (original.getFont());
    label.setJustificationType (original.getJustificationType());
    label.setColour (juce::Label::textColourId, original.findColour (juce::Label::textColourId));
    label.setText (text, juce::dontSendNotification);
    label.setSize (original.getWidth(), original.getHeight());
    // The background and its one-pixel top row repeat the status bar behind the real label.
    // Without them, pixels near the label's top edge would differ from the screenshot crop even
    // when the glyphs match.
    juce::Image image (juce::Image::RGB, label.getWidth(), label.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (TavoColors::chrome);
    g.setColour (TavoColors::line);
    g.fillRect (0, 0, image.getWidth(), 1);
    // Paints the detached label straight into the image, with no window or peer involved.
    label.paintEntireComponent (g, false);
    // Detaches the look-and-feel before the label is destroyed on return, because the
    // look-and-feel outlives this local label.
    label.setLookAndFeel (nullptr);
    return image;
}

// Uses a fixed 14-pixel height, the inkSoft colour and the uiFont face. The crop taken from the
// screenshot must use the same height, or the pixel counts compared below are of different areas.
juce::Image captionAlone (const juce::String& text, int width)
{
    juce::Image image (juce::Image::RGB, width, 14, true);
    juce::Graphics g (image);
    g.fillAll (TavoColors::chrome);
    g.setColour (TavoColors::inkSoft);
    g.setFont (uiFont (11.2f, 1));
    g.drawText (text, juce::Rectangle<int> { 0, 0, width, 14 }, juce::Justification::centredLeft, false);
    return image;
}

// Compares the full ARGB value, so only an exact colour passes. The callers pick points inside
// flat areas, away from antialiased edges.
void expectColourAt (const juce::Image& image, int x, int y, juce::Colour expected, const char* what)
{
    EXPECT_EQ (image.getPixelAt (x, y).getARGB(), expected.getARGB()) << what << " at " << x << "," << y;
}

// Each test gets a fresh processor and look-and-feel. The look-and-feel is only used by the
// stand-alone painting helpers, so its colours must be set before they run.
class EditorScreenshotTest : public ::testing::Test
{
protected:
    TavoMelodyAudioProcessor processor;
    TavoLookAndFeel lookAndFeel;

    void SetUp() override
    {
        // An ASSERT inside SetUp ends the test before the body runs, so no editor is created
        // without a display.
        ASSERT_TRUE (hasXDisplay()) << "needs an X display (the test command starts Xvfb)";
        lookAndFeel.applyWorkbenchColours();
    }
};

TEST_F (EditorScreenshotTest, WorkbenchShowsThePaletteAndRealGlyphs)
{
    TavoMelodyUiState state;
    state.onboardingSkipped = true;
    std::vector<ClipEvent> events;
    // Builds 32 notes, 480 ticks apart and each 360 ticks long. Pitches follow 48 + (i*7)%24,
    // which stays within 48..71; for example, i=4 gives 48+4=52. Velocity rises by 2 per note,
    // from 60 to 122, which stays below 127.
    for (int i = 0; i < 32; ++i)
    {
        const std::uint8_t pitch = (std::uint8_t) (48 + (i * 7) % 24);
        events.push_back ({ i * 480, { 0x90, pitch, (std::uint8_t) (60 + i * 2) } });
        events.push_back ({ i * 480 + 360, { 0x80, pitch, 0 } });
    }
    tavo::melody::MidiCandidate candidate;
    candidate.id = "night-1";
    candidate.title = utf8 ("夜色贝斯 A");
    candidate.role = "bass";
    candidate.midi = clipOf (events);
    candidate.generation.source = "tavo-ai-gateway";
    candidate.generation.modelTier = "Lumo";
    candidate.generation.elapsedMs = 5120;
    candidate.generation.totalTokens = 2048;
    // Passing the processor's current revision makes the revision check pass, so the candidate is
    // stored with index 0 selected.
    processor.setSessionIfRestoreRevisionMatches (state, { { candidate }, 0 }, sessionOf (processor).revision);

    auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
    showInWindow (*editor);
    // Waits for the first session check before the snapshot. Until then the status line still
    // shows its checking text, not the text compared below.
    EXPECT_TRUE (Access::waitForFirstSessionCheck (*editor));
    // The snapshot is converted to RGB so every pixel read is opaque and can be matched against
    // the palette with getARGB.
    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f)
                          .convertedToFormat (juce::Image::RGB);
    savePng (shot, "editor-workbench.png");
    // Every fixed coordinate below assumes a 1180×672 editor. These ASSERTs stop the test before
    // pixels are read from an image of another size.
    ASSERT_EQ (shot.getWidth(), 1180);
    ASSERT_EQ (shot.getHeight(), 672);

    expectColourAt (shot, 2, 2, TavoColors::ink, "brand block");
    expectColourAt (shot, 500, 2, TavoColors::chrome, "header");
    expectColourAt (shot, 300, 37, TavoColors::chrome, "toolbar");
    expectColourAt (shot, 3, 120, TavoColors::paper, "paper between rail and panels");
    expectColourAt (shot, 3, 100, TavoColors::indigo, "active mode button");
    expectColourAt (shot, 300, 100, TavoColors::chrome, "inactive mode button");
    expectColourAt (shot, 9, 300, TavoColors::pine, "context panel accent");
    expectColourAt (shot, 241, 300, TavoColors::indigo, "stage panel accent");
    expectColourAt (shot, 867, 300, TavoColors::brass, "intent panel accent");
    expectColourAt (shot, 253, 213, TavoColors::screen, "MIDI stage");
    expectColourAt (shot, 2, 660, TavoColors::rust, "status accent without a session");
    expectColourAt (shot, 15, 300, TavoColors::screen, "pitch-class backdrop");

    // Notes of the preview are drawn in the stage.
    int accentPixels = 0;
    // Counts bluish pixels in the stage (blue above 0xC0 and red below 0xA0) as a sign that note
    // bars were drawn. More than 500 are needed, so a few stray pixels do not pass.
    const auto stage = Access::stageArea (*editor);
    for (int y = stage.getY(); y < stage.getBottom(); ++y)
        for (int x = stage.getX(); x < stage.getRight(); ++x)
            if (shot.getPixelAt (x, y).getBlue() > 0xC0 && shot.getPixelAt (x, y).getRed() < 0xA0)
                ++accentPixels;
    EXPECT_GT (accentPixels, 500);

    // The status line: the screenshot matches the text drawn alone and not the
    // same text drawn with missing glyphs.
    const auto& status = Access::statusLabel (*editor);
    const auto statusText = status.getText();
    // containsAnyOf passes when any one of the characters is present. This guards that the status
    // text really has CJK glyphs to test.
    ASSERT_TRUE (statusText.containsAnyOf (utf8 ("云端")));
    const auto statusCrop = shot.getClippedImage (status.getBounds());
    const auto real = statusLineAlone (status, statusText, lookAndFeel);
    const auto boxes = statusLineAlone (status, asMissingGlyphs (statusText), lookAndFeel);
    // First checks that real text and boxes differ clearly. Without this, the two crop comparisons
    // that follow could pass even when boxes are drawn.
    EXPECT_GT (differingPixels (real, boxes), 200);
    EXPECT_LT (differingPixels (statusCrop, real), 20);
    EXPECT_GT (differingPixels (statusCrop, boxes), 200);

    // The caption "操作" above the operation selector, drawn with the pixel face.
    const auto operation = Access::selector (*editor, "operation").getBounds();
    // The caption sits 16 pixels above the selector and is 14 pixels high, the same height
    // captionAlone draws.
    const juce::Rectangle<int> captionArea { operation.getX(), operation.getY() - 16, operation.getWidth(), 14 };
    const auto captionCrop = shot.getClippedImage (captionArea);
    const auto caption = captionAlone (utf8 ("操作"), captionArea.getWidth());
    const auto captionBoxes = captionAlone (asMissingGlyphs (utf8 ("操作")), captionArea.getWidth());
    // The two-character caption gives far fewer pixels than the status line, so its thresholds are
    // 20 and 5 rather than 200 and 20.
    EXPECT_GT (differingPixels (caption, captionBoxes), 20);
    EXPECT_LT (differingPixels (captionCrop, caption), 5);
    EXPECT_GT (differingPixels (captionCrop, captionBoxes), 20);
}

TEST_F (EditorScreenshotTest, FirstRunGuideCoversTheWorkbench)
{
    auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
    TavoMelodyAudioProcessorEditorTestAccess::dropOnboardingBrowser (*editor);   // the card stands in for the page
    showInWindow (*editor);
    EXPECT_TRUE (Access::waitForFirstSessionCheck (*editor));
    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f)
                          .convertedToFormat (juce::Image::RGB);
    savePng (shot, "editor-first-run.png");

    // This editor has no stored session, so the first-run guide covers the window. Its colours are
    // checked at their own fixed points.
    expectColourAt (shot, 5, 5, TavoColors::paper, "page margin");
    expectColourAt (shot, 18, 300, TavoColors::rust, "frame accent without a cloud engine");
    expectColourAt (shot, 20, 20, TavoColors::ink, "page brand block");
    expectColourAt (shot, 50, 160, TavoColors::chrome, "first step row");
    // The status line is hidden while the guide covers the workbench.
    EXPECT_FALSE (Access::statusLabel (*editor).isVisible());
}
TEST_F (EditorScreenshotTest, TrimModeShowsTheRequestCardAndTheCandidateSelector)
{
    TavoMelodyUiState state;
    state.onboardingSkipped = true;
    // Stores an operation text directly, so the editor opens in the mode that owns this operation
    // without any click.
    state.operation = utf8 ("清理重叠");
    tavo::melody::MidiCandidate first, second;
    first.id = "one";
    first.title = utf8 ("第一版");
    first.role = "melody";
    first.midi = clipOf ({ { 0, { 0x90, 67, 100 } }, { 960, { 0x80, 67, 0 } }, { 0, { 0xB0, 1, 40 } } });
    second.id = "two";
    second.title = utf8 ("第二版");
    // The second candidate has no MIDI; both titles fill the candidate selector.
    processor.setSessionIfRestoreRevisionMatches (state, { { first, second }, 0 }, sessionOf (processor).revision);

    auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
    showInWindow (*editor);
    EXPECT_TRUE (Access::waitForFirstSessionCheck (*editor));
    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f)
                          .convertedToFormat (juce::Image::RGB);
    savePng (shot, "editor-trim-mode.png");

    // Only operation and variation amount show: the request card has room.
    EXPECT_TRUE (Access::selector (*editor, "candidate").isVisible());
    // Exact bounds: any layout change to the trim-mode request card shows up here.
    EXPECT_EQ (Access::selector (*editor, "candidate").getBounds(), juce::Rectangle<int> (250, 170, 598, 34));
    expectColourAt (shot, 880, 270, TavoColors::plate, "request card header");
    expectColourAt (shot, 880, 400, TavoColors::paperDeep, "request card");
    // Three pixels into the mode button that starts at x=708, like the check at x=3 on the first
    // mode button.
    expectColourAt (shot, 708 + 3, 100, TavoColors::indigo, "mode 04 active");
}
} // namespace
