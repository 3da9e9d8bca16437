// A keyring that takes calls but never answers them: the private test
// keyring daemon stopped with SIGSTOP (and always continued afterwards). Every
// keychain operation, through the probe tool or in this process, ends within
// its bound; clearing the AI configuration still removes the file and caches.

#include "CredentialProbeTestSupport.h"
#include "gateway/GatewayHome.h"

#include "melody/account/CredentialProbeClient.h"
#include "melody/gateway/GatewayConfigLoading.h"
#include "melody/gateway/ReplayCache.h"
#include "melody/gateway/detail/GatewayConfigLoadingDetail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>

namespace tavo::melody::test
{
namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The process that owns the Secret Service name on the session bus.
std::optional<pid_t> secretServiceProcess()
{
    BoundedChildRun run;
    run.executable = "/usr/bin/dbus-send";
    run.arguments = { "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets" };
    run.captureOutput = true;
    const auto result = runBoundedChild (run);
    const auto at = result.output.find ("uint32 ");
    if (! result.succeeded() || at == std::string::npos)
        return std::nullopt;
    return pid_t (std::stol (result.output.substr (at + 7)));
}

// The keyring daemon stopped for the lifetime of the object.
class StoppedKeyring
{
public:
    explicit StoppedKeyring (pid_t daemon) : pid (daemon) { stopped = ::kill (pid, SIGSTOP) == 0; }
    ~StoppedKeyring() { ::kill (pid, SIGCONT); }
    StoppedKeyring (const StoppedKeyring&) = delete;
    StoppedKeyring& operator= (const StoppedKeyring&) = delete;

    bool isStopped() const noexcept { return stopped; }

private:
    pid_t pid;
    bool stopped = false;
};

template <typename Result>
struct Timed
{
    Result result;
    Clock::duration took;
};

template <typename Work>
auto timedAsync (Work work)
{
    return std::async (std::launch::async, [work] {
        const auto start = Clock::now();
        auto result = work();
        return Timed<decltype (result)> { std::move (result), Clock::now() - start };
    });
}

// The bound of a probe run, plus the second a killed tool gets to be
// collected, plus room for a loaded machine: the stopped keyring itself never
// answers, so any bound tells an ended call from a hanging one.
constexpr auto probeBound = std::chrono::milliseconds (credentialProbeTimeoutMs) + 1s + 10s;

class HangingKeyring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAVO_NEEDS_SECRET_SERVICE();
        const char* alone = std::getenv ("TAVO_TEST_KEYRING_ALONE");
        if (alone == nullptr || std::string (alone) != "1")
            GTEST_SKIP() << "stops the test keyring: runs alone as the ctest test HangingKeyring";
        daemon = secretServiceProcess();
        ASSERT_TRUE (daemon.has_value()) << "no process owns org.freedesktop.secrets";
        storeItem (service, "Gateway Account", "gateway-key");
    }

    void TearDown() override
    {
        if (daemon)
            removeItem (service, "Gateway Account");
    }

    GatewayHome home;
    std::string service = testServiceName (".gateway");
    std::optional<pid_t> daemon;
};

TEST_F (HangingKeyring, ProbeToolAndProbeClientEndWithinTheirBound)
{
    const StoppedKeyring stopped (*daemon);
    ASSERT_TRUE (stopped.isStopped());

    const juce::String item (service);
    auto toolRead = timedAsync ([this] { return runProbe ({ "read", service, "Gateway Account" }).exitCode; });
    auto toolDelete = timedAsync ([this] { return runProbe ({ "delete", service, "Gateway Account" }).exitCode; });
    auto clientRead = timedAsync ([item] {
        return loadMacKeychainGenericPasswordBounded (item, "Gateway Account", credentialProbeTimeoutMs, {});
    });
    auto clientDelete = timedAsync ([item] {
        return deleteMacKeychainGenericPasswordBounded (item, "Gateway Account", credentialProbeTimeoutMs);
    });

    // The tool gives up by itself, the client kills it at its bound.
    const auto read = toolRead.get();
    EXPECT_EQ (read.result, 2);
    EXPECT_LT (read.took, probeBound);
    const auto deleted = toolDelete.get();
    EXPECT_EQ (deleted.result, 6);
    EXPECT_LT (deleted.took, probeBound);
    const auto loaded = clientRead.get();
    EXPECT_EQ (loaded.result, "");
    EXPECT_LT (loaded.took, probeBound);
    const auto erased = clientDelete.get();
    EXPECT_FALSE (erased.result);
    EXPECT_LT (erased.took, probeBound);
}

TEST_F (HangingKeyring, InProcessDeleteEndsWithinItsBound)
{
    const StoppedKeyring stopped (*daemon);
    ASSERT_TRUE (stopped.isStopped());

    const juce::String item (service);
    auto shortBound = timedAsync ([item] { return detail::deleteGenericPasswordInProcess (item, "Gateway Account", 1500ms); });
    auto usualBound = timedAsync ([item] { return detail::deleteGenericPasswordInProcess (item, "Gateway Account"); });

    const auto cut = shortBound.get();
    EXPECT_FALSE (cut.result);
    EXPECT_GE (cut.took, 1400ms);
    const auto usual = usualBound.get();
    EXPECT_FALSE (usual.result);
    EXPECT_LT (usual.took, probeBound);
    // Both started together: the short bound ends its wait first, 3.5 s ahead.
    EXPECT_LT (cut.took, usual.took);
}

TEST_F (HangingKeyring, ClearingEndsWithinTheProbeBoundAndStillRemovesTheFileAndCaches)
{
    home.writeConfig (R"({"keychainService": ")" + service + R"(", "keychainAccount": "Gateway Account"})");
    saveReplayCacheEntry (replayCacheFingerprint ("identity"), R"({"choices": []})");
    ASSERT_TRUE (replayCacheDirectory().isDirectory());
    ASSERT_TRUE (legacyReplayCacheDirectory().getChildFile ("old.json").create());

    bool cleared = true;
    Clock::duration took {};
    {
        const StoppedKeyring stopped (*daemon);
        ASSERT_TRUE (stopped.isStopped());
        const auto start = Clock::now();
        cleared = clearLocalAiGatewaySession();
        took = Clock::now() - start;
    }

    EXPECT_FALSE (cleared) << "the item could not be deleted";
    EXPECT_LT (took, probeBound);
    EXPECT_FALSE (home.configFile().exists());
    EXPECT_FALSE (replayCacheDirectory().exists());
    EXPECT_FALSE (legacyReplayCacheDirectory().exists());
    EXPECT_TRUE (itemExists (service, "Gateway Account"));
}
} // namespace
} // namespace tavo::melody::test
