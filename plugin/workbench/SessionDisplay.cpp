/*
 * Turns the gateway's session status into what the workbench shows: a status line, the cloud and
 * reachability state, quota figures, and the account button's action, label and tooltip. A status
 * can also be rebuilt from the last shown state when no fresh check is at hand. A tick counter
 * decides when an unconfirmed session is checked again.
 */
#include "workbench/SessionDisplay.h"

#include "melody/common/Utf8.h"
#include "melody/gateway/CredentialSources.h"
#include "melody/request/Operations.h"

namespace tavo::melody
{
namespace
{
// Timer ticks (250 ms) between two checks of an unconfirmed session.
constexpr int ticksBetweenRechecks = 60;

juce::String accountSessionDetail (const AiGatewaySessionStatus& status)
{
    juce::StringArray parts;
    parts.add (utf8 ("Tavo 会话"));
    // The masked address appears only when it can be masked.
    if (const auto email = maskedAccountEmail (status.accountEmail); email.isNotEmpty())
        parts.add (email);
    // The allowed tiers take precedence; the single account tier shows only when that list is
    // empty.
    if (! status.allowedTiers.isEmpty())
        parts.add (status.allowedTiers.joinIntoString ("/"));
    else if (status.accountAiTier.trim().isNotEmpty())
        parts.add (status.accountAiTier.trim());
    return parts.joinIntoString (utf8 (" · "));
}

juce::String sessionStatusLine (const AiGatewaySessionStatus& status)
{
    // Reachability decides first; a configured credential that cannot be reached gets the
    // address-or-credentials hint.
    if (status.ready)
        return utf8 ("认证端点可达 · ") + aiSessionDetailForUser (status) + utf8 ("有效");
    if (status.credentialConfigured)
        return utf8 ("认证端点不可达 · 请检查 K905 地址或凭据");
    return utf8 ("云端引擎未配置 · 请配置本机 AI 会话或恢复 Tavo 会话");
}
} // namespace

juce::String maskedAccountEmail (const juce::String& email)
{
    const auto trimmed = email.trim();
    const int at = trimmed.indexOfChar ('@');
    // No '@', or '@' as the first character, gives an empty text, so nothing of such an address is
    // shown.
    if (at <= 0)
        return {};
    // Keeps the first character and everything from '@' on: "ab@c" becomes "a***@c".
    return juce::String::charToString (trimmed[0]) + "***" + trimmed.substring (at);
}

juce::String aiSessionDetailForUser (const AiGatewaySessionStatus& status)
{
    const auto& source = status.credentialSource;
    if (isMissingCredentialSource (source))
        return utf8 ("未配置");
    if (isSiblingAccountCredentialSource (source))
        return accountSessionDetail (status);
    if (source == keychainCredentialSource)
        return utf8 ("本机 Keychain 配置");
    if (source == environmentCredentialSource)
        return utf8 ("环境变量配置");
    return utf8 ("本机 AI 配置");
}

SessionStatusDisplay sessionStatusDisplay (const AiGatewaySessionStatus& status)
{
    SessionStatusDisplay display;
    display.sessionReachable = status.ready;
    // A reachable session counts as cloud-available even without a configured credential.
    display.cloudAvailable = status.credentialConfigured || status.ready;
    display.accountSession = isAccountCredentialSource (status.credentialSource);
    display.sessionSource = status.credentialSource;
    display.quota = { status.quotaAvailable, status.quotaRemaining, status.quotaTotal };
    display.statusText = sessionStatusLine (status);
    return display;
}

AiGatewaySessionStatus unconfirmedSessionStatus (bool cloudAvailable, const juce::String& sessionSource,
                                                 const AccountQuotaDisplay& quota)
{
    // Reachability is not set here, so the rebuilt status carries only the configuration, source
    // and quota that were last shown.
    AiGatewaySessionStatus status;
    status.credentialConfigured = cloudAvailable;
    status.credentialSource = sessionSource;
    status.quotaAvailable = quota.available;
    status.quotaRemaining = quota.remaining;
    status.quotaTotal = quota.total;
    return status;
}

AccountAction accountActionForSession (bool cloudAvailable, const juce::String& sessionSource)
{
    if (! cloudAvailable || isMissingCredentialSource (sessionSource))
        return AccountAction::connect;
    if (isSiblingAccountCredentialSource (sessionSource))
        return AccountAction::explainSynthLogin;
    if (isOwnAccountCredentialSource (sessionSource))
        return AccountAction::signOutOwn;
    return AccountAction::clearLocal;
}

AccountButtonDisplay accountButtonDisplay (AccountAction action)
{
    switch (action)
    {
        case AccountAction::connect:
            return { utf8 ("登录"), utf8 ("打开浏览器登录 Tavo 账号，完成后插件会读取 Melody 授权。") };
        case AccountAction::explainSynthLogin:
            return { utf8 ("登出"), utf8 ("Tavo 账号会话由 Tavo Synth 管理：本机登出请在 Tavo Synth 中退出登录。") };
        case AccountAction::signOutOwn:
            return { utf8 ("登出"), utf8 ("退出 Tavo Melody 账号会话：清除本机保存的 Melody 授权，不影响 Tavo Synth。") };
        case AccountAction::clearLocal:
            // The clear-local action, like any value outside the switch, falls through to the
            // return below.
            break;
    }
    return { utf8 ("登出"), utf8 ("退出本机 Tavo Melody AI 会话：删除本机会话配置、Keychain 凭据与重放缓存。") };
}

juce::String hostContextLine (double bpm, int timeSigNumerator, int timeSigDenominator,
                              const MidiCandidateSession& session, bool sessionReachable, bool cloudAvailable)
{
    const int index = session.selectedIndex;
    // A selected index outside the list counts as no selection, so the key source reads as manual.
    const bool selected = index >= 0 && (size_t) index < session.candidates.size();
    const auto keySource = ! selected ? utf8 (" · 调性手动")
                           : session.candidates[(size_t) index].role == importedMidiRole ? utf8 (" · 调性来自 MIDI")
                                                                                          : utf8 (" · 调性来自候选");
    const auto cloud = sessionReachable ? utf8 (" · 认证端点可达")
                       : cloudAvailable ? utf8 (" · 认证端点暂不可达")
                                        : utf8 (" · 云端未配置");
    // The tempo keeps one decimal: 120 shows as "120.0".
    return utf8 ("宿主 ") + juce::String (bpm, 1) + utf8 (" BPM · ") + juce::String (timeSigNumerator) + "/"
           + juce::String (timeSigDenominator) + keySource + cloud;
}

bool sessionRecheckDue (bool cloudAvailable, bool sessionReachable, int& refreshTicks)
{
    // A session that is unavailable or already reachable is never rechecked, and its counter is
    // left unchanged.
    if (! cloudAvailable || sessionReachable)
        return false;
    // The counter is compared before it increments: starting from 0, the 60th call sees 59, resets
    // the counter to 0 and reports a recheck.
    if (refreshTicks++ < ticksBetweenRechecks - 1)
        return false;
    refreshTicks = 0;
    return true;
}
} // namespace tavo::melody
