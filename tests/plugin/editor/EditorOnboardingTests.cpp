// The onboarding page: the page text with the embedded font, its file, the
// web view (WebKitGTK under the test X server, embedded into the editor), the
// page actions and the probe for a missing web engine.
#include "EditorAccess.h"

#include "editor/detail/OnboardingPage.h"

#include "melody/common/Utf8.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using tavo::melody::utf8;
using namespace tavo::melody::test;
namespace page = tavo::melody::detail;

juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

TEST (OnboardingPageText, EmbedsTheWholeFontAsStandardBase64AndKeepsNoPlaceholder)
{
    const auto& html = TavoMelodyAudioProcessorEditor::loadOnboardingHtml();
    EXPECT_FALSE (html.contains ("__TAVO_"));
    EXPECT_TRUE (html.contains ("<meta charset=\"utf-8\">"));
    EXPECT_TRUE (html.contains ("default-src 'none'; font-src data:; style-src 'unsafe-inline'"));
    EXPECT_TRUE (html.contains (utf8 ("第一次生成 MIDI")));
    EXPECT_TRUE (html.contains (utf8 ("把 .mid 拖入轨道，继续使用钢琴卷帘、音色与宿主自动化编辑。")));

    const juce::String prefix = "data:font/otf;base64,";
    const int start = html.indexOf (prefix) + prefix.length();
    ASSERT_GT (start, prefix.length());
    const auto encoded = html.substring (start, html.indexOfChar (start, '"'));
    EXPECT_EQ (encoded.length() % 4, 0);

    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, encoded));
    EXPECT_EQ (decoded.getMemoryBlock(),
               juce::MemoryBlock (BinaryData::TavoPixelUi_otf, (size_t) BinaryData::TavoPixelUi_otfSize));
    EXPECT_EQ (html.indexOf (start, prefix), -1) << "one font, embedded once";
}

TEST (OnboardingPageText, Base64FollowsTheStandardAlphabetWithPadding)
{
    // RFC 4648 section 10 test vectors.
    const std::pair<const char*, const char*> vectors[] = {
        { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" }, { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ (page::buildOnboardingHtml ("<__TAVO_PIXEL_UI__>", plain, std::strlen (plain)),
                   "<" + juce::String (encoded) + ">");
    EXPECT_EQ (page::buildOnboardingHtml ("__TAVO_PIXEL_UI__|__TAVO_PIXEL_UI__", "\xff\xfe", 2), "//4=|//4=");
}

TEST (OnboardingPageFile, IsWrittenWholeWithCrLfAndNoByteOrderMark)
{
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto file = folder.getFile().getChildFile ("Tavo Melody").getChildFile ("TavoMelodyOnboarding.html");

    ASSERT_TRUE (page::writeOnboardingPage (file, utf8 ("a\nb\r\n中\n")));
    const auto bytes = fileBytes (file);
    EXPECT_EQ (bytes.toString(), utf8 ("a\r\nb\r\n中\r\n"));
    EXPECT_NE ((unsigned char) bytes[0], 0xEF);

    // Only the page remains in its folder: the temporary file was renamed.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                 | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (OnboardingPageFile, AFailedWriteLeavesNothingBehind)
{
    juce::TemporaryFile blocker;
    ASSERT_TRUE (blocker.getFile().replaceWithText ("not a folder"));
    const auto file = blocker.getFile().getChildFile ("TavoMelodyOnboarding.html");
    EXPECT_FALSE (page::writeOnboardingPage (file, "x"));
    EXPECT_EQ (blocker.getFile().loadFileAsString(), "not a folder");
}

TEST (OnboardingPageFile, LivesInTheApplicationDataFolder)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Tavo Melody/TavoMelodyOnboarding.html");
    EXPECT_EQ (page::onboardingPageFile(), expected);
}

TEST (OnboardingWebEngineProbe, NoWebViewUnlessAllowed)
{
    tavo::melody::detail::allowOnboardingWebViewOnLinux (false);
    EXPECT_FALSE (isOnboardingWebViewAvailable());

    EXPECT_FALSE (page::openAndKeepLibraries ({ "libtavo-no-such-webkit.so.0" }));
    EXPECT_FALSE (page::openAndKeepLibraries ({ "libc.so.6", "libtavo-no-such-webkit.so.0" }));
    EXPECT_TRUE (page::openAndKeepLibraries ({ "libc.so.6" }));
}

//==============================================================================
// The real web view.

class OnboardingWebViewTest : public ::testing::Test
{
protected:
    TavoMelodyAudioProcessor processor;
    std::unique_ptr<TavoMelodyAudioProcessorEditor> editor;

    void SetUp() override
    {
        ASSERT_TRUE (hasXDisplay()) << "needs an X display (the test command starts Xvfb)";
        // JUCE 7's Linux web view can hang the process when it is destroyed
        // while the engine still reports on a load; until that is settled
        // these run only on request, one at a time:
        //   TAVO_TEST_WEB_VIEW=1 editor_tests --gtest_filter='OnboardingWebViewTest.<name>'
        if (const char* on = std::getenv ("TAVO_TEST_WEB_VIEW"); on == nullptr || std::string (on) != "1")
            GTEST_SKIP() << "live web view tests run with TAVO_TEST_WEB_VIEW=1";
        tavo::melody::detail::allowOnboardingWebViewOnLinux (true);
        if (! isOnboardingWebViewAvailable())
            GTEST_SKIP() << "WebKitGTK is not installed: the editor shows the first-run card instead";
        editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
        editor->setTopLeftPosition (0, 0);
        showInWindow (*editor);
        EXPECT_TRUE (Access::waitForFirstSessionCheck (*editor));
    }

    void TearDown() override
    {
        if (editor != nullptr)
            pumpMessagesUntil ([this] { return ! browser().isLoading(); });
        editor.reset();
        tavo::melody::detail::allowOnboardingWebViewOnLinux (false);
    }

    OnboardingBrowser& browser() { return *Access::onboardingBrowser (*editor); }
};

// Grabs the X display (the page is drawn by the web view's own process into
// an embedded window, which a component snapshot does not contain).
juce::Image grabDisplay (const juce::File& png)
{
    const auto command = "import -window root " + png.getFullPathName().quoted();
    if (std::system (command.toRawUTF8()) != 0)
        return {};
    return juce::ImageFileFormat::loadFrom (png);
}

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 6 && std::abs (a.getGreen() - b.getGreen()) <= 6
           && std::abs (a.getBlue() - b.getBlue()) <= 6;
}

TEST_F (OnboardingWebViewTest, ThePageIsWrittenAndRenderedInTheEditor)
{
    ASSERT_TRUE (Access::onboardingVisible (*editor));
    const auto pageFile = page::onboardingPageFile();
    EXPECT_EQ (Access::onboardingPagePath (*editor), pageFile.getFullPathName());
    ASSERT_TRUE (pageFile.existsAsFile());
    const auto written = pageFile.loadFileAsString();
    EXPECT_EQ (written, TavoMelodyAudioProcessorEditor::loadOnboardingHtml().replace ("\n", "\r\n"));
    EXPECT_TRUE (browser().isVisible());

    // Fixed points of the page, relative to the web view: the paper margin,
    // the side column, the main area's card and the pine cell of step 05
    // are looked for until the page has been drawn.
    const auto area = browser().getScreenBounds();
    const auto png = juce::File (TAVO_EDITOR_SCREENSHOT_DIR).getChildFile ("onboarding-page.png");
    const juce::Colour paper (0xffe8e5db), paperDeep (0xffd7d3c5), chrome (0xfff6f4ec);
    juce::Image shot;
    const bool drawn = pumpMessagesUntil ([&]
    {
        shot = grabDisplay (png);
        return shot.isValid() && near (shot.getPixelAt (area.getX() + 5, area.getY() + 5), paper)
               && near (shot.getPixelAt (area.getX() + 40, area.getBottom() - 40), paperDeep)
               && near (shot.getPixelAt (area.getRight() - 40, area.getBottom() - 30), chrome);
    }, std::chrono::seconds (20));
    ASSERT_TRUE (drawn) << "see " << png.getFullPathName();
}

TEST_F (OnboardingWebViewTest, AnUpperCaseStartActionFromThePageBeginsTheFirstRunAndLoadsNothing)
{
    // A page that sends itself to the start action, as a link on the page would.
    juce::TemporaryFile redirect (".html");
    ASSERT_TRUE (redirect.getFile().replaceWithText (
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=TAVOMELODY://start\"></head><body></body></html>"));
    browser().showPage (juce::URL (redirect.getFile()).toString (false));

    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! Access::onboardingVisible (*editor); }, std::chrono::seconds (20)));
    EXPECT_EQ (Access::status (*editor), utf8 ("首次生成路径：确认音乐意图后点击生成 MIDI，再导出并拖回 DAW"));
    EXPECT_EQ (Access::selector (*editor, "bars").getText(), "1");
    EXPECT_EQ (Access::selector (*editor, "operation").getText(), utf8 ("从零生成"));
    const auto flags = processor.getUiState();
    EXPECT_FALSE (flags.onboardingSkipped);
    EXPECT_FALSE (flags.onboardingFirstSuccessCompleted);

    // The action is refused to the engine: only other URLs may load.
    EXPECT_FALSE (browser().pageAboutToLoad ("TavoMelody://start"));
    EXPECT_TRUE (browser().pageAboutToLoad (juce::URL (page::onboardingPageFile()).toString (false)));
}

TEST (OnboardingPageActionsInTheEditor, OtherActionsOnlyDismissTheGuideAndTheGuideButtonReopensIt)
{
    ASSERT_TRUE (hasXDisplay());
    TavoMelodyAudioProcessor processor;
    TavoMelodyAudioProcessorEditor editor (processor);
    pumpPendingMessages();
    ASSERT_TRUE (Access::onboardingVisible (editor));
    editor.handleOnboardingPageAction ("tavomelody://later");
    EXPECT_FALSE (Access::onboardingVisible (editor));
    EXPECT_TRUE (processor.getUiState().onboardingSkipped);

    Access::button (editor, "OnboardingButton").triggerClick();
    pumpPendingMessages();
    EXPECT_TRUE (Access::onboardingVisible (editor));
    EXPECT_FALSE (processor.getUiState().onboardingSkipped);

    editor.handleOnboardingPageAction ("TAVOMELODY://start");
    EXPECT_FALSE (Access::onboardingVisible (editor));
    EXPECT_FALSE (processor.getUiState().onboardingSkipped) << "the first run leaves the flags alone";
    EXPECT_EQ (Access::status (editor), utf8 ("首次生成路径：确认音乐意图后点击生成 MIDI，再导出并拖回 DAW"));
}

TEST (OnboardingWithoutWebView, LabelsAndButtonsStillWork)
{
    ASSERT_TRUE (hasXDisplay());
    TavoMelodyAudioProcessor processor;
    TavoMelodyAudioProcessorEditor editor (processor);
    Access::dropOnboardingBrowser (editor);
    Access::button (editor, "OnboardingButton").triggerClick();
    pumpPendingMessages();
    EXPECT_TRUE (Access::onboardingVisible (editor));
    Access::button (editor, "OnboardingSecondaryButton").triggerClick();
    pumpPendingMessages();
    EXPECT_FALSE (Access::onboardingVisible (editor));
    EXPECT_TRUE (processor.getUiState().onboardingSkipped);
}
} // namespace
