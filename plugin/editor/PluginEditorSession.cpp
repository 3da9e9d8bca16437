// Session display, account button, usage-statistics switch, onboarding and the
// MIDI import and export flows of the workbench.
#include "PluginEditor.h"
#include "CandidateSummaries.h"
#include "DesktopOpener.h"
#include "HostDetection.h"
#include "melody/request/WorkbenchModes.h"
#include "melody/request/WorkbenchPitchKeys.h"
#include "melody/request/WorkbenchRequestInput.h"


#include "melody/common/Utf8.h"
#include "melody/midi/MidiFileIO.h"
#include "melody/midi/MidiRepair.h"
#include "melody/request/KeyScaleInference.h"
#include "melody/request/SourceRoleInference.h"

#include <algorithm>
#include <optional>

using tavo::melody::utf8;

//==============================================================================
// Session and account.

void TavoMelodyAudioProcessorEditor::updateHostContextLabel()
{
    // The key-source suffix follows the selection: a negative index (nothing selected) means the
    // key was set by hand, a candidate whose role is "imported-midi" means the key came from the
    // MIDI file, and any other candidate means it came from that candidate.
    const int index = selectedCandidateIndex();
    juce::String keySource;
    if (index < 0)
        keySource = utf8 (" · 调性手动");
    else if (candidateSession.candidates[(size_t) index].role == "imported-midi")
        keySource = utf8 (" · 调性来自 MIDI");
    else
        keySource = utf8 (" · 调性来自候选");

    // The cloud suffix is picked in priority order: reachable first, then configured but
    // unreachable, then not configured. applyMissingSessionForDisplay clears both flags, so after
    // it runs the label always shows the not-configured text.
    const auto cloud = sessionReachable ? utf8 (" · 认证端点可达")
                       : cloudAvailable ? utf8 (" · 认证端点暂不可达")
                                        : utf8 (" · 云端未配置");

    // BPM is formatted with one decimal place, so 120 shows as "120.0". timerCallback calls this
    // method on every tick, so the label keeps up with host tempo and meter changes.
    const auto text = utf8 ("宿主 ") + juce::String (audioProcessor.getHostBpm(), 1) + utf8 (" BPM · ")
                      + juce::String (audioProcessor.getHostTimeSigNumerator()) + "/"
                      + juce::String (audioProcessor.getHostTimeSigDenominator()) + keySource + cloud;
    hostContextLabel.setText (text, juce::dontSendNotification);
}

// Each call takes a new id from the atomic counter. A queued answer is applied only if its id is
// still the latest. For example, if calls take ids 5 and 6, the callback for 5 sees 6 and does
// nothing.
void TavoMelodyAudioProcessorEditor::refreshAiSessionStatusAsync()
{
    // The gateway session check is not part of this build: every check ends
    // as one without a credential would, answered through the message queue
    // like a real result (and dropped the same way when a newer check started
    // or the editor closed).
    const auto id = ++sessionStatusRequestId;
    // The SafePointer becomes null if the editor is deleted before the queued lambda runs, so the
    // callback never touches a destroyed editor.
    juce::Component::SafePointer<TavoMelodyAudioProcessorEditor> editor (this);
    juce::MessageManager::callAsync ([editor, id]
    {
        if (editor != nullptr && editor->sessionStatusRequestId.load() == id)
            editor->applyMissingSessionForDisplay();
    });
}

// All session and quota state is reset to signed-out before the display refreshes.
// refreshUsageDisplay, refreshAccountButtonState, updateHostContextLabel and
// refreshOnboardingContent all read these fields, so the resets must come first.
void TavoMelodyAudioProcessorEditor::applyMissingSessionForDisplay()
{
    sessionReachable = false;
    cloudAvailable = false;
    accountSession = false;
    sessionSource = "missing";
    quotaAvailable = false;
    quotaRemaining = 0;
    quotaTotal = 0;
    refreshUsageDisplay();
    // Restarts the tick count that timerCallback uses to schedule its next session retry.
    sessionRefreshTicks = 0;
    refreshAccountButtonState();
    // The generate button and status line are left alone while a generation runs, so an active
    // generation keeps its own button state and progress message.
    if (! generating)
    {
        generateButton.setEnabled (false);
        setStatus (utf8 ("云端引擎未配置 · 请配置本机 AI 会话或恢复 Tavo 会话"));
    }
    updateHostContextLabel();
    refreshOnboardingContent();
    repaint();
}

// The button reads as sign-in when the cloud is unavailable and as sign-out otherwise. The
// sign-out tooltip has three cases keyed on sessionSource: "tavo-account", "tavo-melody-account",
// and any other value.
void TavoMelodyAudioProcessorEditor::refreshAccountButtonState()
{
    juce::String text, tooltip;
    if (! cloudAvailable)
    {
        text = utf8 ("登录");
        tooltip = utf8 ("打开浏览器登录 Tavo 账号，完成后插件会读取 Melody 授权。");
    }
    else
    {
        text = utf8 ("登出");
        if (sessionSource == "tavo-account")
            tooltip = utf8 ("Tavo 账号会话由 Tavo Synth 管理：本机登出请在 Tavo Synth 中退出登录。");
        else if (sessionSource == "tavo-melody-account")
            tooltip = utf8 ("退出 Tavo Melody 账号会话：清除本机保存的 Melody 授权，不影响 Tavo Synth。");
        else
            tooltip = utf8 ("退出本机 Tavo Melody AI 会话：删除本机会话配置、Keychain 凭据与重放缓存。");
    }
    // The text is replaced only when it differs. This lets the method run on every session refresh
    // without touching an unchanged button.
    if (accountButton.getButtonText() != text)
        accountButton.setButtonText (text);
    accountButton.setTooltip (tooltip);
}

void TavoMelodyAudioProcessorEditor::accountButtonClicked()
{
    // With the cloud available, a click acts as sign-out. The branches mirror the tooltip cases in
    // refreshAccountButtonState.
    if (cloudAvailable)
    {
        // applyMissingSessionForDisplay sets its own not-configured status. The sign-out message
        // is set after it so that it replaces that status, and a fresh session check is then
        // queued.
        const auto signedOut = [this] (const char* message)
        {
            applyMissingSessionForDisplay();
            setStatus (utf8 (message));
            refreshAiSessionStatusAsync();
        };
        // For a Tavo account session no hook is called; only a status message is shown.
        if (sessionSource == "tavo-account")
            setStatus (utf8 ("Tavo 账号会话由 Tavo Synth 管理 · 请在 Tavo Synth 中退出登录后重新打开插件"));
        else if (sessionSource == "tavo-melody-account")
        {
            // A hook that is missing counts as a failure. Sign-out succeeds only when the hook
            // exists and returns true.
            if (signOutHook && signOutHook())
                signedOut ("已登出 · Tavo Melody 账号会话已清除");
            else
                setStatus (utf8 ("登出失败 · 未能清除 Tavo Melody 账号会话"));
        }
        else if (clearAiSessionHook && clearAiSessionHook())
            signedOut ("已登出 · 本机 AI 会话已清除，重新登录后可继续生成");
        else
            setStatus (utf8 ("登出失败 · 未能完整清除本机 AI 会话，请重试"));
        return;
    }

    // While a connect task is marked in flight, a second click is refused instead of starting a
    // parallel connect.
    if (connectTaskInFlight.load())
    {
        setStatus (utf8 ("账号连接请求进行中 · 请先完成浏览器登录"));
        return;
    }
    // The account connect service is not part of this build: the connect
    // cannot start.
    setStatus (utf8 ("账号连接任务无法启动 · 请重试"));
}

void TavoMelodyAudioProcessorEditor::timerCallback()
{
    updateHostContextLabel();

    // A pending connect code expires once the wall-clock time passes connectDeadlineMs. Its poll
    // count is reset along with it.
    if (pendingConnectCode.isNotEmpty() && juce::Time::currentTimeMillis() >= connectDeadlineMs)
    {
        pendingConnectCode.clear();
        connectPollTicks = 0;
        setStatus (utf8 ("账号连接已超时 · 请重新点击登录"));
    }

    if (cloudAvailable && ! sessionReachable)
    {
        // The counter is post-incremented, so the retry fires on the 60th tick spent configured
        // but unreachable (n == 59). The counter then restarts at zero. Ticks are counted only in
        // that state.
        const int n = sessionRefreshTicks++;
        if (n >= 59)
        {
            sessionRefreshTicks = 0;
            refreshAiSessionStatusAsync();
        }
    }
}

//==============================================================================
// Usage statistics switch.

void TavoMelodyAudioProcessorEditor::refreshPrivacyButtonState()
{
    // Text and tooltip are derived from the toggle state alone, so this method must run after any
    // change to that state.
    const bool on = privacyButton.getToggleState();
    const auto text = on ? utf8 ("隐私 开") : utf8 ("隐私 关");
    if (privacyButton.getButtonText() != text)
        privacyButton.setButtonText (text);
    privacyButton.setTooltip (on ? utf8 ("已开启：仅发送与 Tavo 账号关联的非内容统计，不含提示词原文或 MIDI 原始音符事件。点击关闭。")
                                 : utf8 ("已关闭：不发送使用统计。开启后仅发送与 Tavo 账号关联的非内容统计，不含提示词原文或 MIDI 原始音符事件。"));
}

void TavoMelodyAudioProcessorEditor::togglePrivacy()
{
    // The toggle's current state is taken as the requested setting. If saving fails, the toggle is
    // set to the opposite value, which restores the previous setting.
    const bool wanted = privacyButton.getToggleState();
    if (consentWriterHook && consentWriterHook (wanted))
    {
        refreshPrivacyButtonState();
        // The old lifecycle is switched off through its enabled flag before it is replaced. Any
        // holder of the old shared object then sees it disabled, while the new consent starts with
        // a fresh object.
        telemetryLifecycle->enabled.store (false);
        telemetryLifecycle = std::make_shared<TelemetryLifecycle>();
        setStatus (wanted ? utf8 ("使用统计已开启 · 仅发送与 Tavo 账号关联的非内容统计")
                          : utf8 ("使用统计已关闭 · 不发送使用统计"));
        return;
    }
    // dontSendNotification reverts the toggle without notifying its listeners, so the click
    // handler is not triggered again.
    privacyButton.setToggleState (! wanted, juce::dontSendNotification);
    refreshPrivacyButtonState();
    setStatus (utf8 ("隐私设置保存失败 · 已保留原设置"));
}

//==============================================================================
// Onboarding.

void TavoMelodyAudioProcessorEditor::setOnboardingVisible (bool visible)
{
    // The onboarding overlay and the workbench exclude each other. Every workbench control gets
    // !visible and every onboarding control gets visible.
    onboardingVisible = visible;
    refreshOnboardingContent();

    juce::Component* const workbench[] = {
        &titleLabel, &subtitleLabel, &hostContextLabel, &usageLabel, &accountButton, &privacyButton, &feedbackButton,
        &onboardingButton, &promptEditor, &statusLabel, &generateButton, &exportButton, &importMidiButton,
        &candidateSelector, &modelTierSelector, &keySelector, &scaleSelector, &styleSelector, &emotionSelector,
        &roleSelector, &instrumentSelector, &barsSelector, &densitySelector, &grooveSelector, &complexitySelector,
        &variationSelector, &operationSelector, &seedButton,
    };
    for (auto* component : workbench)
        component->setVisible (! visible);
    for (auto& button : modeButtons)
        button.setVisible (! visible);
    for (auto& key : pianoKeys)
        key.setVisible (! visible);
    // The retry button is hidden in both directions; this method never shows it again.
    retryButton.setVisible (false);

    onboardingBackdrop.setVisible (visible);
    // The onboarding browser is optional and may be null, here and in the raise loop below.
    if (onboardingBrowser != nullptr)
        onboardingBrowser->setVisible (visible);
    for (auto* component : std::initializer_list<juce::Component*> { &onboardingTitleLabel, &onboardingBodyLabel,
                                                                     &onboardingPrimaryButton, &onboardingSecondaryButton,
                                                                     &onboardingImportButton })
        component->setVisible (visible);

    if (visible)
    {
        // toFront(false) raises each overlay component in list order without taking keyboard
        // focus. The primary button, listed last, ends up on top of the stack.
        for (auto* component : std::initializer_list<juce::Component*> { &onboardingBackdrop, onboardingBrowser.get(),
                                                                         &onboardingTitleLabel, &onboardingBodyLabel,
                                                                         &onboardingImportButton, &onboardingSecondaryButton,
                                                                         &onboardingPrimaryButton })
            if (component != nullptr)
                component->toFront (false);
    }
    else
    {
        // When returning to the workbench, the blanket show above is narrowed. Intent controls
        // follow the current mode, and the candidate selector appears only when there are at least
        // two candidates.
        updateIntentControlVisibility();
        candidateSelector.setVisible (candidateSession.candidates.size() >= 2);
    }
    // Layout is recomputed because the visible set of components has changed.
    resized();
    repaint();
}

void TavoMelodyAudioProcessorEditor::refreshOnboardingContent()
{
    const auto setButtonText = [] (juce::TextButton& button, const juce::String& text)
    {
        if (button.getButtonText() != text)
            button.setButtonText (text);
    };
    // The texts depend only on cloudAvailable. Without the cloud, the primary button is labelled
    // for entering the main interface and the secondary one for postponing.
    if (cloudAvailable)
    {
        onboardingTitleLabel.setText (utf8 ("第一次生成 MIDI"), juce::dontSendNotification);
        onboardingBodyLabel.setText (utf8 ("确认 BPM 和拍号 · 默认生成 1 bar 候选 · 导出 MIDI 后在 Finder 显示，再拖回 DAW 继续编辑"),
                                     juce::dontSendNotification);
        setButtonText (onboardingPrimaryButton, utf8 ("开始第一次生成"));
        setButtonText (onboardingSecondaryButton, utf8 ("进入主界面"));
    }
    else
    {
        onboardingTitleLabel.setText (utf8 ("云端引擎未配置"), juce::dontSendNotification);
        onboardingBodyLabel.setText (utf8 ("请配置本机 AI 会话或恢复 Tavo 会话；也可以进入主界面查看宿主 BPM、导入 MIDI，生成暂不可用。"),
                                     juce::dontSendNotification);
        setButtonText (onboardingPrimaryButton, utf8 ("进入主界面"));
        setButtonText (onboardingSecondaryButton, utf8 ("稍后处理"));
    }
}

void TavoMelodyAudioProcessorEditor::showOnboarding()
{
    auto settings = audioProcessor.getUiState();
    // The skipped flag is cleared only while no first success has been recorded.
    if (! settings.onboardingFirstSuccessCompleted)
        audioProcessor.setOnboardingSkippedUnlessCompleted (false);
    setOnboardingVisible (true);
}

void TavoMelodyAudioProcessorEditor::dismissOnboardingForCreativeWorkbench()
{
    // Dismissing records the skip in the processor before the overlay hides.
    audioProcessor.setOnboardingSkippedUnlessCompleted (true);
    setOnboardingVisible (false);
    setStatus (cloudAvailable ? utf8 ("已进入主界面 · 可随时从右上角重新打开引导")
                              : utf8 ("已进入主界面 · 云端生成暂不可用，请先恢复 Tavo 会话"));
}

void TavoMelodyAudioProcessorEditor::beginFirstRunFromOnboarding()
{
    // Resets to mode 0 with its operations and sets bars to 1, matching the one-bar default named
    // in the onboarding text. The UI state is stored in the processor before the overlay hides.
    rebuildOperationChoicesForMode (0, false);
    updateModeRailState();
    updateIntentControlVisibility();
    barsSelector.setText ("1", juce::dontSendNotification);
    storeCurrentUiStateToProcessor();
    setOnboardingVisible (false);
    setStatus (utf8 ("首次生成路径：确认音乐意图后点击生成 MIDI，再导出并拖回 DAW"));
}

//==============================================================================
// MIDI import and export.

bool TavoMelodyAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A drag is accepted if any entry is an absolute path ending in .mid or .midi. filesDropped
    // then imports only the first such file and ignores the rest.
    for (const auto& path : files)
        if (juce::File::isAbsolutePath (path) && juce::File (path).hasFileExtension (".mid;.midi"))
            return true;
    return false;
}

void TavoMelodyAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& path : files)
    {
        if (juce::File::isAbsolutePath (path) && juce::File (path).hasFileExtension (".mid;.midi"))
        {
            beginImportMidiFile (juce::File (path));
            return;
        }
    }
}

void TavoMelodyAudioProcessorEditor::showImportMidiChooser()
{
    // Any earlier chooser is destroyed before a new one is made, so at most one chooser exists at
    // a time.
    importFileChooser.reset();
    importFileChooser = std::make_unique<juce::FileChooser> (utf8 ("选择 MIDI 文件"), juce::File(), "*.mid;*.midi", true);
    juce::Component::SafePointer<TavoMelodyAudioProcessorEditor> editor (this);
    // The chooser runs asynchronously, so the editor may be gone when the callback fires; hence
    // the SafePointer check.
    importFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [editor] (const juce::FileChooser& chooser)
                                    {
                                        if (editor == nullptr)
                                            return;
                                        const auto chosen = chooser.getResult();
                                        if (chosen.existsAsFile())
                                            editor->beginImportMidiFile (chosen);
                                        // Released after the callback has returned.
                                        juce::MessageManager::callAsync ([editor]
                                        {
                                            if (editor != nullptr)
                                                editor->importFileChooser.reset();
                                        });
                                    });
}

// What the import task hands to the message thread.
struct TavoMelodyAudioProcessorEditor::MidiImportOutcome
{
    // The worker thread fills every field. requestId is compared with importRequestId to drop
    // stale results. The time signature is the host's at the moment the task was posted and
    // defaults to 4/4.
    juce::File file;
    std::uint64_t requestId = 0;
    tavo::melody::MidiFileImportResult result;
    juce::MidiBuffer repairedClip;
    tavo::melody::MidiClipMetrics metrics;
    std::optional<tavo::melody::InferredKeyScale> inferredKey;
    juce::String sourceRole;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
};

namespace
{
// The title comes from the trimmed file name, with a fixed fallback when that is empty. The id is
// built from a legal-file-name form of the title, so two files with the same name get the same id.
// The "imported-midi" role is what updateHostContextLabel checks. Missing metadata falls back to
// defaults and a seed and variant of zero.
tavo::melody::MidiCandidate importedCandidate (const TavoMelodyAudioProcessorEditor::MidiImportOutcome& outcome)
{
    tavo::melody::MidiCandidate candidate;
    candidate.title = outcome.file.getFileNameWithoutExtension().trim();
    if (candidate.title.isEmpty())
        candidate.title = "Imported MIDI";
    candidate.id = "imported-midi-" + juce::File::createLegalFileName (candidate.title);
    candidate.role = "imported-midi";
    candidate.midi = outcome.repairedClip;
    candidate.articulations = outcome.result.articulations;
    candidate.generation = outcome.result.generation.value_or (tavo::melody::MidiGenerationMetadata {});
    candidate.seed = outcome.result.candidateSeed.value_or (0);
    candidate.variantIndex = outcome.result.variantIndex.value_or (0);
    return candidate;
}
} // namespace

void TavoMelodyAudioProcessorEditor::beginImportMidiFile (const juce::File& file)
{
    // The extension is checked again here because the chooser path reaches this method without the
    // drag filter.
    if (! file.hasFileExtension (".mid;.midi"))
        return;

    // The id is counter + 1 but is stored only if the worker accepts the task. A rejected post
    // therefore leaves a pending import's id valid. The result is delivered through the message
    // queue, so the store below happens before the result is checked.
    const std::uint64_t id = importRequestId.load() + 1;
    // Both parts of the time signature are clamped to at least 1, which keeps the ticksPerBar
    // division in applyImportOutcome away from zero.
    const int numerator = std::max (1, audioProcessor.getHostTimeSigNumerator());
    const int denominator = std::max (1, audioProcessor.getHostTimeSigDenominator());
    setStatus (utf8 ("正在导入 MIDI · 后台解析"));

    juce::Component::SafePointer<TavoMelodyAudioProcessorEditor> editor (this);
    const bool accepted = importWorker.post ([editor, file, id, numerator, denominator] (std::stop_token stop)
    {
        // The stop token is checked before and after the parsing work. A stopped task posts
        // nothing to the message thread.
        if (stop.stop_requested())
            return;
        auto outcome = std::make_shared<MidiImportOutcome>();
        outcome->file = file;
        outcome->requestId = id;
        outcome->timeSigNumerator = numerator;
        outcome->timeSigDenominator = denominator;
        outcome->result = tavo::melody::importMidiClipFile (file);
        // Repair runs only on a successful import, with the full 0–127 note range, velocities
        // 1–127 and a minimum length of one tick. If the import fails, repairedClip stays empty
        // and the metrics count no notes.
        if (outcome->result.errorMessage.isEmpty())
        {
            tavo::melody::MidiRepairOptions options;
            options.lowestNote = 0;
            options.highestNote = 127;
            options.minVelocity = 1;
            options.maxVelocity = 127;
            options.minNoteLengthTicks = 1;
            outcome->repairedClip = tavo::melody::repairMidiClip (outcome->result.midi, options);
        }
        outcome->metrics = tavo::melody::analyzeMidiClip (outcome->repairedClip);
        // Key and source role are inferred only when there is at least one note-on. Otherwise
        // inferredKey stays empty and sourceRole stays blank.
        if (outcome->metrics.noteOns >= 1)
        {
            outcome->inferredKey = tavo::melody::inferKeyScaleFromMidi (outcome->repairedClip);
            outcome->sourceRole = tavo::melody::inferMidiSourceRole (outcome->repairedClip);
        }
        if (stop.stop_requested())
            return;
        juce::MessageManager::callAsync ([editor, outcome]
        {
            // The result is dropped if the editor is gone or a newer import has taken the request
            // id.
            if (editor == nullptr || editor->importRequestId.load() != outcome->requestId)
                return;
            editor->applyImportOutcome (*outcome);
        });
    });

    if (accepted)
        importRequestId.store (id);
    else
        setStatus (utf8 ("后台任务繁忙，MIDI 尚未导入"));
}

void TavoMelodyAudioProcessorEditor::applyImportOutcome (const MidiImportOutcome& outcome)
{
    // Errors are reported before the empty-clip check. Only a clip with notes replaces the
    // candidate list.
    if (outcome.result.errorMessage.isNotEmpty())
    {
        setStatus (utf8 ("MIDI 导入失败：") + outcome.result.errorMessage);
        return;
    }
    if (outcome.metrics.noteOns == 0)
    {
        setStatus (utf8 ("MIDI 文件没有可用音符 · 请导入旋律、和弦、贝斯或鼓组"));
        return;
    }

    // The import replaces every existing candidate with the single imported one and selects it.
    candidateSession.candidates.clear();
    candidateSession.candidates.push_back (importedCandidate (outcome));
    candidateSession.selectedIndex = 0;
    updateCandidateBrowser();

    // The bar length in ticks uses integer division. For 4/4 it is (3840/4)*4 = 3840; for 6/8 it
    // is (3840/8)*6 = 2880.
    const int ticksPerBar = std::max (1, (3840 / outcome.timeSigDenominator) * outcome.timeSigNumerator);
    // This is a ceiling division. An endTick of 5000 in 4/4 gives (5000+3839)/3840 = 2 bars. An
    // endTick of 0 gives 0, which is clamped to 1.
    const int bars = std::max (1, (outcome.metrics.endTick + ticksPerBar - 1) / ticksPerBar);
    barsSelector.setText (juce::String (bars), juce::dontSendNotification);

    juce::String keyNote;
    if (outcome.inferredKey.has_value())
    {
        keySelector.setText (outcome.inferredKey->keyRoot, juce::dontSendNotification);
        scaleSelector.setText (outcome.inferredKey->scale, juce::dontSendNotification);
        // The piano keys are redrawn from the newly inferred key and scale.
        updatePianoFromKeyScale();
        keyNote = utf8 (" · 推断调性：") + outcome.inferredKey->keyRoot + " " + outcome.inferredKey->scale;
    }

    // The export memory is cleared after the session is stored, so the next export writes a file
    // for this import instead of reusing the previous candidate's path.
    storeCurrentCandidateSessionToProcessor();
    exportedFilePath.clear();
    exportedCandidateKey.clear();
    refreshExportButtonState();
    setStatus (utf8 ("已导入 MIDI：") + tavo::melody::formatMidiMetricSummary (outcome.metrics) + utf8 (" · 源素材：")
               + tavo::melody::sourceRoleLabel (outcome.sourceRole) + keyNote);
    // Usage statistics are not part of this build: nothing is sent.
    updateHostContextLabel();
    // Only the pitch-key and stage areas are repainted, each clipped to the editor bounds.
    repaint (pitchKeysArea.expanded (6).getIntersection (getLocalBounds()));
    repaint (stageArea.getIntersection (getLocalBounds()));
}

void TavoMelodyAudioProcessorEditor::exportSelectedCandidate()
{
    // Export needs a selected candidate whose clip has at least one note-on.
    const int index = selectedCandidateIndex();
    if (index < 0 || tavo::melody::analyzeMidiClip (candidateSession.candidates[(size_t) index].midi).noteOns <= 0)
    {
        setStatus (utf8 ("无 MIDI 候选可导出"));
        return;
    }
    const auto& candidate = candidateSession.candidates[(size_t) index];
    // This key decides whether a remembered file belongs to the candidate. The key is the
    // candidate id, or title:role when the id is empty.
    const auto key = candidate.id.isNotEmpty() ? candidate.id : candidate.title + ":" + candidate.role;

    juce::String path;
    // A remembered path is reused only if it is absolute, belongs to the same candidate and still
    // exists. Repeated exports of one candidate therefore point at one file.
    const juce::File remembered (juce::File::isAbsolutePath (exportedFilePath) ? exportedFilePath : juce::String());
    if (exportedCandidateKey == key && exportedFilePath.isNotEmpty() && remembered.existsAsFile())
    {
        path = exportedFilePath;
    }
    else
    {
        // A location hook, when set, overrides the location found from the detected DAW host.
        const auto location = libraryLocationHook ? libraryLocationHook()
                                                  : tavo::melody::resolveDawBrowserLibraryLocation (tavo::melody::detectDawBrowserHost());
        const auto written = tavo::melody::exportMidiCandidateFile (candidate, location.targetDirectory);
        // An empty File result counts as a failed write and gives an empty path.
        path = written == juce::File() ? juce::String() : written.getFullPathName();
        // Only a non-directory result is remembered together with its candidate key.
        if (path.isNotEmpty() && ! written.isDirectory())
        {
            exportedFilePath = path;
            exportedCandidateKey = key;
        }
    }
    // After either branch, exportedFilePath holds the path used this time, and it is empty when
    // the write failed.
    exportedFilePath = path;

    const juce::File exported (exportedFilePath.isNotEmpty() ? exportedFilePath : juce::String());
    if (exportedFilePath.isEmpty() || ! exported.existsAsFile())
    {
        setStatus (utf8 ("MIDI 导出失败"));
        return;
    }
    // Revealing the file is optional and happens only when a hook is set.
    if (revealFileHook)
        revealFileHook (exported);
    // Usage statistics are not part of this build: nothing is sent.
    audioProcessor.recordOnboardingFirstSuccess();
    setOnboardingVisible (false);
    setStatus (utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    statusLabel.setTooltip (utf8 ("已保存到 DAW 库中的 Tavo Records / Tavo Melody"));
}
