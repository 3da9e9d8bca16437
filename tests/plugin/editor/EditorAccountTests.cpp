// The account button: the browser connect against the loopback account
// service double (stored in the Secret Service when the test runs inside
// scripts/with-secret-service.sh), its deadline, clicks while a task runs, and
// sign-out for every credential source.
#include "EditorAccess.h"


#include "account/CredentialProbeTestSupport.h"
#include "melody/account/AccountSessionStore.h"
#include "melody/account/detail/AccountSessionStoreDetail.h"
#include "melody/common/InterProcessFileLock.h"
#include "melody/common/Utf8.h"
#include "support/AccountServiceTestServer.h"
#include "support/OtherProcessLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using tavo::melody::utf8;
using namespace tavo::melody::test;

constexpr const char* registerPath = "/api/v1/device/register";
constexpr const char* checkPath = "/api/v1/device/check";

// Each test gets a fresh processor and editor with the editor's timer stopped, so connect progress
// moves only through explicit stepAccountConnect calls, and login URLs are collected in openedUrls
// instead of reaching a browser.
class EditorAccountTest : public ::testing::Test
{
protected:
    // Declared before editor, so the processor is constructed first and destroyed after the editor
    // that is built from it.
    TavoMelodyAudioProcessor processor;
    std::unique_ptr<TavoMelodyAudioProcessorEditor> editor;
    juce::StringArray openedUrls;

    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs against an editor that
        // needs a display it lacks.
        ASSERT_TRUE (hasXDisplay()) << "needs an X display (the test command starts Xvfb)";
        editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
        // The constructor's session check must answer before the test sets its own statuses,
        // because that answer would overwrite them.
        pumpPendingMessages();   // the first session check answers: nothing configured
        // The connect steps are counted here: the editor's own tick would add
        // steps whenever a wait takes longer than a quarter second.
        editor->stopTimer();
        // The editor calls this hook with the login URL it wants opened; one test sets it to null
        // to stand for having no browser.
        Access::openLoginUrlHook (*editor) = [this] (const juce::String& url) { openedUrls.add (url); };
    }

    // editor can already be null here, because the closing test resets it itself; otherwise a
    // connect task still running is waited out before the editor goes.
    void TearDown() override
    {
        if (editor != nullptr)
            pumpMessagesUntil ([this] { return ! Access::connectInFlight (*editor); });
        editor.reset();
    }

    // The click itself, without running the messages that follow it.
    void clickAccount()
    {
        // The button is found by its component name, and buttonClicked is called directly, so any
        // status checked right after shows only what the click did synchronously.
        editor->buttonClicked (&namedButton (*editor, "AccountButton"));
    }

    // Pumping messages lets the worker's result reach the editor; this gives true once the
    // in-flight mark clears within 15 s.
    bool waitForTask()
    {
        return pumpMessagesUntil ([this] { return ! Access::connectInFlight (*editor); }, std::chrono::seconds (15));
    }

    // Runs timer steps until one starts a poll; returns how many it took.
    int stepsUntilPoll()
    {
        // Capped at 100 ticks, so a broken count fails with -1 instead of looping. The tests
        // expect 40: at a quarter-second tick that is 40 × 0.25 s = 10 s between the end of one
        // task and the next poll.
        for (int step = 1; step <= 100; ++step)
        {
            editor->stepAccountConnect();
            if (Access::connectInFlight (*editor))
                return step;
        }
        return -1;
    }

    // Sends a ready, configured status with the given credential source straight to the display
    // path, without a session check; the account button's sign-out branch then depends on that
    // source.
    void showSession (const juce::String& source)
    {
        tavo::melody::AiGatewaySessionStatus status;
        status.ready = true;
        status.credentialConfigured = true;
        status.credentialSource = source;
        editor->applyAiSessionStatusForDisplay (status);
    }

    juce::String status() { return Access::status (*editor); }

    // A registration that succeeded with the given poll key.
    static tavo::melody::MelodyConnectStartResult registered (const juce::String& pollKey)
    {
        tavo::melody::MelodyConnectStartResult r;
        r.ok = true;
        r.pollKey = pollKey;
        r.loginUrl = "https://account.example/login";
        return r;
    }
};

// The whole connect: one registration, then check answers of pending, 429 and approval in turn
// over three polls, ending in a stored, usable session.
TEST_F (EditorAccountTest, ConnectPendingRateLimitedApprovedAndStored)
{
    TAVO_NEEDS_SECRET_SERVICE();
    // Points the session store at a test item name; the last line of the test resets both
    // arguments.
    tavo::melody::detail::setAccountSessionItemsForTesting ("com.tavorecords.test.editor.account", "");
    AccountServiceTestServer server;
    // expiresIn is 60 here, yet the deadline checked below is still fifteen minutes.
    server.answerOn (registerPath, 200, R"({"code": "ED-1", "deviceSecret": "sec-1", "expiresIn": 60})");
    server.answerOn (checkPath, 200, R"({"activated": false})");
    server.answerOn (checkPath, 429, R"({"error": "slow down"})");
    server.answerOn (checkPath, 200, R"({"activated": true, "token": "bearer-ed", "refreshToken": "r-ed",
        "email": "me@example.com", "aiTier": "lumo", "quota": {"remaining": 7, "total": 10}})");

    // Taken before the click, so the deadline minus before is 900000 ms plus the registration
    // time; the 5000 ms tolerance absorbs that.
    const auto before = juce::Time::currentTimeMillis();
    clickAccount();
    EXPECT_EQ (status(), utf8 ("正在准备 Tavo Melody 账号连接 · 请稍候"));
    ASSERT_TRUE (waitForTask());
    EXPECT_EQ (status(), utf8 ("正在打开 Tavo 账号登录页 · 浏览器完成后回到插件继续授权"));
    ASSERT_EQ (openedUrls.size(), 1);
    EXPECT_TRUE (openedUrls[0].startsWith (juce::String (server.baseUrl()) + "/login?next=")) << openedUrls[0];
    EXPECT_TRUE (Access::pendingConnectCode (*editor).isNotEmpty());
    // Fifteen minutes, whatever the service said about the code's expiry.
    EXPECT_NEAR ((double) (Access::connectDeadlineMs (*editor) - before), 900000.0, 5000.0);

    // Pending: the first poll goes out on the 40th tick; nothing changes.
    EXPECT_EQ (stepsUntilPoll(), 40);
    // A pending answer changes nothing: the status stays the one set after registration.
    ASSERT_TRUE (waitForTask());
    EXPECT_EQ (status(), utf8 ("正在打开 Tavo 账号登录页 · 浏览器完成后回到插件继续授权"));

    // 429: a transient error, polling goes on.
    EXPECT_EQ (stepsUntilPoll(), 40);
    ASSERT_TRUE (waitForTask());
    EXPECT_TRUE (Access::pendingConnectCode (*editor).isNotEmpty());
    // While the connect is still pending after the 429, generation stays disabled.
    EXPECT_FALSE (namedButton (*editor, "GenerateButton").isEnabled());

    // Approved: stored as the plug-in's own session, shown at once.
    EXPECT_EQ (stepsUntilPoll(), 40);
    ASSERT_TRUE (waitForTask());
    EXPECT_EQ (status(), utf8 ("Tavo Melody 账号已连接 · 可以开始生成"));
    EXPECT_TRUE (Access::pendingConnectCode (*editor).isEmpty());
    EXPECT_TRUE (namedButton (*editor, "GenerateButton").isEnabled());
    EXPECT_EQ (namedButton (*editor, "AccountButton").getButtonText(), utf8 ("登出"));
    // One registration plus three polls.
    EXPECT_EQ (server.requestCount(), 4u);

    // Reads back what the approved poll stored under the test item name.
    const auto stored = tavo::melody::loadMelodyOwnedAccountSession ({});
    EXPECT_EQ (stored.token, "bearer-ed");
    EXPECT_EQ (stored.email, "me@example.com");

    // Signing out deletes it again.
    clickAccount();
    // The second click finds a signed-in session, so it signs out synchronously without any pump.
    EXPECT_EQ (status(), utf8 ("已登出 · Tavo Melody 账号会话已清除"));
    EXPECT_FALSE (tavo::melody::loadMelodyOwnedAccountSession ({}).valid);
    tavo::melody::detail::setAccountSessionItemsForTesting ("", "");
}

// An approval whose session cannot be written is dropped: nothing stays pending and generation
// stays disabled.
TEST_F (EditorAccountTest, AnApprovedSessionThatCannotBeStoredIsNotUsed)
{
    AccountServiceTestServer server;
    server.answerOn (registerPath, 200, R"({"code": "ED-2", "deviceSecret": "sec-2"})");
    server.answerOn (checkPath, 200, R"({"activated": true, "token": "bearer-2"})");

    clickAccount();
    ASSERT_TRUE (waitForTask());
    // Another writer holds the account session lock for longer than the wait.
    std::unique_lock held (tavo::melody::detail::accountRefreshProcessMutex());
    EXPECT_EQ (stepsUntilPoll(), 40);
    ASSERT_TRUE (waitForTask());
    held.unlock();
    EXPECT_EQ (status(), utf8 ("账号已授权，但本机保存失败 · 请重试"));
    EXPECT_TRUE (Access::pendingConnectCode (*editor).isEmpty());
    EXPECT_FALSE (namedButton (*editor, "GenerateButton").isEnabled());
}

// A 500 from registration gives a failure status with the reason after its separator, opens no URL
// and leaves nothing pending.
TEST_F (EditorAccountTest, RegistrationAndFinalPollFailuresAreReported)
{
    AccountServiceTestServer server;
    server.answerOn (registerPath, 500, R"({"error": "down"})");
    clickAccount();
    ASSERT_TRUE (waitForTask());
    EXPECT_TRUE (status().startsWith (utf8 ("账号注册失败 · "))) << status();
    EXPECT_TRUE (openedUrls.isEmpty());
    EXPECT_TRUE (Access::pendingConnectCode (*editor).isEmpty());

    // A final answer of the service ends the connect.
    Access::connectPollHook (*editor) = [] (const juce::String&, std::stop_token)
    {
        tavo::melody::MelodyConnectPollResult r;
        r.message = "device code expired";
        return r;
    };
    server.answerOn (registerPath, 200, R"({"code": "ED-3", "deviceSecret": "sec-3"})");
    clickAccount();
    ASSERT_TRUE (waitForTask());
    EXPECT_EQ (stepsUntilPoll(), 40);
    ASSERT_TRUE (waitForTask());
    EXPECT_EQ (status(), utf8 ("账号连接失败 · device code expired"));
    EXPECT_TRUE (Access::pendingConnectCode (*editor).isEmpty());
}

// The deadline is checked in stepAccountConnect before any poll goes out.
TEST_F (EditorAccountTest, TheConnectTimesOutAtItsDeadline)
{
    AccountServiceTestServer server;
    server.answerOn (registerPath, 200, R"({"code": "ED-4", "deviceSecret": "sec-4"})");
    clickAccount();
    ASSERT_TRUE (waitForTask());
    ASSERT_TRUE (Access::pendingConnectCode (*editor).isNotEmpty());

    // A deadline 60 s ahead leaves the code pending after one step.
    Access::setConnectDeadlineMs (*editor, juce::Time::currentTimeMillis() + 60000);
    editor->stepAccountConnect();
    EXPECT_TRUE (Access::pendingConnectCode (*editor).isNotEmpty());

    // Once the clock reaches the deadline, the step clears the code and sets the timeout status
    // instead of polling.
    Access::setConnectDeadlineMs (*editor, juce::Time::currentTimeMillis());
    editor->stepAccountConnect();
    EXPECT_TRUE (Access::pendingConnectCode (*editor).isEmpty());
    EXPECT_EQ (status(), utf8 ("账号连接已超时 · 请重新点击登录"));
    EXPECT_FALSE (Access::connectInFlight (*editor));
    // Only the registration request ever reached the server.
    EXPECT_EQ (server.requestCount(), 1u) << "no poll after the deadline";
}

// A second click during a running start task starts no second task and only reports that one is
// running; starts stays 1.
TEST_F (EditorAccountTest, AClickWhileATaskRunsOnlyReportsIt)
{
    std::atomic<bool> release { false };
    std::atomic<int> starts { 0 };
    Access::connectStartHook (*editor) = [&] (std::stop_token)
    {
        ++starts;
        // Blocks the worker, checking every 2 ms, until the test releases it, so the second click
        // lands while the task is in flight.
        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        tavo::melody::MelodyConnectStartResult r;
        r.error = "offline";
        return r;
    };
    clickAccount();
    clickAccount();
    EXPECT_EQ (status(), utf8 ("账号连接请求进行中 · 请先完成浏览器登录"));
    release = true;
    ASSERT_TRUE (waitForTask());
    EXPECT_EQ (starts.load(), 1);
    EXPECT_EQ (status(), utf8 ("账号注册失败 · offline"));
}

TEST_F (EditorAccountTest, EveryEndOfTheStartTaskClearsTheInFlightMark)
{
    // With no start hook the task cannot start at all; the in-flight mark is never set and the
    // status changes at once.
    Access::connectStartHook (*editor) = nullptr;
    clickAccount();
    EXPECT_FALSE (Access::connectInFlight (*editor));
    EXPECT_EQ (status(), utf8 ("账号连接任务无法启动 · 请重试"));

    // An exception thrown inside the task is reported as a registration failure carrying the
    // exception's message.
    Access::connectStartHook (*editor) = [] (std::stop_token) -> tavo::melody::MelodyConnectStartResult
    { throw std::runtime_error ("broken service"); };
    clickAccount();
    ASSERT_TRUE (waitForTask());
    EXPECT_EQ (status(), utf8 ("账号注册失败 · broken service"));

    // Without a browser to open the login page, nothing is pending.
    Access::connectStartHook (*editor) = [] (std::stop_token) { return registered ("k"); };
    // Registration succeeds, but with no way to open the login page the editor reports a
    // registration failure with an empty reason and keeps no code.
    Access::openLoginUrlHook (*editor) = nullptr;
    clickAccount();
    ASSERT_TRUE (waitForTask());
    EXPECT_EQ (status(), utf8 ("账号注册失败 · "));
    EXPECT_TRUE (Access::pendingConnectCode (*editor).isEmpty());
}

// Table of credential source, hook behaviour, expected status and whether the click signs out; the
// same editor runs every case in order.
TEST_F (EditorAccountTest, SignOutBySourceWithTheHookSucceedingFailingOrMissing)
{
    enum class Hook { succeeds, fails, missing };
    struct Case
    {
        const char* source;
        Hook hook;
        const char* status;
        bool signedOut;
    };
    const Case cases[] = {
        { "tavo-account", Hook::succeeds, "Tavo 账号会话由 Tavo Synth 管理 · 请在 Tavo Synth 中退出登录后重新打开插件", false },
        { "tavo-account", Hook::missing, "Tavo 账号会话由 Tavo Synth 管理 · 请在 Tavo Synth 中退出登录后重新打开插件", false },
        { "tavo-melody-account", Hook::succeeds, "已登出 · Tavo Melody 账号会话已清除", true },
        { "tavo-melody-account", Hook::fails, "登出失败 · 未能清除 Tavo Melody 账号会话", false },
        { "tavo-melody-account", Hook::missing, "登出失败 · 未能清除 Tavo Melody 账号会话", false },
        { "keychain", Hook::succeeds, "已登出 · 本机 AI 会话已清除，重新登录后可继续生成", true },
        { "environment", Hook::fails, "登出失败 · 未能完整清除本机 AI 会话，请重试", false },
        { "config-file", Hook::missing, "登出失败 · 未能完整清除本机 AI 会话，请重试", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " " + juce::String ((int) c.hook));
        int signOutCalls = 0, clearCalls = 0;
        const bool answer = c.hook == Hook::succeeds;
        // Both hooks are nulled first, so a missing case does not inherit the previous case's
        // lambdas.
        Access::signOutHook (*editor) = nullptr;
        Access::clearAiSessionHook (*editor) = nullptr;
        if (c.hook != Hook::missing)
        {
            Access::signOutHook (*editor) = [&] { ++signOutCalls; return answer; };
            Access::clearAiSessionHook (*editor) = [&] { ++clearCalls; return answer; };
        }
        showSession (c.source);
        clickAccount();
        EXPECT_EQ (status(), utf8 (c.status));
        const juce::String source (c.source);
        // Only the plug-in's own account source calls signOutHook. The first source in the table
        // calls neither hook and only points the user elsewhere. Every other source calls
        // clearAiSessionHook.
        EXPECT_EQ (signOutCalls, source == "tavo-melody-account" && c.hook != Hook::missing ? 1 : 0);
        EXPECT_EQ (clearCalls, source != "tavo-melody-account" && source != "tavo-account" && c.hook != Hook::missing ? 1 : 0);
        EXPECT_EQ (namedButton (*editor, "GenerateButton").isEnabled(), ! c.signedOut);
        // The account button flips to its sign-in label only on an actual sign-out.
        EXPECT_EQ (namedButton (*editor, "AccountButton").getButtonText(), c.signedOut ? utf8 ("登录") : utf8 ("登出"));
        // Without this pump, the check's answer could overwrite the next case's status.
        pumpPendingMessages();   // the session check after a sign-out answers
    }
}

TEST_F (EditorAccountTest, ClosingWhileAConnectedSessionWaitsForTheWriteLockIsPrompt)
{
    // Holds the account refresh lock, so the editor's store of the approved session has to wait
    // for it.
    OtherProcessLock other (tavo::melody::detail::accountRefreshLockFolder(), tavo::melody::detail::accountRefreshLockName);
    ASSERT_TRUE (other.held());

    Access::connectStartHook (*editor) = [] (std::stop_token) { return registered ("ED-5\nsec-5"); };
    std::atomic<bool> approved { false };
    Access::connectPollHook (*editor) = [&approved] (const juce::String&, std::stop_token)
    {
        tavo::melody::MelodyConnectPollResult r;
        r.activated = true;
        r.session.valid = r.session.activated = r.session.verified = true;
        r.session.token = "bearer-ed";
        approved = true;
        return r;
    };
    clickAccount();
    ASSERT_TRUE (waitForTask());
    ASSERT_EQ (stepsUntilPoll(), 40);

    // The approved session now waits to be stored under the write lock.
    ASSERT_TRUE (pumpMessagesUntil ([&approved] { return approved.load(); }));
    // The 300 ms lets the worker reach its wait for the lock; the in-flight check then confirms
    // the task has not finished.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    ASSERT_TRUE (Access::connectInFlight (*editor));

    // Without the stop, closing would wait out the rest of the store's 5 s
    // wait for the lock.
    const auto start = std::chrono::steady_clock::now();
    editor.reset();
    // Two seconds against a 5 s lock wait shows that destroying the editor stopped the wait early.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
}

// The delete gives up after its 200 ms limit while the lock is held elsewhere, returning false;
// the 30 s bound only catches a wait that ignores the limit.
TEST (AccountSessionWrites, WaitForAnotherProcessOnlyUpToTheLimit)
{
    // The lock shared by the user's processes, held as another process would.
    tavo::melody::InterProcessFileLock other (tavo::melody::detail::accountRefreshLockFolder(),
                                              tavo::melody::detail::accountRefreshLockName);
    ASSERT_EQ (other.tryAcquire(), tavo::melody::InterProcessLockOutcome::acquired);
    const auto start = std::chrono::steady_clock::now();
    // Starts true so that only the delete's own result can make the check pass.
    std::atomic<bool> deleted { true };
    std::thread attempt ([&] { deleted = tavo::melody::deleteMelodyOwnedAccountSession (std::chrono::milliseconds (200)); });
    attempt.join();
    EXPECT_FALSE (deleted.load());
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (30));
    // Released after the check, so the delete never had a chance to take the lock.
    other.release();
}
} // namespace
