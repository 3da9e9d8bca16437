/*
 * Decides what each timer tick does for a pending device connect and what a poll result means, and
 * builds the status shown for a connected session. accountConnectTick keeps its poll count in the
 * caller's variable between ticks. accountConnectVerdict tests approvedSessionUsable first.
 */
#include "workbench/AccountConnectSteps.h"

#include "melody/account/AccountSession.h"

namespace tavo::melody
{
AccountConnectTick accountConnectTick (bool pending, std::int64_t nowMs, std::int64_t deadlineMs, bool taskInFlight,
                                       bool canPoll, int& pollTicks)
{
    if (! pending)
        return AccountConnectTick::idle;
    // The deadline is checked before the in-flight test, so a connect times out even while a poll
    // is still running.
    if (nowMs >= deadlineMs)
    {
        pollTicks = 0;
        return AccountConnectTick::timedOut;
    }
    if (taskInFlight || ! canPoll)
        return AccountConnectTick::idle;
    // The post-increment matters here. With 40 ticks between polls, the calls seeing counts 0 to
    // 38 return idle, and the 40th call, seeing 39, polls and resets the count.
    if (pollTicks++ < accountConnectTicksBetweenPolls - 1)
        return AccountConnectTick::idle;
    pollTicks = 0;
    return AccountConnectTick::poll;
}

bool approvedSessionUsable (const MelodyConnectPollResult& result, std::int64_t nowMs)
{
    return result.activated && result.session.isUsableForGateway (nowMs);
}

AccountConnectVerdict accountConnectVerdict (const MelodyConnectPollResult& result, bool stored, std::int64_t nowMs)
{
    if (approvedSessionUsable (result, nowMs))
        return stored ? AccountConnectVerdict::connected : AccountConnectVerdict::approvedNotStored;
    // A failure without a message is treated as passing and keeps polling. Only an error that
    // carries a message ends the connect.
    if (result.keepPolling || result.message.isEmpty())
        return AccountConnectVerdict::keepPolling;
    return AccountConnectVerdict::failed;
}

AiGatewaySessionStatus connectedSessionStatus (const TavoAccountSession& session)
{
    AiGatewaySessionStatus status;
    status.ready = true;
    status.credentialConfigured = true;
    status.credentialSource = ownAccountSessionSource;
    status.accountEmail = session.email;
    status.accountAiTier = session.aiTier;
    status.quotaAvailable = session.quotaAvailable;
    status.quotaRemaining = session.quotaRemaining;
    status.quotaTotal = session.quotaTotal;
    return status;
}
} // namespace tavo::melody
