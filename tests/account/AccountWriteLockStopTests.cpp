// Another process holds the account session write lock: every wait for it
// ends as soon as its caller asks to stop, and nothing is renewed or stored.

#include "CredentialProbeTestSupport.h"
#include "gateway/GatewayHome.h"

#include "melody/account/AccountSessionStore.h"
#include "melody/account/detail/AccountSessionStoreDetail.h"
#include "melody/gateway/GatewayConfigLoading.h"
#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/TelemetryDelivery.h"
#include "melody/telemetry/detail/TelemetryDeliveryDetail.h"
#include "support/AccountServiceTestServer.h"
#include "support/OtherProcessLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

namespace tavo::melody::test
{
namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* refreshPath = "/api/v1/auth/refresh";

// An own session whose check the account double refuses: loading it goes on
// to a renewal, which needs the write lock.
constexpr const char* renewableOwnSession =
    R"({"activated":true,"token":"old-token","refreshToken":"old-refresh","deviceCode":"DEV-1","source":"tavo-melody-account"})";

// The waits below look at the stop at least every 20 ms; without it they
// would last until the other process lets go (not before the test ends) or,
// when storing, a minute. The bound only tells a stop that is honoured from
// one that is not, with room for a loaded machine.
constexpr auto promptly = 10s;

class AccountWriteLockStop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAVO_NEEDS_SECRET_SERVICE();
        storeItem (home.ownService, itemAccount, renewableOwnSession);
        accountService.setAnswerer ([] (const RecordedHttpRequest&) -> std::optional<ScriptedHttpAnswer> {
            return ScriptedHttpAnswer::json (401, R"({"error": "token expired"})");
        });
        ASSERT_TRUE (other.held());
    }

    void TearDown() override
    {
        other.release();
        if (! secretServiceSkipReason())
            removeItem (home.ownService, itemAccount);
    }

    // Runs `work` on a thread of its own, checks that it is still waiting
    // after a second, then asks it to stop: how long it took to return.
    Clock::duration stopWhileWaiting (std::function<void (std::stop_token)> work)
    {
        std::stop_source stop;
        auto running = std::async (std::launch::async, [work, token = stop.get_token()] { work (token); });
        EXPECT_EQ (running.wait_for (1s), std::future_status::timeout) << "not waiting for the lock";
        const auto requested = Clock::now();
        stop.request_stop();
        running.wait();
        return Clock::now() - requested;
    }

    std::size_t refreshRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : accountService.requests())
            count += request.path == refreshPath ? 1 : 0;
        return count;
    }

    GatewayHome home;
    AccountServiceTestServer accountService;
    OtherProcessLock other { detail::accountRefreshLockFolder(), detail::accountRefreshLockName };
};

TEST_F (AccountWriteLockStop, CheckRenewalStoringAndConfigurationLookupStopAtOnce)
{
    TavoAccountSession connected;
    connected.valid = connected.activated = connected.verified = true;
    connected.token = "new-token";

    const struct
    {
        const char* name;
        std::function<bool (std::stop_token)> work;   // true when it got what it asked for
    } cases[] = {
        { "check and renewal", [] (std::stop_token stop) {
              return loadUsableTavoAccountSession (juce::Time::currentTimeMillis(), stop, {})
                  .isUsableForGateway (juce::Time::currentTimeMillis());
          } },
        { "storing a connected session", [connected] (std::stop_token stop) {
              return persistMelodyOwnedAccountSession (connected, 60s, stop);
          } },
        { "configuration lookup", [] (std::stop_token stop) {
              return loadAiGatewayConfig ({}, stop).accountToken.isNotEmpty();
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool got = true;
        const auto took = stopWhileWaiting ([&c, &got] (std::stop_token stop) { got = c.work (stop); });
        EXPECT_LT (took, promptly) << std::chrono::duration_cast<std::chrono::milliseconds> (took).count() << " ms";
        EXPECT_FALSE (got);
    }

    EXPECT_EQ (refreshRequests(), 0u);
    const auto stored = runProbe ({ "read", home.ownService, itemAccount });
    EXPECT_EQ (stored.output, renewableOwnSession) << "the own item is unchanged";
}

TEST_F (AccountWriteLockStop, UsageWorkerLookingUpTheAccountShutsDownAtOnce)
{
    ASSERT_TRUE (setTavoTelemetryConsentEnabled (true));
    ASSERT_TRUE (postTavoTelemetryEventsWithCurrentTavoAccountAsync ("usage-session", { { "session_start", juce::var() } }));
    std::this_thread::sleep_for (1s);   // the task is waiting for the lock by now

    const auto start = Clock::now();
    detail::shutdownTavoTelemetryWorker();
    const auto took = Clock::now() - start;
    EXPECT_LT (took, promptly) << std::chrono::duration_cast<std::chrono::milliseconds> (took).count() << " ms";
    EXPECT_EQ (refreshRequests(), 0u);
}
} // namespace
} // namespace tavo::melody::test
