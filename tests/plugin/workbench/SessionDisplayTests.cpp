// What the workbench shows of the gateway session, decided without a window:
// the status line's credential detail, the session members and status text
// of an applied status, the account button, the host line and the timer's
// re-check.
#include "workbench/SessionDisplay.h"

#include "melody/common/Utf8.h"
#include "melody/gateway/CredentialSources.h"

#include <gtest/gtest.h>

namespace tavo::melody::test
{
namespace
{
// Clears the tier list so the credential detail gets no tier suffix unless a test adds tiers.
AiGatewaySessionStatus statusFrom (const char* source, bool ready = true, bool configured = true)
{
    AiGatewaySessionStatus status;
    status.ready = ready;
    status.credentialConfigured = configured;
    status.credentialSource = source;
    status.allowedTiers.clear();
    return status;
}

MidiCandidate candidateWithRole (const char* role)
{
    MidiCandidate candidate;
    candidate.id = "c";
    candidate.role = role;
    return candidate;
}
} // namespace

// Only the missing source is matched loosely: trimmed, case-insensitive and even with trailing
// text. Every other source must match exactly, and anything unmatched, including keychain with a
// leading space, falls back to the generic local label.
TEST (SessionDisplay, TheCredentialDetailFollowsTheSource)
{
    const struct
    {
        const char* source;
        const char* detail;
    } cases[] = {
        { "missing", "未配置" },
        { " MISSING (keychain metadata present)", "未配置" },
        { "Missing", "未配置" },
        { "keychain", "本机 Keychain 配置" },
        { "environment", "环境变量配置" },
        { "config-file", "本机 AI 配置" },
        { "tavo-melody-account", "本机 AI 配置" },
        { "unknown", "本机 AI 配置" },
        { " keychain", "本机 AI 配置" },   // compared exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ (aiSessionDetailForUser (statusFrom (c.source)), utf8 (c.detail)) << c.source;
}

TEST (SessionDisplay, TheSiblingAccountShowsTheMaskedEmailAndTheTiers)
{
    // For the tavo-account source the detail joins a session label, the masked email and the tiers
    // separated by slashes.
    auto status = statusFrom ("tavo-account");
    // The spaces around the email are trimmed before masking.
    status.accountEmail = " alice@example.com ";
    status.allowedTiers = { "Lumo", "Vantor", "Zentra" };
    EXPECT_EQ (aiSessionDetailForUser (status), utf8 ("Tavo 会话 · a***@example.com · Lumo/Vantor/Zentra"));
    EXPECT_EQ (sessionStatusDisplay (status).statusText,
               utf8 ("认证端点可达 · Tavo 会话 · a***@example.com · Lumo/Vantor/Zentra有效"));

    status.allowedTiers.clear();
    // Without tiers the trimmed account tier is shown, and an email with nothing before the @
    // masks to empty and is left out.
    status.accountAiTier = " Vantor ";
    status.accountEmail = "@example.com";
    EXPECT_EQ (aiSessionDetailForUser (status), utf8 ("Tavo 会话 · Vantor"));

    // The first character is kept whole even when it is not ASCII, followed by three asterisks and
    // the domain.
    EXPECT_EQ (maskedAccountEmail (utf8 ("张三@example.cn")), utf8 ("张***@example.cn"));
    EXPECT_EQ (maskedAccountEmail ("no-at-sign"), juce::String());
    EXPECT_EQ (maskedAccountEmail ({}), juce::String());
}

TEST (SessionDisplay, AnAppliedStatusSetsTheSessionAndTheStatusLine)
{
    // Ready and configured gives reachable and cloud available; keychain is not an account
    // session.
    const auto ready = sessionStatusDisplay (statusFrom ("keychain"));
    EXPECT_TRUE (ready.sessionReachable);
    EXPECT_TRUE (ready.cloudAvailable);
    EXPECT_FALSE (ready.accountSession);
    EXPECT_EQ (ready.statusText, utf8 ("认证端点可达 · 本机 Keychain 配置有效"));

    // Not ready but configured keeps the cloud available while marking it unreachable, and the
    // status text switches to the unreachable hint in place of the detail.
    const auto unconfirmed = sessionStatusDisplay (statusFrom ("tavo-melody-account", false, true));
    EXPECT_FALSE (unconfirmed.sessionReachable);
    EXPECT_TRUE (unconfirmed.cloudAvailable);
    EXPECT_TRUE (unconfirmed.accountSession);
    EXPECT_EQ (unconfirmed.statusText, utf8 ("认证端点不可达 · 请检查 K905 地址或凭据"));

    auto missing = statusFrom ("missing", false, false);
    // Quota fields pass through even when no credential is configured.
    missing.quotaAvailable = true;
    missing.quotaRemaining = 3;
    missing.quotaTotal = 10;
    const auto none = sessionStatusDisplay (missing);
    EXPECT_FALSE (none.cloudAvailable);
    EXPECT_EQ (none.sessionSource, "missing");
    EXPECT_TRUE (none.quota.available);
    EXPECT_EQ (none.quota.remaining, 3);
    EXPECT_EQ (none.quota.total, 10);
    EXPECT_EQ (none.statusText, utf8 ("云端引擎未配置 · 请配置本机 AI 会话或恢复 Tavo 会话"));

    // Account sessions are told apart by the exact, untrimmed source.
    EXPECT_TRUE (sessionStatusDisplay (statusFrom ("tavo-account")).accountSession);
    EXPECT_FALSE (sessionStatusDisplay (statusFrom ("tavo-account ")).accountSession);
}

TEST (SessionDisplay, AFailedCheckStandsForTheLastKnownSessionUnconfirmed)
{
    // The arguments are the last known configured flag, source and quota; the result is a status
    // that is not ready but keeps all three.
    const auto status = unconfirmedSessionStatus (true, "tavo-account", { true, 4, 9 });
    const auto shown = sessionStatusDisplay (status);
    EXPECT_FALSE (shown.sessionReachable);
    EXPECT_TRUE (shown.cloudAvailable);
    EXPECT_TRUE (shown.accountSession);
    EXPECT_EQ (shown.sessionSource, "tavo-account");
    EXPECT_EQ (shown.quota.remaining, 4);
    EXPECT_EQ (shown.quota.total, 9);
}

TEST (SessionDisplay, TheAccountButtonActsOnWhereTheCredentialComesFrom)
{
    const struct
    {
        bool cloudAvailable;
        const char* source;
        AccountAction action;
        const char* text;
        const char* tooltipStart;
    } cases[] = {
        { false, "keychain", AccountAction::connect, "登录", "打开浏览器登录" },
        { true, "missing", AccountAction::connect, "登录", "打开浏览器登录" },   // nothing known to sign out of
        { true, "tavo-account", AccountAction::explainSynthLogin, "登出", "Tavo 账号会话由 Tavo Synth 管理" },
        { true, "tavo-melody-account", AccountAction::signOutOwn, "登出", "退出 Tavo Melody 账号会话" },
        { true, "environment", AccountAction::clearLocal, "登出", "退出本机 Tavo Melody AI 会话" },
        { true, "unknown", AccountAction::clearLocal, "登出", "退出本机 Tavo Melody AI 会话" },
    };
    for (const auto& c : cases)
    {
        // The cloud flag is checked first, so unavailable means connect. After that, missing also
        // connects, the two account sources get their own actions, and everything else clears the
        // local session.
        const auto action = accountActionForSession (c.cloudAvailable, c.source);
        EXPECT_EQ (action, c.action) << c.source;
        const auto shown = accountButtonDisplay (action);
        EXPECT_EQ (shown.text, utf8 (c.text)) << c.source;
        // Only the tooltip's start is checked, so the wording after it can change.
        EXPECT_TRUE (shown.tooltip.startsWith (utf8 (c.tooltipStart))) << c.source;
    }
}

TEST (SessionDisplay, TheHostLineNamesTempoMetreKeySourceAndCloud)
{
    const MidiCandidateSession none { {}, -1 };
    // Tempo shows one decimal, so 128.456 becomes 128.5. The last two arguments are reachability
    // and cloud availability, and a false cloud flag yields the not-configured text whatever
    // reachability says.
    EXPECT_EQ (hostContextLine (128.456, 6, 8, none, false, true),
               utf8 ("宿主 128.5 BPM · 6/8 · 调性手动 · 认证端点暂不可达"));
    EXPECT_EQ (hostContextLine (120.0, 4, 4, none, false, false), utf8 ("宿主 120.0 BPM · 4/4 · 调性手动 · 云端未配置"));

    // The key part follows the selected candidate: an imported clip means the key came from MIDI.
    const MidiCandidateSession imported { { candidateWithRole ("imported-midi") }, 0 };
    EXPECT_EQ (hostContextLine (90.0, 3, 4, imported, true, true), utf8 ("宿主 90.0 BPM · 3/4 · 调性来自 MIDI · 认证端点可达"));

    // Only the selected index counts: candidate 0 is generated, so the imported candidate after it
    // does not matter.
    const MidiCandidateSession generated { { candidateWithRole ("melody"), candidateWithRole ("imported-midi") }, 0 };
    EXPECT_TRUE (hostContextLine (90.0, 3, 4, generated, true, true).contains (utf8 (" · 调性来自候选 · ")));

    // An out-of-range selection falls back to the manual key label.
    const MidiCandidateSession outside { { candidateWithRole ("imported-midi") }, 3 };
    EXPECT_TRUE (hostContextLine (90.0, 3, 4, outside, true, true).contains (utf8 (" · 调性手动 · ")));
}

TEST (SessionDisplay, AnUnconfirmedSessionIsCheckedAgainOnEverySixtiethTick)
{
    int ticks = 0;
    int due = 0;
    for (int tick = 1; tick <= 180; ++tick)
    {
        // While the cloud is available but unreachable, each call counts one tick; the sixtieth
        // returns true and resets the counter, giving three rechecks in 180 ticks.
        if (sessionRecheckDue (true, false, ticks))
        {
            ++due;
            EXPECT_EQ (tick % 60, 0) << tick;
            EXPECT_EQ (ticks, 0);
        }
    }
    EXPECT_EQ (due, 3);

    // Any other pair returns false without touching the counter, even one tick short of due.
    for (const auto& [cloud, reachable] : { std::pair { false, false }, std::pair { true, true }, std::pair { false, true } })
    {
        int counted = 59;
        EXPECT_FALSE (sessionRecheckDue (cloud, reachable, counted));
        EXPECT_EQ (counted, 59);   // not counted at all
    }
}
} // namespace tavo::melody::test
