// The editor in process under a real X server: construction on fresh and
// stored processors, the controls, host restores, missing services, import and
// export, and closing while background work runs.
#include "EditorAccess.h"

#include "melody/common/Utf8.h"
#include "melody/midi/MidiFileIO.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using tavo::melody::utf8;
using namespace tavo::melody::test;

// Makes `notes` notes, 480 ticks apart and 240 ticks long, with pitches 60 + (i*5)%12 (60, 65, 70,
// 63, ...). Zero notes gives an empty clip. With 8 notes, the last note-off lands at 7*480+240 =
// 3600.
tavo::melody::MidiCandidate candidateWithNotes (const juce::String& id, const juce::String& title, int notes, const juce::String& role = "melody")
{
    std::vector<ClipEvent> events;
    for (int i = 0; i < notes; ++i)
    {
        events.push_back ({ i * 480, { 0x90, (std::uint8_t) (60 + (i * 5) % 12), 100 } });
        events.push_back ({ i * 480 + 240, { 0x80, (std::uint8_t) (60 + (i * 5) % 12), 0 } });
    }
    tavo::melody::MidiCandidate c;
    c.id = id;
    c.title = title;
    c.role = role;
    c.midi = clipOf (events);
    return c;
}

class EditorShellTest : public ::testing::Test
{
protected:
    TavoMelodyAudioProcessor processor;

    void SetUp() override
    {
        ASSERT_TRUE (hasXDisplay()) << "needs an X display (the test command starts Xvfb)";
    }

    // Uses EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // that return void.
    std::unique_ptr<TavoMelodyAudioProcessorEditor> open()
    {
        auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
        showInWindow (*editor);
        EXPECT_TRUE (Access::waitForFirstSessionCheck (*editor));
        return editor;
    }

    // Reads the processor's current revision just before storing, so the revision check always
    // passes.
    void storeSession (TavoMelodyUiState state, tavo::melody::MidiCandidateSession session)
    {
        processor.setSessionIfRestoreRevisionMatches (std::move (state), std::move (session), sessionOf (processor).revision);
    }
};

TEST_F (EditorShellTest, FreshProcessorOpensWithDefaultsAndTheGuide)
{
    // Builds the editor by hand instead of with open(), because the status before the first
    // session check is checked too.
    auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
    auto& e = *editor;
    showInWindow (e);
    EXPECT_NE (e.getPeer(), nullptr);
    EXPECT_EQ (Access::status (e), utf8 ("正在检查云端引擎 · 生成暂不可用"));
    ASSERT_TRUE (Access::waitForFirstSessionCheck (e));
    EXPECT_EQ (Access::status (e), utf8 ("云端引擎未配置 · 请配置本机 AI 会话或恢复 Tavo 会话"));
    EXPECT_EQ (e.getWidth(), 1180);
    EXPECT_EQ (e.getHeight(), 672);
    EXPECT_FALSE (e.isResizable());

    // Pairs each selector name with its default text. The loop streams the name, so a failure
    // names the selector.
    const std::pair<const char*, const char*> texts[] = {
        { "modelTier", "Lumo" }, { "key", "C" }, { "scale", "小调" }, { "style", "R&B" }, { "emotion", "暗黑" },
        { "role", "贝斯" }, { "instrument", "808" }, { "bars", "1" }, { "density", "稀疏" }, { "groove", "后拍" },
        { "complexity", "标准" }, { "variation", "中等" }, { "operation", "从零生成" },
    };
    for (const auto& [which, text] : texts)
        EXPECT_EQ (Access::selector (e, which).getText(), utf8 (text)) << which;
    EXPECT_EQ (Access::selector (e, "candidate").getTextWhenNothingSelected(), utf8 ("暂无候选"));
    EXPECT_FALSE (Access::selector (e, "candidate").isEnabled());

    // The pitch classes of C natural minor: the default key with the default scale.
    EXPECT_EQ (litKeys (e), (std::vector<int> { 0, 2, 3, 5, 7, 8, 10 }));
    EXPECT_TRUE (Access::prompt (e).getText().isEmpty());
    EXPECT_EQ (namedButton (e, "SeedButton").getButtonText(), utf8 ("种子 自动"));
    EXPECT_FALSE (namedButton (e, "GenerateButton").isEnabled());
    EXPECT_FALSE (namedButton (e, "ExportButton").isEnabled());
    EXPECT_FALSE (namedButton (e, "RetryButton").isVisible());
    EXPECT_EQ (namedButton (e, "AccountButton").getButtonText(), utf8 ("登录"));
    EXPECT_EQ (namedButton (e, "PrivacyButton").getButtonText(), utf8 ("隐私 关"));
    EXPECT_TRUE (Access::onboardingVisible (e));
    EXPECT_FALSE (Access::statusLabel (e).isVisible());
    EXPECT_EQ (namedButton (e, "OnboardingPrimaryButton").getButtonText(), utf8 ("进入主界面"));

    // Opening writes the settings back at once: the processor holds the lit keys.
    EXPECT_EQ (processor.getUiState().allowedPitchClasses, (std::vector<int> { 0, 2, 3, 5, 7, 8, 10 }));

    // Every component carries its name.
    juce::StringArray names;
    // Collects only the editor's direct children, so every listed name must belong to a top-level
    // component.
    for (auto* child : e.getChildren())
        names.add (child->getName());
    for (const auto* name : { "UsageLabel", "SeedButton", "RetryButton", "GenerateButton", "ExportButton", "ImportMidiButton",
                              "AccountButton", "PrivacyButton", "FeedbackButton", "OnboardingButton", "CandidateBrowser",
                              "ModeButton0", "ModeButton4", "PianoKey0White", "PianoKey1Black", "PianoKey11White",
                              "OnboardingPrimaryButton", "OnboardingSecondaryButton", "OnboardingImportButton" })
        EXPECT_TRUE (names.contains (name)) << name;
}

TEST_F (EditorShellTest, StoredSettingsAndCandidatesAreShownWithoutFiringHandlers)
{
    TavoMelodyUiState state;
    state.keyRoot = "D";
    state.scale = utf8 ("大调");
    state.operation = utf8 ("人性化时值");
    state.style = utf8 ("不存在的风格");
    // A negative seed is stored. The checks below show it is read back as 0, the automatic seed.
    state.generationSeed = -7;
    state.allowedPitchClasses.clear();   // the keys then follow the key and scale
    state.onboardingSkipped = true;
    // Selected index 1 is Beta; Gamma has no notes at all.
    storeSession (state, { { candidateWithNotes ("a", "Alpha", 4), candidateWithNotes ("b", "Beta", 2), candidateWithNotes ("c", "Gamma", 0) }, 1 });

    auto editor = open();
    auto& e = *editor;
    EXPECT_FALSE (Access::onboardingVisible (e));
    EXPECT_EQ (Access::selector (e, "operation").getText(), utf8 ("人性化时值"));
    EXPECT_EQ (Access::selector (e, "operation").getNumItems(), 8);
    EXPECT_TRUE (namedButton (e, "ModeButton3").getToggleState());
    EXPECT_FALSE (namedButton (e, "ModeButton0").getToggleState());
    EXPECT_TRUE (Access::selector (e, "groove").isVisible());
    EXPECT_FALSE (Access::selector (e, "style").isVisible());
    EXPECT_TRUE (Access::selector (e, "variation").isVisible());
    // An unknown stored text is shown as it is, with no item selected.
    EXPECT_EQ (Access::selector (e, "style").getText(), utf8 ("不存在的风格"));
    // A selected id of 0 means no item matches the text.
    EXPECT_EQ (Access::selector (e, "style").getSelectedId(), 0);

    // D major: D, E, F#, G, A, B, C# sorted by pitch class.
    EXPECT_EQ (litKeys (e), (std::vector<int> { 1, 2, 4, 6, 7, 9, 11 }));   // D major
    EXPECT_EQ (namedButton (e, "SeedButton").getButtonText(), utf8 ("种子 自动"));
    EXPECT_EQ (processor.getUiState().generationSeed, 0);
    EXPECT_EQ (processor.getUiState().style, utf8 ("不存在的风格"));

    // The candidate selector's ids are the index plus one, since a ComboBox id of 0 means nothing
    // is selected.
    EXPECT_EQ (Access::candidates (e).selectedIndex, 1);
    EXPECT_TRUE (Access::selector (e, "candidate").isVisible());
    EXPECT_TRUE (Access::selector (e, "candidate").isEnabled());
    EXPECT_EQ (Access::selector (e, "candidate").getSelectedId(), 2);
    EXPECT_TRUE (namedButton (e, "ExportButton").isEnabled());
    EXPECT_TRUE (Access::hostLine (e).getText().contains (utf8 ("调性来自候选")));
    EXPECT_EQ (Access::hostLine (e).getText(), utf8 ("宿主 120.0 BPM · 4/4 · 调性来自候选 · 云端未配置"));
}

TEST_F (EditorShellTest, ModesKeysAndSeedStoreTheSettings)
{
    auto editor = open();
    auto& e = *editor;
    Access::dismissOnboarding (e);
    EXPECT_TRUE (processor.getUiState().onboardingSkipped);

    // Button names count from 0 while the status shows modes from 01, so ModeButton3 is mode 04.
    namedButton (e, "ModeButton3").triggerClick();
    pumpPendingMessages();
    EXPECT_EQ (Access::selector (e, "operation").getText(), utf8 ("优化声部"));
    EXPECT_EQ (Access::status (e), utf8 ("模式：04 修整 · 准备就绪"));
    EXPECT_TRUE (Access::selector (e, "instrument").isVisible());
    EXPECT_TRUE (Access::selector (e, "variation").isVisible());
    EXPECT_FALSE (Access::selector (e, "role").isVisible());
    EXPECT_EQ (processor.getUiState().operation, utf8 ("优化声部"));

    // D major, then turning F on: the scale becomes custom without its handler.
    Access::selector (e, "key").setText ("D", juce::sendNotificationSync);
    Access::selector (e, "scale").setText (utf8 ("大调"), juce::sendNotificationSync);
    EXPECT_EQ (litKeys (e), (std::vector<int> { 1, 2, 4, 6, 7, 9, 11 }));
    // Turning on pitch class 5 (F) adds an eighth class to the seven of D major.
    namedButton (e, tavo::melody::pianoKeyName (5)).triggerClick();
    pumpPendingMessages();
    EXPECT_EQ (Access::selector (e, "scale").getText(), utf8 ("自定义"));
    EXPECT_EQ (processor.getUiState().allowedPitchClasses, (std::vector<int> { 1, 2, 4, 5, 6, 7, 9, 11 }));

    // The output group follows the bars selector; texts without digits give 1 bar.
    EXPECT_EQ (e.currentOutputSpec().bars, 1);
    // With dontSendNotification no handler runs, so currentOutputSpec must read the selector's
    // text each time it is called.
    Access::selector (e, "bars").setText ("16", juce::dontSendNotification);
    EXPECT_EQ (e.currentOutputSpec().bars, 16);
    Access::selector (e, "bars").setText ("bars", juce::dontSendNotification);
    EXPECT_EQ (e.currentOutputSpec().bars, 1);
    EXPECT_EQ (e.currentOutputSpec().format, "midi");

    namedButton (e, "SeedButton").triggerClick();
    pumpPendingMessages();
    const int seed = processor.getUiState().generationSeed;
    // The random seed lies in 1..2147483646, one below the int maximum, so 0 stays free to mean
    // automatic.
    EXPECT_GE (seed, 1);
    EXPECT_LE (seed, 2147483646);
    EXPECT_EQ (namedButton (e, "SeedButton").getButtonText(), utf8 ("种子 ") + juce::String (seed));
    // A second click switches back to the automatic seed, 0.
    namedButton (e, "SeedButton").triggerClick();
    pumpPendingMessages();
    EXPECT_EQ (processor.getUiState().generationSeed, 0);
    EXPECT_EQ (Access::status (e), utf8 ("已恢复自动种子 · 由当前设置与素材推导"));
}

TEST_F (EditorShellTest, EveryMissingServiceMakesItsOperationUnavailable)
{
    auto editor = open();
    auto& e = *editor;
    // With every hook cleared, each button below must report its own failure in the status instead
    // of calling a service.
    Access::clearEveryHook (e);
    Access::dismissOnboarding (e);

    namedButton (e, "FeedbackButton").triggerClick();
    pumpPendingMessages();
    EXPECT_EQ (Access::status (e), utf8 ("正在打开反馈表单 · 浏览器中继续"));

    const auto* record = Access::telemetryRecord (e);
    // Without a consent hook, the toggle stays off and the telemetry record object stays the same
    // (same pointer).
    namedButton (e, "PrivacyButton").triggerClick();
    pumpPendingMessages();
    EXPECT_FALSE (namedButton (e, "PrivacyButton").getToggleState());
    EXPECT_EQ (namedButton (e, "PrivacyButton").getButtonText(), utf8 ("隐私 关"));
    EXPECT_EQ (Access::status (e), utf8 ("隐私设置保存失败 · 已保留原设置"));
    EXPECT_EQ (Access::telemetryRecord (e), record);

    namedButton (e, "AccountButton").triggerClick();
    pumpPendingMessages();
    EXPECT_EQ (Access::status (e), utf8 ("账号连接任务无法启动 · 请重试"));

    // Generate starts disabled, so it is enabled by hand to reach its handler. The handler answers
    // asynchronously, hence the pump of up to 20 seconds.
    namedButton (e, "GenerateButton").setEnabled (true);
    namedButton (e, "GenerateButton").triggerClick();
    pumpMessagesUntil ([&] { return Access::status (e) == utf8 ("云端引擎未配置：请先配置本机 AI 会话或恢复 Tavo 会话。"); },
                       std::chrono::seconds (20));
    // Checked again after the wait, so a timeout reports the status text actually shown.
    EXPECT_EQ (Access::status (e), utf8 ("云端引擎未配置：请先配置本机 AI 会话或恢复 Tavo 会话。"));

    // Forced on with no candidates, to reach the empty-session branch of export.
    namedButton (e, "ExportButton").setEnabled (true);
    namedButton (e, "ExportButton").triggerClick();
    pumpPendingMessages();
    EXPECT_EQ (Access::status (e), utf8 ("无 MIDI 候选可导出"));
}

TEST_F (EditorShellTest, AStoredConsentStartsAFreshUsageSession)
{
    auto editor = open();
    auto& e = *editor;
    bool stored = false;
    // The hook reports the consent as stored, so the toggle turns on and a new usage record
    // replaces the old pointer.
    Access::setConsentHook (e, [&stored] (bool on) { stored = on; return true; });
    const auto* record = Access::telemetryRecord (e);
    namedButton (e, "PrivacyButton").triggerClick();
    pumpPendingMessages();
    EXPECT_TRUE (stored);
    EXPECT_EQ (namedButton (e, "PrivacyButton").getButtonText(), utf8 ("隐私 开"));
    EXPECT_EQ (Access::status (e), utf8 ("使用统计已开启 · 仅发送与 Tavo 账号关联的非内容统计"));
    EXPECT_NE (Access::telemetryRecord (e), record);
}

TEST_F (EditorShellTest, FeedbackHandsTheFormAddressToItsHook)
{
    auto editor = open();
    juce::String opened;
    Access::setFeedbackHook (*editor, [&opened] (const juce::String& url) { opened = url; });
    namedButton (*editor, "FeedbackButton").triggerClick();
    pumpPendingMessages();
    // The hook receives exactly the address the static accessor returns.
    EXPECT_EQ (opened, TavoMelodyAudioProcessorEditor::feedbackFormUrl());
    EXPECT_TRUE (opened.startsWith ("https://"));
}

TEST_F (EditorShellTest, HostRestoreWhileOpenReplacesTheWorkbenchAndDropsTheRunningGeneration)
{
    // A second processor produces saved-state data carrying a different style, prompt and
    // candidate.
    TavoMelodyAudioProcessor other;
    TavoMelodyUiState restored;
    restored.style = utf8 ("流行");
    restored.prompt = "from the project";
    restored.onboardingSkipped = true;
    other.setSessionIfRestoreRevisionMatches (restored, { { candidateWithNotes ("r", "Restored", 3) }, 0 },
                                              sessionOf (other).revision);
    const auto saved = savedStateOf (other);

    auto editor = open();
    auto& e = *editor;
    // The returned flag is set when the editor cancels the pretended generation.
    const auto cancel = Access::pretendGenerationRuns (e);

    // The restore arrives from another thread; the editor hears of it later.
    std::thread restorer ([&] { restore (processor, saved); });
    // Joining makes the restore finish before the write below, while the editor has not yet
    // handled it.
    restorer.join();

    // Writes made before the editor has re-read the processor are dropped.
    Access::prompt (e).setText ("typed before the callback", false);
    Access::store (e);
    EXPECT_EQ (processor.getUiState().prompt, "from the project");

    // The status shows the restore text only once the editor has handled the restore on the
    // message thread.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return Access::status (e) == utf8 ("已恢复宿主工程状态"); }, std::chrono::seconds (20)));
    EXPECT_TRUE (cancel->load());
    EXPECT_FALSE (generationRuns (e));
    EXPECT_EQ (namedButton (e, "GenerateButton").getButtonText(), utf8 ("生成 MIDI"));
    EXPECT_FALSE (namedButton (e, "GenerateButton").isEnabled());
    EXPECT_EQ (Access::selector (e, "style").getText(), utf8 ("流行"));
    EXPECT_EQ (Access::prompt (e).getText(), "from the project");
    ASSERT_EQ (Access::candidates (e).candidates.size(), 1u);
    EXPECT_EQ (Access::candidates (e).candidates[0].title, "Restored");
    EXPECT_FALSE (Access::onboardingVisible (e));

    // After the callback the editor writes again.
    Access::prompt (e).setText ("typed after", false);
    Access::store (e);
    EXPECT_EQ (processor.getUiState().prompt, "typed after");
}

TEST_F (EditorShellTest, ClosingWaitsForRunningWorkAndAppliesNoLateResult)
{
    auto editor = open();
    std::atomic<bool> started { false }, ended { false };
    // A shared_ptr keeps the flag alive for the async callback, whenever it runs. The SafePointer
    // becomes null when the editor is deleted.
    auto applied = std::make_shared<std::atomic<bool>> (false);
    juce::Component::SafePointer<juce::Component> safe (editor.get());
    ASSERT_TRUE (Access::importWorker (*editor).post ([&, applied, safe] (std::stop_token stop)
    {
        started = true;
        while (! stop.stop_requested())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Queued while the editor is being destroyed, but run only at pumpPendingMessages. By then
        // safe is null, so nothing is applied.
        juce::MessageManager::callAsync ([applied, safe] { if (safe != nullptr) *applied = true; });
        ended = true;
    }));
    ASSERT_TRUE (Access::gatewayWorker (*editor).post ([] (std::stop_token stop)
    {
        while (! stop.stop_requested())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }));
    // Waits until the import job is really running, so destruction has to stop work that is in
    // progress.
    while (! started)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // ended is true right after reset, which shows the editor's destruction waited for the import
    // job to finish.
    editor.reset();
    EXPECT_TRUE (ended.load());
    pumpPendingMessages();
    EXPECT_FALSE (applied->load());
}

TEST_F (EditorShellTest, ImportedFileBecomesTheOnlyCandidateAndExportsIntoTheLibrary)
{
    auto editor = open();
    auto& e = *editor;
    Access::dismissOnboarding (e);

    // createTempFile only yields an unused path; createDirectory turns it into the test's folder.
    const auto folder = juce::File::createTempFile ("import");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Night Bass.mid");
    const auto clip = candidateWithNotes ("x", "x", 8).midi;   // ends at tick 3600
    const auto bytes = tavo::melody::writeMidiClipData (clip);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // The extension check ignores case. One MIDI path among other files is enough for the drag to
    // be of interest.
    EXPECT_TRUE (e.isInterestedInFileDrag ({ "/tmp/notes.txt", file.getFullPathName().replace (".mid", ".MID") }));
    EXPECT_FALSE (e.isInterestedInFileDrag ({ "/tmp/notes.txt" }));

    // The text file is skipped and only the MIDI file is imported; the drop position is not used
    // here.
    e.filesDropped ({ folder.getChildFile ("readme.txt").getFullPathName(), file.getFullPathName() }, 0, 0);
    EXPECT_EQ (Access::status (e), utf8 ("正在导入 MIDI · 后台解析"));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return Access::status (e).startsWith (utf8 ("已导入 MIDI：")); }))
        << Access::status (e);
    ASSERT_EQ (Access::candidates (e).candidates.size(), 1u);
    const auto& imported = Access::candidates (e).candidates[0];
    EXPECT_EQ (imported.title, "Night Bass");
    // The id and title come from the file name without its extension.
    EXPECT_EQ (imported.id, "imported-midi-Night Bass");
    EXPECT_EQ (imported.role, "imported-midi");
    EXPECT_EQ (Access::selector (e, "bars").getText(), "1");
    EXPECT_EQ (sessionOf (processor).candidates.candidates.size(), 1u);
    EXPECT_TRUE (namedButton (e, "ExportButton").isEnabled());
    EXPECT_FALSE (Access::previewNotes (e).empty());

    // Export without the reveal hook, into a library folder below the test's folder.
    Access::setRevealHook (e, nullptr);
    Access::setLibraryHook (e, [folder]
    {
        tavo::melody::DawBrowserLibraryLocation location;
        location.targetDirectory = folder.getChildFile ("Library/Tavo Records/Tavo Melody");
        return location;
    });
    namedButton (e, "ExportButton").triggerClick();
    pumpPendingMessages();
    EXPECT_EQ (Access::status (e), utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    EXPECT_EQ (folder.getChildFile ("Library/Tavo Records/Tavo Melody").getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_TRUE (processor.getUiState().onboardingFirstSuccessCompleted);
    // The first successful export records the first success and clears the skipped flag.
    EXPECT_FALSE (processor.getUiState().onboardingSkipped);

    // The same candidate again reuses the file.
    namedButton (e, "ExportButton").triggerClick();
    pumpPendingMessages();
    EXPECT_EQ (folder.getChildFile ("Library/Tavo Records/Tavo Melody").getNumberOfChildFiles (juce::File::findFiles), 1);
    folder.deleteRecursively();
}
TEST_F (EditorShellTest, PreviewSpreadsManyNotesAndEndsHangingOnes)
{
    TavoMelodyUiState state;
    state.onboardingSkipped = true;

    std::vector<ClipEvent> many;
    // 5000 short notes, 10 ticks apart and 5 ticks long, all on one key.
    for (int i = 0; i < 5000; ++i)
    {
        many.push_back ({ i * 10, { 0x90, 60, 90 } });
        many.push_back ({ i * 10 + 5, { 0x80, 60, 0 } });
    }
    tavo::melody::MidiCandidate dense;
    dense.id = "dense";
    dense.title = "Dense";
    dense.midi = clipOf (many);

    // A note-on never switched off at 1000 in a clip whose last event is at 1200,
    // and two overlapping notes of one key (the first note-off ends the later one).
    tavo::melody::MidiCandidate hanging;
    hanging.id = "hanging";
    hanging.title = "Hanging";
    hanging.midi = clipOf ({ { 0, { 0x90, 64, 127 } }, { 100, { 0x90, 64, 64 } }, { 200, { 0x80, 64, 0 } },
                             { 300, { 0x80, 64, 0 } }, { 1000, { 0x91, 70, 100 } }, { 1200, { 0xB0, 1, 10 } } });

    storeSession (state, { { dense, hanging }, 0 });
    auto editor = open();
    auto& e = *editor;
    const auto& notes = Access::previewNotes (e);
    ASSERT_EQ (notes.size(), 1667u);   // stride 3: the 1st, 4th, 7th ... ended notes
    EXPECT_EQ (notes[0].startTick, 0);
    EXPECT_EQ (notes[1].startTick, 30);

    // Id 2 is the second candidate, Hanging. Sync notification rebuilds the preview before the
    // checks below.
    Access::selector (e, "candidate").setSelectedId (2, juce::sendNotificationSync);
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_EQ (notes[0].startTick, 100);   // newest first
    EXPECT_EQ (notes[0].endTick, 200);
    // Velocity is scaled to 0..1 by dividing by 127.
    EXPECT_NEAR (notes[0].velocity, 64.0f / 127.0f, 1e-6);
    EXPECT_EQ (notes[1].startTick, 0);
    EXPECT_EQ (notes[1].endTick, 300);
    // Status byte 0x91 is a note-on for MIDI channel 2, counted from 1. The hanging note is closed
    // at the clip's last event, tick 1200.
    EXPECT_EQ (notes[2].channel, 2);
    EXPECT_EQ (notes[2].startTick, 1000);
    EXPECT_EQ (notes[2].endTick, 1200);
    EXPECT_TRUE (Access::status (e).startsWith (utf8 ("已选择：Hanging · ")));
    // Choosing a candidate is written back to the processor's session.
    EXPECT_EQ (sessionOf (processor).candidates.selectedIndex, 1);
}

TEST_F (EditorShellTest, GuideFlagsFollowReopeningDismissingAndTheFirstRun)
{
    auto editor = open();
    auto& e = *editor;
    EXPECT_TRUE (Access::onboardingVisible (e));

    namedButton (e, "OnboardingSecondaryButton").triggerClick();   // "稍后处理": leave the guide
    pumpPendingMessages();
    EXPECT_FALSE (Access::onboardingVisible (e));
    EXPECT_TRUE (processor.getUiState().onboardingSkipped);
    EXPECT_EQ (Access::status (e), utf8 ("已进入主界面 · 云端生成暂不可用，请先恢复 Tavo 会话"));
    EXPECT_TRUE (Access::statusLabel (e).isVisible());

    // Reopening the guide clears the skipped flag and hides the workbench selectors.
    namedButton (e, "OnboardingButton").triggerClick();
    pumpPendingMessages();
    EXPECT_TRUE (Access::onboardingVisible (e));
    EXPECT_FALSE (processor.getUiState().onboardingSkipped);
    EXPECT_FALSE (Access::selector (e, "operation").isVisible());

    // Called directly, so the changes take effect at once without pumping messages.
    e.beginFirstRunFromOnboarding();
    EXPECT_FALSE (Access::onboardingVisible (e));
    EXPECT_EQ (Access::selector (e, "operation").getText(), utf8 ("从零生成"));
    EXPECT_EQ (Access::selector (e, "bars").getText(), "1");
    EXPECT_EQ (processor.getUiState().bars, "1");
    EXPECT_FALSE (processor.getUiState().onboardingSkipped);
    EXPECT_EQ (Access::status (e), utf8 ("首次生成路径：确认音乐意图后点击生成 MIDI，再导出并拖回 DAW"));

    // A new editor on the same processor shows the guide again: no flag is set.
    editor.reset();
    EXPECT_TRUE (Access::onboardingVisible (*open()));
}
} // namespace
