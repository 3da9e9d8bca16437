#pragma once

#include "workbench/CandidateSummaries.h"

#include "melody/gateway/GatewaySessionCheck.h"
#include "melody/midi/MidiCandidate.h"

#include <juce_core/juce_core.h>

// What the workbench shows of the gateway session: the decisions behind the
// status line, the account button, the generate button and the host line,
// from a session status and the editor's last known session. Pure; any thread.
namespace tavo::melody
{
// Where the credential comes from, as the status line names it: "未配置",
// "Tavo 会话" with the masked e-mail and the tiers, or the kind of local
// configuration.
juce::String aiSessionDetailForUser (const AiGatewaySessionStatus& status);

// The account e-mail, trimmed, with the local part cut to its first
// character and "***"; empty without "@" or when it begins with "@".
juce::String maskedAccountEmail (const juce::String& email);

// What applying a session status sets: the session members and the status
// line's text (shown, like the generate button's state, only while no
// generation runs; the button is enabled exactly when `cloudAvailable`).
struct SessionStatusDisplay
{
    bool sessionReachable = false;
    bool cloudAvailable = false;
    bool accountSession = false;
    juce::String sessionSource;
    AccountQuotaDisplay quota;
    juce::String statusText;
};

SessionStatusDisplay sessionStatusDisplay (const AiGatewaySessionStatus& status);

// The status a session check that ended without one (it threw) stands for:
// the session as last known, unconfirmed.
AiGatewaySessionStatus unconfirmedSessionStatus (bool cloudAvailable, const juce::String& sessionSource,
                                                 const AccountQuotaDisplay& quota);

// What a click on the account button does, from the shown session.
enum class AccountAction
{
    connect,           // no credential known: sign in through the browser
    explainSynthLogin, // the sibling product's login: signed out there
    signOutOwn,        // the plug-in's own account session
    clearLocal         // local AI configuration (keychain, file, environment)
};

// A sign-out acts on where the credential comes from: while that is not
// known (missing), there is nothing to sign out of.
AccountAction accountActionForSession (bool cloudAvailable, const juce::String& sessionSource);

struct AccountButtonDisplay
{
    juce::String text;
    juce::String tooltip;
};

AccountButtonDisplay accountButtonDisplay (AccountAction action);

// The host line: tempo with one decimal, metre, where the key comes from (the
// selected candidate, when the selection is inside the list) and the cloud state.
juce::String hostContextLine (double bpm, int timeSigNumerator, int timeSigDenominator,
                              const MidiCandidateSession& session, bool sessionReachable, bool cloudAvailable);

// The timer's re-check: counts a tick while the session is configured but not
// confirmed; true (and the count back at 0) on every 60th such tick.
bool sessionRecheckDue (bool cloudAvailable, bool sessionReachable, int& refreshTicks);
} // namespace tavo::melody
