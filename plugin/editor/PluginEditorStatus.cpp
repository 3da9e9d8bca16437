// The host line, the gateway session check with the account display, the
// editor timer and the usage-statistics switch.
#include "PluginEditor.h"

#include "melody/common/Utf8.h"

using tavo::melody::utf8;

//==============================================================================
// Session and account.

void TavoMelodyAudioProcessorEditor::updateHostContextLabel()
{
    const int index = selectedCandidateIndex();
    juce::String keySource;
    if (index < 0)
        keySource = utf8 (" · 调性手动");
    else if (candidateSession.candidates[(size_t) index].role == "imported-midi")
        keySource = utf8 (" · 调性来自 MIDI");
    else
        keySource = utf8 (" · 调性来自候选");

    const auto cloud = sessionReachable ? utf8 (" · 认证端点可达")
                       : cloudAvailable ? utf8 (" · 认证端点暂不可达")
                                        : utf8 (" · 云端未配置");

    const auto text = utf8 ("宿主 ") + juce::String (audioProcessor.getHostBpm(), 1) + utf8 (" BPM · ")
                      + juce::String (audioProcessor.getHostTimeSigNumerator()) + "/"
                      + juce::String (audioProcessor.getHostTimeSigDenominator()) + keySource + cloud;
    hostContextLabel.setText (text, juce::dontSendNotification);
}

void TavoMelodyAudioProcessorEditor::refreshAiSessionStatusAsync()
{
    // The gateway session check is not part of this build: every check ends
    // as one without a credential would, answered through the message queue
    // like a real result (and dropped the same way when a newer check started
    // or the editor closed).
    const auto id = ++sessionStatusRequestId;
    juce::Component::SafePointer<TavoMelodyAudioProcessorEditor> editor (this);
    juce::MessageManager::callAsync ([editor, id]
    {
        if (editor != nullptr && editor->sessionStatusRequestId.load() == id)
            editor->applyMissingSessionForDisplay();
    });
}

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
    sessionRefreshTicks = 0;
    refreshAccountButtonState();
    if (! generating)
    {
        generateButton.setEnabled (false);
        setStatus (utf8 ("云端引擎未配置 · 请配置本机 AI 会话或恢复 Tavo 会话"));
    }
    updateHostContextLabel();
    refreshOnboardingContent();
    repaint();
}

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
    if (accountButton.getButtonText() != text)
        accountButton.setButtonText (text);
    accountButton.setTooltip (tooltip);
}

void TavoMelodyAudioProcessorEditor::timerCallback()
{
    updateHostContextLabel();

    stepAccountConnect();

    if (cloudAvailable && ! sessionReachable)
    {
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
    if (consentWriterHook && consentWriterHook (wanted))
    {
        refreshPrivacyButtonState();
        telemetryLifecycle->enabled.store (false);
        telemetryLifecycle = std::make_shared<TelemetryLifecycle>();
        setStatus (wanted ? utf8 ("使用统计已开启 · 仅发送与 Tavo 账号关联的非内容统计")
                          : utf8 ("使用统计已关闭 · 不发送使用统计"));
        return;
    }
    privacyButton.setToggleState (! wanted, juce::dontSendNotification);
    refreshPrivacyButtonState();
    setStatus (utf8 ("隐私设置保存失败 · 已保留原设置"));
}
