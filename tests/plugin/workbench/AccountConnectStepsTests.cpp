// The account connect's decisions without a window: the poll cadence of the
// timer, the deadline, and what a poll result means.
#include "workbench/AccountConnectSteps.h"
#include "workbench/SessionDisplay.h"

#include <gtest/gtest.h>

namespace tavo::melody::test
{
namespace
{
// A fixed clock value used as the time in every call, so no test reads the real clock; the
// deadline sits one connect lifetime (900000 ms, checked below) after it.
constexpr std::int64_t now = 1781000000000;
constexpr std::int64_t deadline = now + accountConnectLifetimeMs;

// Builds a poll result that passes every check: activated, valid, verified, with quota figures.
// With usable false the token is a single space, and that alone is enough for
// approvedSessionUsable to refuse it.
MelodyConnectPollResult approved (bool usable)
{
    MelodyConnectPollResult result;
    result.activated = true;
    result.session.valid = true;
    result.session.activated = true;
    result.session.verified = true;
    result.session.token = usable ? "token" : " ";
    result.session.email = "bo@example.com";
    result.session.aiTier = "Vantor";
    result.session.quotaAvailable = true;
    result.session.quotaRemaining = 7;
    result.session.quotaTotal = 20;
    return result;
}
} // namespace

// With a poll service present and no task running, each tick up to one short of
// accountConnectTicksBetweenPolls stays idle; the next returns poll and resets the count to zero.
TEST (AccountConnectSteps, PollsGoOutFortyTicksApartAndWaitWhileATaskRuns)
{
    int ticks = 0;
    for (int tick = 1; tick < accountConnectTicksBetweenPolls; ++tick)
        ASSERT_EQ (accountConnectTick (true, now, deadline, false, true, ticks), AccountConnectTick::idle) << tick;
    EXPECT_EQ (accountConnectTick (true, now, deadline, false, true, ticks), AccountConnectTick::poll);
    EXPECT_EQ (ticks, 0);

    // While the poll is in flight the count stands still.
    for (int tick = 0; tick < 100; ++tick)
        ASSERT_EQ (accountConnectTick (true, now, deadline, true, true, ticks), AccountConnectTick::idle);
    EXPECT_EQ (ticks, 0);

    // Without a poll service, or without a pending connect, nothing counts.
    EXPECT_EQ (accountConnectTick (true, now, deadline, false, false, ticks), AccountConnectTick::idle);
    // Without a pending connect the tick is idle even past the deadline, so a timeout is only
    // reported while a connect is pending.
    EXPECT_EQ (accountConnectTick (false, deadline + 1, deadline, false, true, ticks), AccountConnectTick::idle);
    EXPECT_EQ (ticks, 0);
}

// The deadline check comes before the wait for a running task: with a task in flight, deadline - 1
// is still idle but the deadline itself times out, and the leftover count of 12 is cleared.
TEST (AccountConnectSteps, TheConnectTimesOutOnTheFirstTickAtOrAfterTheDeadline)
{
    int ticks = 12;
    EXPECT_EQ (accountConnectTick (true, deadline - 1, deadline, true, true, ticks), AccountConnectTick::idle);
    EXPECT_EQ (accountConnectTick (true, deadline, deadline, true, true, ticks), AccountConnectTick::timedOut);
    EXPECT_EQ (ticks, 0);
    EXPECT_EQ (accountConnectLifetimeMs, 900000);
}

TEST (AccountConnectSteps, APollResultConnectsKeepsPollingOrFails)
{
    EXPECT_EQ (accountConnectVerdict (approved (true), true, now), AccountConnectVerdict::connected);
    // The second argument says whether the approved session was stored; an approval that could not
    // be stored gets its own verdict, apart from connected.
    EXPECT_EQ (accountConnectVerdict (approved (true), false, now), AccountConnectVerdict::approvedNotStored);
    EXPECT_TRUE (approvedSessionUsable (approved (true), now));

    // An approval whose session the gateway cannot use is no approval.
    EXPECT_FALSE (approvedSessionUsable (approved (false), now));
    // An unusable approval is not a failure; the connect simply keeps polling.
    EXPECT_EQ (accountConnectVerdict (approved (false), true, now), AccountConnectVerdict::keepPolling);
    auto expired = approved (true);
    // Expiry at exactly now already counts as expired.
    expired.session.tokenExpiresAt = now;
    EXPECT_FALSE (approvedSessionUsable (expired, now));

    MelodyConnectPollResult waiting;
    waiting.keepPolling = true;
    waiting.message = "slow down";
    EXPECT_EQ (accountConnectVerdict (waiting, false, now), AccountConnectVerdict::keepPolling);
    // A default result, with no message and no approval, also keeps polling, while the result
    // below, carrying a message and neither approval nor keepPolling, fails.
    EXPECT_EQ (accountConnectVerdict (MelodyConnectPollResult(), false, now), AccountConnectVerdict::keepPolling);

    MelodyConnectPollResult refused;
    refused.message = "expired_token";
    EXPECT_EQ (accountConnectVerdict (refused, false, now), AccountConnectVerdict::failed);
}

TEST (AccountConnectSteps, AConnectedSessionIsShownReadyAsThePluginsOwn)
{
    const auto status = connectedSessionStatus (approved (true).session);
    EXPECT_TRUE (status.ready);
    EXPECT_TRUE (status.credentialConfigured);
    EXPECT_EQ (status.credentialSource, "tavo-melody-account");
    EXPECT_EQ (status.accountEmail, "bo@example.com");
    EXPECT_EQ (status.accountAiTier, "Vantor");
    EXPECT_EQ (status.quotaRemaining, 7);
    EXPECT_EQ (status.quotaTotal, 20);

    const auto shown = sessionStatusDisplay (status);
    EXPECT_TRUE (shown.accountSession);
    EXPECT_TRUE (shown.quota.available);
    // The status is marked with the plugin's own account source, so the display flags it as an
    // account session and the action offered is signing out of that own session.
    EXPECT_EQ (accountActionForSession (shown.cloudAvailable, shown.sessionSource), AccountAction::signOutOwn);
}
} // namespace tavo::melody::test
