#pragma once

#include "melody/account/DeviceConnect.h"
#include "melody/gateway/GatewaySessionCheck.h"

#include <cstdint>

// The account connect's decisions that need no window: when the timer polls,
// when a pending connect times out, and what a poll result means. Pure; any
// thread.
namespace tavo::melody
{
// How long a login page may stay open before the connect gives up.
inline constexpr std::int64_t accountConnectLifetimeMs = 900000;

// Timer ticks (250 ms) between the end of one poll and the start of the next.
inline constexpr int accountConnectTicksBetweenPolls = 40;

// What one timer tick does for a pending connect.
enum class AccountConnectTick
{
    idle,      // nothing pending, or waiting (a task in flight, no poll service, not due yet)
    timedOut,  // the deadline has passed: forget the connect
    poll       // post the next poll now
};

// Counts `pollTicks` while nothing is in flight; at the deadline and when a
// poll is due the count goes back to 0.
AccountConnectTick accountConnectTick (bool pending, std::int64_t nowMs, std::int64_t deadlineMs, bool taskInFlight,
                                       bool canPoll, int& pollTicks);

// An approved session that the gateway can use at `nowMs`.
bool approvedSessionUsable (const MelodyConnectPollResult& result, std::int64_t nowMs);

// What a poll result means for the editor.
enum class AccountConnectVerdict
{
    connected,          // approved and stored: show the session
    approvedNotStored,  // approved, but the session could not be stored
    keepPolling,        // not decided yet, or a passing error without message
    failed              // a final error with its message
};

AccountConnectVerdict accountConnectVerdict (const MelodyConnectPollResult& result, bool stored, std::int64_t nowMs);

// The status a connected session is shown with at once: ready, configured,
// the plug-in's own source, the account's e-mail, tier and quota.
AiGatewaySessionStatus connectedSessionStatus (const TavoAccountSession& session);
} // namespace tavo::melody
