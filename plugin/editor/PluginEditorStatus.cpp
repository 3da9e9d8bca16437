// The host line, the gateway session check with the account display, the
// editor timer and the usage-statistics switch.
#include "PluginEditor.h"

#include "melody/account/AccountSession.h"
#include "melody/common/Utf8.h"

#include "melody/telemetry/TelemetryDelivery.h"

#include <optional>

using tavo::melody::utf8;

namespace
{
// The account e-mail with the local part cut to its first character.
juce::String maskedEmail (const juce::String& email)
{
    const auto trimmed = email.trim();
    const int at = trimmed.indexOfChar ('@');
    if (at <= 0)
        return {};
    return juce::String::charToString (trimmed[0]) + "***" + trimmed.substring (at);
}

// "missing" and "missing (keychain metadata present)": no credential.
bool isMissingCredentialSource (const juce::String& source)
{
    return source.trim().startsWithIgnoreCase ("missing");
}

// Where the credential comes from, as the status line names it.
juce::String aiSessionDetailForUser (const tavo::melody::AiGatewaySessionStatus& status)
{
    const auto& source = status.credentialSource;
    if (isMissingCredentialSource (source))
        return utf8 ("未配置");
    if (source == "tavo-account")
    {
        juce::StringArray parts;
        parts.add (utf8 ("Tavo 会话"));
        if (const auto email = maskedEmail (status.accountEmail); email.isNotEmpty())
            parts.add (email);
        if (! status.allowedTiers.isEmpty())
            parts.add (status.allowedTiers.joinIntoString ("/"));
        else if (status.accountAiTier.trim().isNotEmpty())
            parts.add (status.accountAiTier.trim());
        return parts.joinIntoString (utf8 (" · "));
    }
    if (source == "keychain")
        return utf8 ("本机 Keychain 配置");
    if (source == "environment")
        return utf8 ("环境变量配置");
    return utf8 ("本机 AI 配置");
}
} // namespace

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
    const auto id = ++sessionStatusRequestId;
    juce::Component::SafePointer<TavoMelodyAudioProcessorEditor> editor (this);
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
            status.reset();
        }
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
    tavo::melody::AiGatewaySessionStatus status;
    status.credentialConfigured = cloudAvailable;
    status.credentialSource = sessionSource;
    status.quotaAvailable = accountQuota.available;
    status.quotaRemaining = accountQuota.remaining;
    status.quotaTotal = accountQuota.total;
    applyAiSessionStatusForDisplay (status);
}

void TavoMelodyAudioProcessorEditor::applyAiSessionStatusForDisplay (const tavo::melody::AiGatewaySessionStatus& status)
{
    sessionReachable = status.ready;
    cloudAvailable = status.credentialConfigured || status.ready;
    accountSession = status.credentialSource == "tavo-account" || status.credentialSource == tavo::melody::ownAccountSessionSource;
    sessionSource = status.credentialSource;
    accountQuota = { status.quotaAvailable, status.quotaRemaining, status.quotaTotal };
    refreshUsageDisplay();
    sessionRefreshTicks = 0;
    refreshAccountButtonState();
    if (! generating)
    {
        generateButton.setEnabled (cloudAvailable);
        if (status.ready)
            setStatus (utf8 ("认证端点可达 · ") + aiSessionDetailForUser (status) + utf8 ("有效"));
        else if (status.credentialConfigured)
            setStatus (utf8 ("认证端点不可达 · 请检查 K905 地址或凭据"));
        else
            setStatus (utf8 ("云端引擎未配置 · 请配置本机 AI 会话或恢复 Tavo 会话"));
    }
    updateHostContextLabel();
    refreshOnboardingContent();
    repaint();
}

// A sign-out acts on where the credential comes from: while that is not
// known (a generation has just succeeded, but no check has named the source
// since a sign-out), there is nothing to sign out of, and local
// configuration is never cleared on a guess.
TavoMelodyAudioProcessorEditor::AccountAction TavoMelodyAudioProcessorEditor::accountButtonAction() const
{
    if (! cloudAvailable || isMissingCredentialSource (sessionSource))
        return AccountAction::connect;
    if (sessionSource == "tavo-account")
        return AccountAction::explainSynthLogin;
    if (sessionSource == tavo::melody::ownAccountSessionSource)
        return AccountAction::signOutOwn;
    return AccountAction::clearLocal;
}

void TavoMelodyAudioProcessorEditor::refreshAccountButtonState()
{
    juce::String text = utf8 ("登出"), tooltip;
    switch (accountButtonAction())
    {
        case AccountAction::connect:
            text = utf8 ("登录");
            tooltip = utf8 ("打开浏览器登录 Tavo 账号，完成后插件会读取 Melody 授权。");
            break;
        case AccountAction::explainSynthLogin:
            tooltip = utf8 ("Tavo 账号会话由 Tavo Synth 管理：本机登出请在 Tavo Synth 中退出登录。");
            break;
        case AccountAction::signOutOwn:
            tooltip = utf8 ("退出 Tavo Melody 账号会话：清除本机保存的 Melody 授权，不影响 Tavo Synth。");
            break;
        case AccountAction::clearLocal:
            tooltip = utf8 ("退出本机 Tavo Melody AI 会话：删除本机会话配置、Keychain 凭据与重放缓存。");
            break;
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
        telemetrySessionId = tavo::melody::createTavoTelemetrySessionId();
        telemetryLifecycle = std::make_shared<TelemetryLifecycle>();
        setStatus (wanted ? utf8 ("使用统计已开启 · 仅发送与 Tavo 账号关联的非内容统计")
                          : utf8 ("使用统计已关闭 · 不发送使用统计"));
        return;
    }
    privacyButton.setToggleState (! wanted, juce::dontSendNotification);
    refreshPrivacyButtonState();
    setStatus (utf8 ("隐私设置保存失败 · 已保留原设置"));
}
