// The host line, the gateway session check with the account display, the
// editor timer and the usage-statistics switch.
#include "editor/PluginEditor.h"

#include "workbench/SessionDisplay.h"

#include "melody/common/Utf8.h"
#include "melody/telemetry/TelemetryDelivery.h"

#include <optional>

using tavo::melody::utf8;


//==============================================================================
// Session and account.

void TavoMelodyAudioProcessorEditor::updateHostContextLabel()
{
    // Built from host tempo and metre, the candidate session and the two session flags; no
    // notification is sent, so setting the label triggers no listeners.
    hostContextLabel.setText (tavo::melody::hostContextLine (audioProcessor.getHostBpm(), audioProcessor.getHostTimeSigNumerator(),
                                                             audioProcessor.getHostTimeSigDenominator(), candidateSession,
                                                             sessionReachable, cloudAvailable),
                              juce::dontSendNotification);
}

void TavoMelodyAudioProcessorEditor::refreshAiSessionStatusAsync()
{
    // Each call takes a new id, and only the reply whose id is still the latest is applied. An
    // older, slower check therefore cannot overwrite a newer result.
    const auto id = ++sessionStatusRequestId;
    // The SafePointer becomes null if the editor is deleted before the reply reaches the message
    // thread.
    juce::Component::SafePointer<TavoMelodyAudioProcessorEditor> editor (this);
    // The hook is copied into the task, so the worker thread never reads editor members; without a
    // hook the default gateway verification runs.
    const auto check = sessionCheckHook;
    // A refused check simply never runs; the timer or the next caller tries
    // again. A check that runs posts one outcome unless stopped: its status,
    // or, when it threw, the failure.
    gatewayWorker.post ([editor, id, check] (std::stop_token stop)
    {
        std::optional<tavo::melody::AiGatewaySessionStatus> status;
        try
        {
            status = check ? check (stop) : tavo::melody::verifyAiGatewaySession (juce::File(), {}, stop);
        }
        catch (...)
        {
            // Any exception becomes an empty result, which the message thread turns into a failed
            // check.
            status.reset();
        }
        // A stopped check posts nothing, so a stopping worker leaves the editor untouched.
        if (stop.stop_requested())
            return;
        juce::MessageManager::callAsync ([editor, id, status = std::move (status)]
        {
            if (editor == nullptr || editor->sessionStatusRequestId.load() != id)
                return;
            if (status.has_value())
                editor->applyAiSessionStatusForDisplay (*status);
            else
                editor->applyFailedSessionCheck();
        });
    });
}

void TavoMelodyAudioProcessorEditor::applyFailedSessionCheck()
{
    // A failed check is shown as an unconfirmed status built from the values displayed so far. It
    // goes through the same display path as a real result.
    applyAiSessionStatusForDisplay (tavo::melody::unconfirmedSessionStatus (cloudAvailable, sessionSource, accountQuota));
}

void TavoMelodyAudioProcessorEditor::applyAiSessionStatusForDisplay (const tavo::melody::AiGatewaySessionStatus& status)
{
    const auto shown = tavo::melody::sessionStatusDisplay (status);
    sessionReachable = shown.sessionReachable;
    cloudAvailable = shown.cloudAvailable;
    accountSession = shown.accountSession;
    sessionSource = shown.sessionSource;
    accountQuota = shown.quota;
    refreshUsageDisplay();
    // timerCallback hands this count to sessionRecheckDue, and it restarts from zero after every
    // applied status.
    sessionRefreshTicks = 0;
    refreshAccountButtonState();
    // While a generation runs, the generate button and the status line belong to it, so neither is
    // changed here.
    if (! generating)
    {
        generateButton.setEnabled (cloudAvailable);
        setStatus (shown.statusText);
    }
    updateHostContextLabel();
    refreshOnboardingContent();
    repaint();
}

tavo::melody::AccountAction TavoMelodyAudioProcessorEditor::accountButtonAction() const
{
    return tavo::melody::accountActionForSession (cloudAvailable, sessionSource);
}

void TavoMelodyAudioProcessorEditor::refreshAccountButtonState()
{
    const auto shown = tavo::melody::accountButtonDisplay (accountButtonAction());
    // The text is set only when it differs, which skips a redundant update on every status
    // refresh.
    if (accountButton.getButtonText() != shown.text)
        accountButton.setButtonText (shown.text);
    accountButton.setTooltip (shown.tooltip);
}

void TavoMelodyAudioProcessorEditor::timerCallback()
{
    // On each timer tick the host line follows tempo and metre changes, and any account connection
    // advances one step. A session check starts when due.
    updateHostContextLabel();
    stepAccountConnect();
    if (tavo::melody::sessionRecheckDue (cloudAvailable, sessionReachable, sessionRefreshTicks))
        refreshAiSessionStatusAsync();
}

//==============================================================================
// Usage statistics switch.

void TavoMelodyAudioProcessorEditor::refreshPrivacyButtonState()
{
    const bool on = privacyButton.getToggleState();
    const auto text = on ? utf8 ("隐私 开") : utf8 ("隐私 关");
    if (privacyButton.getButtonText() != text)
        privacyButton.setButtonText (text);
    privacyButton.setTooltip (on ? utf8 ("已开启：仅发送与 Tavo 账号关联的非内容统计，不含提示词原文或 MIDI 原始音符事件。点击关闭。")
                                 : utf8 ("已关闭：不发送使用统计。开启后仅发送与 Tavo 账号关联的非内容统计，不含提示词原文或 MIDI 原始音符事件。"));
}

void TavoMelodyAudioProcessorEditor::togglePrivacy()
{
    const bool wanted = privacyButton.getToggleState();
    // The click has already flipped the toggle, so its state is the wanted setting. A missing hook
    // or a failed write counts as failure.
    if (consentWriterHook && consentWriterHook (wanted))
    {
        refreshPrivacyButtonState();
        // The old lifecycle is disabled before it is replaced, so anything still holding it sees
        // it switched off. A fresh session id and lifecycle then start a new usage session under
        // the new setting.
        telemetryLifecycle->enabled.store (false);
        telemetrySessionId = tavo::melody::createTavoTelemetrySessionId();
        telemetryLifecycle = std::make_shared<TelemetryLifecycle>();
        setStatus (wanted ? utf8 ("使用统计已开启 · 仅发送与 Tavo 账号关联的非内容统计")
                          : utf8 ("使用统计已关闭 · 不发送使用统计"));
        return;
    }
    // On failure the toggle is put back without notification, so the revert fires none of the
    // button's callbacks.
    privacyButton.setToggleState (! wanted, juce::dontSendNotification);
    refreshPrivacyButtonState();
    setStatus (utf8 ("隐私设置保存失败 · 已保留原设置"));
}
