// The onboarding page: the page text with the embedded font, its file, the
// web view (WebKitGTK under the test X server, embedded into the editor), the
// page actions and the probe for a missing web engine. The engine's reports
// and process are tested in EditorWebEngineTests.cpp.
#include "EditorAccess.h"

#include "editor/detail/OnboardingPage.h"
#include "editor/detail/WebViewProcess.h"
#include "editor/TavoLookAndFeel.h"

#include "melody/common/Utf8.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using tavo::melody::utf8;
using namespace tavo::melody::test;
namespace page = tavo::melody::detail;

// Loads raw bytes so the test sees exact line endings and any leading byte-order mark.
juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

TEST (OnboardingPageText, EmbedsTheWholeFontAsStandardBase64AndKeepsNoPlaceholder)
{
    // The page text with the font already substituted for its placeholder.
    const auto& html = TavoMelodyAudioProcessorEditor::loadOnboardingHtml();
    // Placeholder tokens start with this prefix, so none may survive substitution.
    EXPECT_FALSE (html.contains ("__TAVO_"));
    EXPECT_TRUE (html.contains ("<meta charset=\"utf-8\">"));
    // The content policy allows fonts only from data: URLs and inline styles, which is why the
    // font is embedded rather than linked.
    EXPECT_TRUE (html.contains ("default-src 'none'; font-src data:; style-src 'unsafe-inline'"));
    EXPECT_TRUE (html.contains (utf8 ("第一次生成 MIDI")));
    EXPECT_TRUE (html.contains (utf8 ("把 .mid 拖入轨道，继续使用钢琴卷帘、音色与宿主自动化编辑。")));

    const juce::String prefix = "data:font/otf;base64,";
    // The prefix is 21 characters; if it were missing, indexOf gives -1 and start becomes 20,
    // which the next assertion rejects.
    const int start = html.indexOf (prefix) + prefix.length();
    ASSERT_GT (start, prefix.length());
    // The encoded font runs up to the next double quote after the prefix.
    const auto encoded = html.substring (start, html.indexOfChar (start, '"'));
    // Padded base64 always has a length that is a multiple of 4.
    EXPECT_EQ (encoded.length() % 4, 0);

    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, encoded));
    // The decoded bytes must equal the font resource exactly, so no byte was dropped or altered.
    EXPECT_EQ (decoded.getMemoryBlock(),
               juce::MemoryBlock (BinaryData::TavoPixelUi_otf, (size_t) BinaryData::TavoPixelUi_otfSize));
    // Searching again from after the first prefix must find nothing.
    EXPECT_EQ (html.indexOf (start, prefix), -1) << "one font, embedded once";
}

TEST (OnboardingPageText, Base64FollowsTheStandardAlphabetWithPadding)
{
    // RFC 4648 section 10 test vectors.
    const std::pair<const char*, const char*> vectors[] = {
        { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" }, { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };
    // The placeholder inside angle brackets is replaced by the encoding and nothing else changes;
    // empty input yields an empty replacement, "<>".
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ (page::buildOnboardingHtml ("<__TAVO_PIXEL_UI__>", plain, std::strlen (plain)),
                   "<" + juce::String (encoded) + ">");
    // These two bytes encode with '/', which belongs to the standard alphabet and not the URL-safe
    // one, and both placeholders are replaced.
    EXPECT_EQ (page::buildOnboardingHtml ("__TAVO_PIXEL_UI__|__TAVO_PIXEL_UI__", "\xff\xfe", 2), "//4=|//4=");
}

TEST (OnboardingPageFile, IsWrittenWholeWithCrLfAndNoByteOrderMark)
{
    // TemporaryFile only names a unique path; it is turned into a directory here.
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    // The "Tavo Melody" folder does not exist yet, so the writer must create it.
    const auto file = folder.getFile().getChildFile ("Tavo Melody").getChildFile ("TavoMelodyOnboarding.html");

    // Bare LFs become CRLF and the existing CRLF is not doubled.
    ASSERT_TRUE (page::writeOnboardingPage (file, utf8 ("a\nb\r\n中\n")));
    const auto bytes = fileBytes (file);
    EXPECT_EQ (bytes.toString(), utf8 ("a\r\nb\r\n中\r\n"));
    // A UTF-8 byte-order mark would begin with 0xEF; the page must begin with its own first
    // character.
    EXPECT_NE ((unsigned char) bytes[0], 0xEF);

    // Only the page remains in its folder: the temporary file was renamed.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                 | juce::File::ignoreHiddenFiles, "*"), 1);
    // This count includes hidden files, so no dot-named leftover remains either.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (OnboardingPageFile, TheFileAndTheFoldersMadeForItAreOwnerOnlyUnderTheUsualUmask)
{
    const auto folder = uniqueTemporaryFolder ("tavo-page-modes");
    const auto file = folder.getChildFile ("config/Tavo Melody/TavoMelodyOnboarding.html");
    // Under umask 022 default creation would give 0644 files and 0755 folders, so the expected
    // modes show the writer restricts them itself; the mask is restored before any assertion can
    // return early.
    const auto previousMask = ::umask (022);
    const bool written = page::writeOnboardingPage (file, "page");
    ::umask (previousMask);
    ASSERT_TRUE (written);
    // Walks from the page upwards, checking it and each folder made for it, but not the test's own
    // folder.
    for (auto f = file; f != folder; f = f.getParentDirectory())
    {
        struct stat info {};
        ASSERT_EQ (::stat (f.getFullPathName().toRawUTF8(), &info), 0);
        // Masking with 07777 drops the file-type bits and keeps only permission bits.
        EXPECT_EQ (info.st_mode & 07777, f == file ? 0600u : 0700u) << f.getFullPathName();
    }
    // Reached only when every assertion passed; an ASSERT failure above returns first.
    folder.deleteRecursively();
}

TEST (OnboardingPageText, RunningTextIsSetInTheBodyFaceFirst)
{
    const auto& html = TavoMelodyAudioProcessorEditor::loadOnboardingHtml();
    // Takes the body of the .running rule, up to its first closing brace.
    const auto rule = html.fromFirstOccurrenceOf (".running {", false, false).upToFirstOccurrenceOf ("}", false, false);
    const auto families = rule.fromFirstOccurrenceOf ("font-family:", false, false).upToFirstOccurrenceOf (";", false, false);
    juce::StringArray order;
    // Splits the family list on commas, trims each entry and drops empty ones.
    order.addTokens (families, ",", "");
    order.trim();
    order.removeEmptyStrings();
    ASSERT_GE (order.size(), 2) << rule;
    EXPECT_EQ (order[0], "\"" + cjkSystemFamilyName() + "\"") << "the body face first";
    // The generic family closes the list as the last fallback.
    EXPECT_EQ (order[order.size() - 1], "sans-serif");
    EXPECT_FALSE (families.contains ("TavoPixelUi"));

    // The summary, the steps and the notes carry the running class; titles
    // and labels keep the pixel face.
    for (const auto* element : { "<p class=\"summary running\">", "<div class=\"step running\">", "<div class=\"notes running\">" })
        EXPECT_TRUE (html.contains (element)) << element;
    EXPECT_TRUE (html.contains ("font-family: \"TavoPixelUi\""));
}

TEST (OnboardingPageFile, AFailedWriteLeavesNothingBehind)
{
    // An ordinary file where the page's folder should be makes creating that folder fail.
    juce::TemporaryFile blocker;
    ASSERT_TRUE (blocker.getFile().replaceWithText ("not a folder"));
    const auto file = blocker.getFile().getChildFile ("TavoMelodyOnboarding.html");
    EXPECT_FALSE (page::writeOnboardingPage (file, "x"));
    // The blocking file keeps its content, so the failed write did not replace or remove it.
    EXPECT_EQ (blocker.getFile().loadFileAsString(), "not a folder");
}

TEST (OnboardingPageFile, LivesInTheApplicationDataFolder)
{
    // The page lives under JUCE's per-user application data directory.
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Tavo Melody/TavoMelodyOnboarding.html");
    EXPECT_EQ (page::onboardingPageFile(), expected);
}


//==============================================================================
// The real web engine (WebKitGTK) embedded in the editor under the test X server.

class OnboardingWebViewTest : public ::testing::Test
{
protected:
    // Declared before the editor so it is destroyed after it; members are destroyed in reverse
    // order.
    TavoMelodyAudioProcessor processor;
    std::unique_ptr<TavoMelodyAudioProcessorEditor> editor;

    // The real engine is switched on before the editor is built; each step must succeed before
    // tests use browser().
    void SetUp() override
    {
        ASSERT_TRUE (hasXDisplay()) << "needs an X display (the test command starts Xvfb)";
        Access::useRealOnboardingEngine (true);
        editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
        editor->setTopLeftPosition (0, 0);
        showInWindow (*editor);
        EXPECT_TRUE (Access::waitForFirstSessionCheck (*editor));
        ASSERT_NE (Access::onboardingBrowser (*editor), nullptr);
        ASSERT_TRUE (Access::waitForEngineWindow (*editor)) << "the engine sent no window";
    }

    void TearDown() override
    {
        // The editor goes before the switch is turned off, so it is torn down with the engine it
        // was built with.
        editor.reset();
        Access::useRealOnboardingEngine (false);
    }

    // Dereferences the editor's browser, which becomes null once the engine dies.
    OnboardingBrowser& browser() { return *Access::onboardingBrowser (*editor); }
};

// The tests that read the screen back need the X server to themselves (the
// editor tests run in parallel processes, each with windows of its own):
// ctest runs them once more, alone, as "OnboardingPageOnScreen" with
// TAVO_TEST_SCREEN_OWNED=1; their discovered entries only skip.
class OnboardingPageOnScreenTest : public OnboardingWebViewTest
{
protected:
    void SetUp() override
    {
        // Only the exact value "1" runs these tests; any other value or none skips them.
        if (const char* owned = std::getenv ("TAVO_TEST_SCREEN_OWNED"); owned == nullptr || std::string (owned) != "1")
            GTEST_SKIP() << "reads the whole screen: run alone by the ctest entry OnboardingPageOnScreen";
        OnboardingWebViewTest::SetUp();
    }
};

// The screen, also written to `png` for a look.
juce::Image grabDisplay (const juce::File& png)
{
    // Returns an empty image and writes nothing when the screen cannot be grabbed.
    auto shot = grabScreen();
    if (! shot.isValid())
        return {};
    // Deleted first because JUCE file output streams append to an existing file.
    png.deleteFile();
    if (auto stream = png.createOutputStream())
        juce::PNGImageFormat().writeImageToStream (shot, *stream);
    return shot;
}

bool near (juce::Colour a, juce::Colour b)
{
    // Allows up to 6 per colour channel and ignores alpha.
    return std::abs (a.getRed() - b.getRed()) <= 6 && std::abs (a.getGreen() - b.getGreen()) <= 6
           && std::abs (a.getBlue() - b.getBlue()) <= 6;
}

TEST_F (OnboardingPageOnScreenTest, ThePageIsWrittenAndRenderedInTheEditor)
{
    ASSERT_TRUE (Access::onboardingVisible (*editor));
    const auto pageFile = page::onboardingPageFile();
    EXPECT_EQ (Access::onboardingPagePath (*editor), pageFile.getFullPathName());
    ASSERT_TRUE (pageFile.existsAsFile());
    const auto written = pageFile.loadFileAsString();
    // The file holds the page text with every LF written as CRLF.
    EXPECT_EQ (written, TavoMelodyAudioProcessorEditor::loadOnboardingHtml().replace ("\n", "\r\n"));
    EXPECT_TRUE (browser().isVisible());
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! browser().isLoading(); }, std::chrono::seconds (20)));
    // The browser must have loaded the page file's own URL.
    EXPECT_EQ (browser().getLoadedURL(), juce::URL (pageFile).toString (false));

    // Fixed points of the page, relative to the web view: the paper margin,
    // the side column and the main area's card are looked for until the
    // page has been drawn.
    const auto area = browser().getScreenBounds();
    const auto png = juce::File (TAVO_EDITOR_SCREENSHOT_DIR).getChildFile ("onboarding-page.png");
    const juce::Colour paper (0xffe8e5db), paperDeep (0xffd7d3c5), chrome (0xfff6f4ec);
    juce::Image shot;
    // Keeps grabbing the screen until three sample points match: paper 5 pixels inside the
    // top-left, the deeper paper near the bottom-left and the chrome colour near the bottom-right.
    const bool drawn = pumpMessagesUntil ([&]
    {
        shot = grabDisplay (png);
        return shot.isValid() && near (shot.getPixelAt (area.getX() + 5, area.getY() + 5), paper)
               && near (shot.getPixelAt (area.getX() + 40, area.getBottom() - 40), paperDeep)
               && near (shot.getPixelAt (area.getRight() - 40, area.getBottom() - 30), chrome);
    }, std::chrono::seconds (20));
    ASSERT_TRUE (drawn) << "see " << png.getFullPathName();
}

// Share of the web view's area where the screen shows what the editor paints
// itself (sampled every fourth pixel both ways).
float shareDrawnByTheEditor (TavoMelodyAudioProcessorEditor& editor, juce::Rectangle<int> area, const juce::File& png)
{
    // Snapshot of the same area in editor coordinates; screen pixels are read at the editor's
    // screen position plus the area's offset.
    const auto own = editor.createComponentSnapshot (area, false);
    const auto screen = grabDisplay (png);
    if (! screen.isValid())
        return -1.0f;
    const auto origin = editor.getScreenPosition() + area.getPosition();
    int same = 0;
    int total = 0;
    // Sampling every fourth pixel both ways; a 1148 by 536 area gives 287 × 134 = 38458 samples.
    for (int y = 0; y < area.getHeight(); y += 4)
        for (int x = 0; x < area.getWidth(); x += 4)
        {
            ++total;
            same += near (own.getPixelAt (x, y), screen.getPixelAt (origin.x + x, origin.y + y)) ? 1 : 0;
        }
    // -1 means no screen grab or an empty area.
    return total > 0 ? float (same) / float (total) : -1.0f;
}

TEST_F (OnboardingPageOnScreenTest, ThePageLeavesTheScreenWithTheGuideAndComesBackWithIt)
{
    // Bounds in the editor, since the snapshot takes editor-relative coordinates.
    const auto area = browser().getBoundsInParent();
    const auto png = juce::File (TAVO_EDITOR_SCREENSHOT_DIR).getChildFile ("onboarding-dismissed.png");
    // Fewer than half the samples matching the editor's own painting means the page covers the
    // view.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return shareDrawnByTheEditor (*editor, area, png) < 0.5f; }, std::chrono::seconds (20)))
        << "the page never showed";

    // The secondary button dismisses the guide; over 95% matching means the workbench shows
    // through again.
    namedButton (*editor, "OnboardingSecondaryButton").triggerClick();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return shareDrawnByTheEditor (*editor, area, png) > 0.95f; }, std::chrono::seconds (20)))
        << "the page still covers the workbench; see " << png.getFullPathName();

    // The guide button reopens the guide, so the page must cover the view again.
    namedButton (*editor, "OnboardingButton").triggerClick();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return shareDrawnByTheEditor (*editor, area, png) < 0.5f; }, std::chrono::seconds (20)))
        << "the page did not come back";
    // The last look: the workbench again, for the eye.
    namedButton (*editor, "OnboardingSecondaryButton").triggerClick();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return shareDrawnByTheEditor (*editor, area, png) > 0.95f; }, std::chrono::seconds (20)));
}

TEST_F (OnboardingWebViewTest, AnUpperCaseStartActionFromThePageBeginsTheFirstRunAndLoadsNothing)
{
    // The first page must finish loading before another is sent.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! browser().isLoading(); }, std::chrono::seconds (20)));
    // A page that sends itself to the start action, as a link on the page would.
    const auto folder = uniqueTemporaryFolder ("tavo-onboarding-redirect");
    const auto redirect = folder.getChildFile ("redirect.html");
    // The page refreshes at once to an upper-case scheme, so the action must match its scheme
    // without regard to case.
    ASSERT_TRUE (redirect.replaceWithText (
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=TAVOMELODY://start\"></head><body></body></html>"));
    const auto redirectURL = juce::URL (redirect).toString (false);
    browser().showPage (redirectURL);

    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! Access::onboardingVisible (*editor); }, std::chrono::seconds (20)));
    // The start action sets the status text and preselects one bar and the operation shown.
    EXPECT_EQ (Access::status (*editor), utf8 ("首次生成路径：确认音乐意图后点击生成 MIDI，再导出并拖回 DAW"));
    EXPECT_EQ (Access::selector (*editor, "bars").getText(), "1");
    EXPECT_EQ (Access::selector (*editor, "operation").getText(), utf8 ("从零生成"));
    // The first-run path leaves both onboarding flags false.
    const auto flags = processor.getUiState();
    EXPECT_FALSE (flags.onboardingSkipped);
    EXPECT_FALSE (flags.onboardingFirstSuccessCompleted);

    // The engine was told no: the redirecting page is still the one shown.
    pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (300));
    EXPECT_EQ (browser().getLoadedURL(), redirectURL);
    folder.deleteRecursively();
}

TEST_F (OnboardingWebViewTest, OtherActionsSentToTheEngineDismissTheGuideWithoutLoading)
{
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! browser().isLoading(); }, std::chrono::seconds (20)));
    const auto pageURL = browser().getLoadedURL();
    // A mixed-case action sent straight to the engine.
    browser().showPage ("TavoMelody://later");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! Access::onboardingVisible (*editor); }, std::chrono::seconds (20)));
    EXPECT_TRUE (processor.getUiState().onboardingSkipped);
    pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (300));
    EXPECT_EQ (browser().getLoadedURL(), pageURL);
}

TEST_F (OnboardingWebViewTest, ClosingTheEditorMidLoadOrWithAStuckEngineReturnsAtOnce)
{
    // Closed while the engine loads the page (the first-run guide shows it
    // at once), three times over, then with the engine stopped outright.
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        if (round > 0)
        {
            // Round 0 uses the editor from SetUp; later rounds build a fresh one and wait for its
            // engine window.
            editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
            showInWindow (*editor);
            ASSERT_TRUE (Access::waitForEngineWindow (*editor)) << "the engine sent no window";
        }
        // The process id is read before the close, since the browser goes with the editor.
        const int pid = browser().engineProcessId();
        browser().showPage (juce::URL (page::onboardingPageFile()).toString (false));
        if (round == 3)
        {
            // SIGSTOP freezes the engine, so it cannot answer while the editor closes.
            ASSERT_EQ (::kill (pid, SIGSTOP), 0);
        }
        const auto began = std::chrono::steady_clock::now();
        editor.reset();
        // Closing must return within 2 seconds even with the engine frozen.
        EXPECT_LT (std::chrono::steady_clock::now() - began, std::chrono::seconds (2));
        // Ended by itself or killed, a moment later (on a busy machine maybe
        // only after the destructor's grace, and then collected only later).
        EXPECT_TRUE (pumpMessagesUntil ([pid] { return processHasEnded (pid); }, std::chrono::seconds (20)));
    }
}

TEST_F (OnboardingWebViewTest, AnEngineThatDiesLeavesTheFirstRunCard)
{
    const int pid = browser().engineProcessId();
    // SIGKILL ends the engine at once; the editor is expected to drop its browser afterwards.
    ASSERT_EQ (::kill (pid, SIGKILL), 0);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return Access::onboardingBrowser (*editor) == nullptr; }));
    EXPECT_TRUE (Access::onboardingVisible (*editor));
    // The guide's buttons still work without the page.
    namedButton (*editor, "OnboardingSecondaryButton").triggerClick();
    pumpPendingMessages();
    EXPECT_FALSE (Access::onboardingVisible (*editor));
}

TEST (OnboardingPageActionsInTheEditor, OtherActionsOnlyDismissTheGuideAndTheGuideButtonReopensIt)
{
    ASSERT_TRUE (hasXDisplay());
    TavoMelodyAudioProcessor processor;
    TavoMelodyAudioProcessorEditor editor (processor);
    pumpPendingMessages();
    ASSERT_TRUE (Access::onboardingVisible (editor));
    // The lower-case later action dismisses the guide and records the skip.
    editor.handleOnboardingPageAction ("tavomelody://later");
    EXPECT_FALSE (Access::onboardingVisible (editor));
    EXPECT_TRUE (processor.getUiState().onboardingSkipped);

    // Reopening from the guide button clears the skip flag.
    namedButton (editor, "OnboardingButton").triggerClick();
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
    // Removes the browser so only the guide's labels and buttons remain.
    Access::dropOnboardingBrowser (editor);
    namedButton (editor, "OnboardingButton").triggerClick();
    pumpPendingMessages();
    EXPECT_TRUE (Access::onboardingVisible (editor));
    namedButton (editor, "OnboardingSecondaryButton").triggerClick();
    pumpPendingMessages();
    EXPECT_FALSE (Access::onboardingVisible (editor));
    // Dismissing with the secondary button records a skip, as the later action does.
    EXPECT_TRUE (processor.getUiState().onboardingSkipped);
}
} // namespace
