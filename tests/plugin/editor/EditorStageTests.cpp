// The MIDI stage under Xvfb: the empty stage, an imported clip and a generated
// candidate rendered to PNG files in the build folder and checked at fixed
// points. Expected positions are worked out here from the stage's geometry at
// the 1180 x 672 workbench: stage (250, 210, 598, 422), inner area
// (266, 226, 566, 390), roll below a 26-pixel summary and a 6-pixel gap
// (266, 258, 566, 358); a note at tick s of pitch p lies at
// x = 266 + s * 566 / T, its bottom at 616 - (p - lowest) * 358 / span.
#include "EditorAccess.h"

#include "editor/TavoColors.h"

#include "melody/common/Utf8.h"
#include "melody/midi/MidiFileIO.h"

#include <gtest/gtest.h>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using tavo::melody::utf8;
using namespace tavo::melody::test;

const juce::File screenshotFolder { TAVO_EDITOR_SCREENSHOT_DIR };

// `over` drawn over `under` with the alpha byte `alpha`.
juce::Colour blended (juce::Colour under, juce::Colour over, int alpha)
{
    const auto mix = [alpha] (int a, int b) { return (juce::uint8) ((b * alpha + a * (255 - alpha) + 127) / 255); };
    return juce::Colour (mix (under.getRed(), over.getRed()), mix (under.getGreen(), over.getGreen()),
                         mix (under.getBlue(), over.getBlue()));
}

int alphaFor (int velocity)
{
    return juce::roundToInt ((0.42 + 0.44 * velocity / 127.0) * 255.0);
}

::testing::AssertionResult colourNear (const juce::Image& image, int x, int y, juce::Colour expected)
{
    const auto actual = image.getPixelAt (x, y);
    const auto near = [] (int a, int b) { return std::abs (a - b) <= 3; };
    if (near (actual.getRed(), expected.getRed()) && near (actual.getGreen(), expected.getGreen())
        && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << actual.toDisplayString (false)
                                         << " instead of " << expected.toDisplayString (false);
}

class EditorStageTest : public ::testing::Test
{
protected:
    TavoMelodyAudioProcessor processor;
    const juce::File folder = uniqueTemporaryFolder ("tavo-editor-stage");

    void SetUp() override
    {
        ASSERT_TRUE (hasXDisplay()) << "needs an X display (the test command starts Xvfb)";
        ASSERT_TRUE (folder.isDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    std::unique_ptr<TavoMelodyAudioProcessorEditor> open (tavo::melody::MidiCandidateSession session)
    {
        TavoMelodyUiState state;
        state.onboardingSkipped = true;
        processor.setSessionIfRestoreRevisionMatches (state, std::move (session), sessionOf (processor).revision);
        auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
        showInWindow (*editor);
        EXPECT_TRUE (Access::waitForFirstSessionCheck (*editor));
        EXPECT_EQ (Access::stageArea (*editor), juce::Rectangle<int> (250, 210, 598, 422));
        return editor;
    }

    static juce::Image shoot (TavoMelodyAudioProcessorEditor& editor, const juce::String& name)
    {
        const auto shot = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f).convertedToFormat (juce::Image::RGB);
        const auto file = screenshotFolder.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (shot, out);
        return shot;
    }

    // Pixels of the stage's inner area in the screen ink's light tone (text).
    static int lightPixels (const juce::Image& shot, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (shot.getPixelAt (x, y).getBrightness() > 0.6f)
                    ++count;
        return count;
    }
};

TEST_F (EditorStageTest, EmptyStageShowsThePlaceholderBarsAndTheHint)
{
    auto editor = open ({ {}, 0 });
    const auto shot = shoot (*editor, "editor-stage-empty.png");

    // Backdrop E = (264, 226, 570, 390) covers the grid; bars at E.x + fx * E.w, E.y + fy * E.h, 6 high.
    EXPECT_TRUE (colourNear (shot, 330, 509, blended (TavoColors::screen, TavoColors::brass, 0x4c)));         // bar 1 (303.9, 506.8)
    EXPECT_TRUE (colourNear (shot, 385, 443, blended (TavoColors::screen, TavoColors::screenAccent, 0x4c)));  // bar 2 (366.6, 440.5)
    EXPECT_TRUE (colourNear (shot, 530, 381, blended (TavoColors::screen, TavoColors::brass, 0x4c)));         // bar 4 (503.4, 378.1)
    EXPECT_TRUE (colourNear (shot, 770, 399, blended (TavoColors::screen, TavoColors::screenAccent, 0x4c)));  // bar 8 (742.8, 397.6)
    EXPECT_TRUE (colourNear (shot, 330, 503, TavoColors::screen));   // above bar 1
    EXPECT_TRUE (colourNear (shot, 294, 300, TavoColors::screen));   // where a grid line would be
    EXPECT_TRUE (colourNear (shot, 255, 400, TavoColors::screen));   // stage margin

    // The hint, centred in (276, 238, 546, 366): light glyph pixels around the middle row.
    EXPECT_GT (lightPixels (shot, { 460, 410, 180, 22 }), 40);
    EXPECT_EQ (lightPixels (shot, { 276, 250, 546, 100 }), 0);
}

TEST_F (EditorStageTest, ImportedClipIsDrawnWhereItsTicksAndPitchesPutIt)
{
    auto editor = open ({ {}, 0 });
    auto& e = *editor;
    // Four notes of 960 ticks, velocity 100: C4 E4 G4 C5, ending at tick 3840.
    std::vector<ClipEvent> events;
    const int pitches[] = { 60, 64, 67, 72 };
    for (int i = 0; i < 4; ++i)
    {
        events.push_back ({ i * 960, { 0x90, (std::uint8_t) pitches[i], 100 } });
        events.push_back ({ i * 960 + 960, { 0x80, (std::uint8_t) pitches[i], 0 } });
    }
    const auto file = folder.getChildFile ("Arpeggio.mid");
    const auto bytes = tavo::melody::writeMidiClipData (clipOf (events));
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    e.beginImportMidiFile (file);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return Access::status (e).startsWith (utf8 ("已导入 MIDI：")); }));
    pumpPendingMessages();
    const auto shot = shoot (e, "editor-stage-imported.png");

    // T = 3840 (one division, no division lines), lowest 60, span 13.
    // x0 = 266, 407.5, 549, 690.5, each 141.5 wide; bottoms 616, 505.85, 423.23, 285.54.
    const auto note = blended (TavoColors::screen, TavoColors::screenAccent, alphaFor (100));
    EXPECT_TRUE (colourNear (shot, 340, 613, note));
    EXPECT_TRUE (colourNear (shot, 480, 502, note));
    EXPECT_TRUE (colourNear (shot, 620, 420, note));
    EXPECT_TRUE (colourNear (shot, 760, 283, note));
    // Beside and above them: the bare screen.
    EXPECT_TRUE (colourNear (shot, 340, 600, TavoColors::screen));
    EXPECT_TRUE (colourNear (shot, 480, 613, TavoColors::screen));
    EXPECT_TRUE (colourNear (shot, 400, 283, TavoColors::screen));
    EXPECT_TRUE (colourNear (shot, 845, 283, TavoColors::screen));
    // The clip start: a brass line at x 266 through the roll.
    EXPECT_TRUE (colourNear (shot, 266, 400, TavoColors::brass));
    // The summary line above the roll: its accent bar, then the text, whose
    // first figure (the note count) stays clear of the bar.
    EXPECT_TRUE (colourNear (shot, 267, 239, TavoColors::screenAccent));
    EXPECT_GT (lightPixels (shot, { 274, 232, 6, 14 }), 3);
    EXPECT_GT (lightPixels (shot, { 272, 226, 200, 26 }), 20);
}

TEST_F (EditorStageTest, GeneratedCandidateOfOver990BarsKeepsItsNotesInPlace)
{
    // 1,200 bars of 3840 ticks: tick times width no longer fits an int.
    constexpr int endTick = 1200 * 3840;
    tavo::melody::MidiCandidate candidate;
    candidate.id = "long-1";
    candidate.title = utf8 ("长线 A");
    candidate.role = "bass";
    candidate.midi = clipOf ({ { 0, { 0x90, 48, 127 } }, { 3840, { 0x80, 48, 0 } },
                               { 3456000, { 0x90, 55, 127 } }, { 3456960, { 0x80, 55, 0 } },
                               { endTick - 960, { 0x90, 52, 127 } }, { endTick, { 0x80, 52, 0 } } });
    candidate.generation.source = "tavo-ai-gateway";
    candidate.generation.modelTier = "Lumo";
    candidate.generation.elapsedMs = 4200;
    auto editor = open ({ { candidate }, 0 });
    const auto shot = shoot (*editor, "editor-stage-generated.png");

    // T = 4,608,000, lowest 48, span 8; every note 7 pixels wide:
    // x0 = 266, 690.5, 831.88; bottoms 616, 302.75, 437.
    const auto note = blended (TavoColors::screen, TavoColors::screenAccent, alphaFor (127));
    EXPECT_TRUE (colourNear (shot, 269, 613, note));
    EXPECT_TRUE (colourNear (shot, 694, 299, note));
    EXPECT_TRUE (colourNear (shot, 835, 434, note));
    EXPECT_TRUE (colourNear (shot, 694, 290, TavoColors::screen));
    EXPECT_TRUE (colourNear (shot, 680, 299, TavoColors::screen));
    EXPECT_TRUE (colourNear (shot, 704, 299, TavoColors::screen));
    // 64 divisions: lines at round (266 + i * 566 / 64), e.g. 275 and 699, in the screen ink at 0x29.
    EXPECT_TRUE (colourNear (shot, 275, 540, blended (TavoColors::screen, TavoColors::screenInk, 0x29)));
    EXPECT_TRUE (colourNear (shot, 699, 540, blended (TavoColors::screen, TavoColors::screenInk, 0x29)));
}
} // namespace
