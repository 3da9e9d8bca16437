// The account button: connecting an account and signing out.
#include "editor/PluginEditor.h"

#include "editor/DesktopOpener.h"

#include "melody/account/AccountSessionStore.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/GatewayConfigLoading.h"
#include "workbench/AccountConnectSteps.h"
#include "workbench/WorkbenchRequestInput.h"

#include <exception>

using tavo::melody::AccountAction;
using tavo::melody::currentWallClockMilliseconds;
using tavo::melody::utf8;

namespace
{
// Longest wait for each half of the account session write lock: sign-out runs
// on the message thread, and closing the editor waits for a connect task that
// stores a session, so neither may wait on another process without limit.
constexpr std::chrono::milliseconds accountSessionLockWait { 5000 };

using Editor = TavoMelodyAudioProcessorEditor;
using EditorPointer = juce::Component::SafePointer<Editor>;

tavo::melody::MelodyConnectStartResult failedStart (const juce::String& error)
{
    tavo::melody::MelodyConnectStartResult start;
    start.error = error;
    return start;
}
} // namespace

// The hooks are swappable entry points for connect start, connect poll, sign-out and local AI
// session clearing. The lambdas capture nothing, so connect tasks can copy them and call them on
// the gateway worker without touching the editor.
void TavoMelodyAudioProcessorEditor::installAccountHooks()
{
    connectStartHook = [] (std::stop_token stop) { return tavo::melody::startMelodyConnect (stop); };
    connectPollHook = [] (const juce::String& pollKey, std::stop_token stop)
    { return tavo::melody::pollMelodyConnect (pollKey, stop); };
    // Sign-out waits at most accountSessionLockWait for the session write lock, because it runs on
    // the message thread.
    signOutHook = []
    { return tavo::melody::deleteMelodyOwnedAccountSession (accountSessionLockWait); };
    clearAiSessionHook = [] { return tavo::melody::clearLocalAiGatewaySession(); };
}

// The click does what the button shows (refreshAccountButtonState).
void TavoMelodyAudioProcessorEditor::accountButtonClicked()
{
    // accountButtonAction decides both what the button shows and what the click does. Any action
    // other than connect goes to signOutAccount, which handles each of the remaining cases.
    if (accountButtonAction() == AccountAction::connect)
        startAccountConnect();
    else
        signOutAccount();
}

//==============================================================================
// Sign-out, by where the current credential comes from.

void TavoMelodyAudioProcessorEditor::signOutAccount()
{
    // This is shared by both successful sign-out paths. It shows a default-constructed session
    // status at once, then asks for a fresh check so the display settles on whatever credential
    // still remains.
    const auto signedOut = [this] (const char* message)
    {
        applyAiSessionStatusForDisplay (tavo::melody::AiGatewaySessionStatus());   // no session any more
        setStatus (utf8 (message));
        refreshAiSessionStatusAsync();
    };
    switch (accountButtonAction())
    {
        // The connect action has nothing to sign out.
        case AccountAction::connect:
            return;
        // The session belongs to the other application, so nothing is cleared here; the user only
        // gets an explanation.
        case AccountAction::explainSynthLogin:
            setStatus (utf8 ("Tavo 账号会话由 Tavo Synth 管理 · 请在 Tavo Synth 中退出登录后重新打开插件"));
            return;
        case AccountAction::signOutOwn:
            // A missing hook counts as a failure, the same as a hook returning false. In both
            // cases the session display is left as it was.
            if (signOutHook && signOutHook())
                signedOut ("已登出 · Tavo Melody 账号会话已清除");
            else
                setStatus (utf8 ("登出失败 · 未能清除 Tavo Melody 账号会话"));
            return;
        case AccountAction::clearLocal:
            if (clearAiSessionHook && clearAiSessionHook())
                signedOut ("已登出 · 本机 AI 会话已清除，重新登录后可继续生成");
            else
                setStatus (utf8 ("登出失败 · 未能完整清除本机 AI 会话，请重试"));
            return;
    }
}

//==============================================================================
// Connect: register the device, open the login page, poll until approved.
//
// Every connect task posts exactly one result to the message thread, whatever
// happens to it (missing hook, stop request, a throwing service), because the
// result is what clears connectTaskInFlight; a result that finds the editor
// gone or a newer task started is dropped there.

void TavoMelodyAudioProcessorEditor::startAccountConnect()
{
    // exchange sets the flag and returns its earlier value. A click while any start or poll task
    // is out is therefore refused, since stepAccountConnect sets the same flag.
    if (connectTaskInFlight.exchange (true))
    {
        setStatus (utf8 ("账号连接请求进行中 · 请先完成浏览器登录"));
        return;
    }
    // No task will post a result to clear the flag, so it is cleared here.
    if (! connectStartHook)
    {
        // No connect service: nothing to start, and nothing left in flight.
        connectTaskInFlight.store (false);
        setStatus (utf8 ("账号连接任务无法启动 · 请重试"));
        return;
    }
    // The new id makes the result of any earlier connect task stale. The posted callback only
    // applies a result whose id still matches.
    const auto id = ++connectRequestId;
    // The SafePointer turns null if the editor is deleted, which the message-thread callback
    // checks before use.
    const EditorPointer editor (this);
    // The hook is copied so the worker never reads the editor's member off the message thread.
    const auto hook = connectStartHook;

    // Both catch clauses turn a throw into a failed start, so this task always reaches callAsync
    // and posts exactly one result.
    const bool accepted = gatewayWorker.post ([editor, id, hook] (std::stop_token stop)
    {
        tavo::melody::MelodyConnectStartResult start;
        try
        {
            start = hook (stop);
        }
        catch (const std::exception& e)
        {
            start = failedStart (e.what());
        }
        catch (...)
        {
            start = failedStart ("account connect failed");
        }
        juce::MessageManager::callAsync ([editor, id, start]
        {
            if (editor != nullptr && editor->connectRequestId.load() == id)
                editor->applyConnectStartResult (start);
        });
    });

    // post returning false means the lambda will never run and no result will clear the flag, so
    // it is reset below.
    if (accepted)
    {
        setStatus (utf8 ("正在准备 Tavo Melody 账号连接 · 请稍候"));
        return;
    }
    connectTaskInFlight.store (false);
    setStatus (utf8 ("账号连接任务无法启动 · 请重试"));
}

void TavoMelodyAudioProcessorEditor::applyConnectStartResult (const tavo::melody::MelodyConnectStartResult& start)
{
    // Clearing the flag lets the next stepAccountConnect poll, because accountConnectTick receives
    // it.
    connectTaskInFlight.store (false);
    // Registration counts as failed if it is not ok, has no login URL, or has no way to open the
    // URL. The appended error text may be empty.
    if (! start.ok || start.loginUrl.isEmpty() || ! openLoginUrlHook)
    {
        setStatus (utf8 ("账号注册失败 · ") + start.error);
        return;
    }
    // A non-empty pendingConnectCode is what makes stepAccountConnect start polling. The deadline
    // is now plus accountConnectLifetimeMs: with now at 1,000 and a lifetime of 600, the deadline
    // is 1,600.
    pendingConnectCode = start.pollKey;
    connectPollTicks = 0;
    connectDeadlineMs = currentWallClockMilliseconds() + tavo::melody::accountConnectLifetimeMs;
    openLoginUrlHook (start.loginUrl);
    setStatus (utf8 ("正在打开 Tavo 账号登录页 · 浏览器完成后回到插件继续授权"));
}

void TavoMelodyAudioProcessorEditor::stepAccountConnect()
{
    // accountConnectTick chooses idle, timedOut or poll from the pending code, the clock, the
    // deadline, the in-flight flag, the presence of a poll hook and the tick count.
    switch (tavo::melody::accountConnectTick (pendingConnectCode.isNotEmpty(), currentWallClockMilliseconds(), connectDeadlineMs,
                                              connectTaskInFlight.load(), (bool) connectPollHook, connectPollTicks))
    {
        case tavo::melody::AccountConnectTick::idle:
            return;
        case tavo::melody::AccountConnectTick::timedOut:
            // Clearing the code sends later ticks to idle.
            pendingConnectCode.clear();
            setStatus (utf8 ("账号连接已超时 · 请重新点击登录"));
            return;
        case tavo::melody::AccountConnectTick::poll:
            break;
    }

    // The flag is set before posting so the next tick cannot start a second poll alongside this
    // one.
    connectTaskInFlight.store (true);
    const auto id = ++connectRequestId;
    const EditorPointer editor (this);
    const auto hook = connectPollHook;
    // The key is copied so the task polls with this key even if pendingConnectCode is cleared
    // meanwhile.
    const auto pollKey = pendingConnectCode;

    const bool accepted = gatewayWorker.post ([editor, id, hook, pollKey] (std::stop_token stop)
    {
        ConnectPollOutcome outcome;
        try
        {
            if (hook)
                outcome.result = hook (pollKey, stop);
            else
                outcome.result.keepPolling = true;
        }
        catch (...)
        {
            // The result is reset before flags are set, so no partial data survives. A throw
            // counts as a transient error that keeps polling.
            outcome.result = {};
            outcome.result.keepPolling = true;
            outcome.result.transientError = true;
        }
        // An approved session is stored on the worker, and only when no stop is pending and
        // approvedSessionUsable accepts it at the current time. The store waits at most the lock
        // wait and also honours stop. Otherwise saved keeps its default.
        if (! stop.stop_requested() && tavo::melody::approvedSessionUsable (outcome.result, currentWallClockMilliseconds()))
            outcome.saved = tavo::melody::persistMelodyOwnedAccountSession (
                outcome.result.session, accountSessionLockWait, stop);

        juce::MessageManager::callAsync ([editor, id, outcome]
        {
            if (editor != nullptr && editor->connectRequestId.load() == id)
                editor->applyConnectPollOutcome (outcome);
        });
    });
    // No result will arrive, so the flag is cleared. The pending code stays, so a later tick tries
    // again.
    if (! accepted)
        connectTaskInFlight.store (false);
}

void TavoMelodyAudioProcessorEditor::applyConnectPollOutcome (const ConnectPollOutcome& outcome)
{
    // The flag is cleared before the verdict, so that after keepPolling the next tick can poll
    // again.
    connectTaskInFlight.store (false);
    const auto& result = outcome.result;
    switch (tavo::melody::accountConnectVerdict (result, outcome.saved, currentWallClockMilliseconds()))
    {
        case tavo::melody::AccountConnectVerdict::keepPolling:
            return;
        // The approval is lost once the code is cleared, so connecting needs a new click.
        case tavo::melody::AccountConnectVerdict::approvedNotStored:
            pendingConnectCode.clear();
            setStatus (utf8 ("账号已授权，但本机保存失败 · 请重试"));
            return;
        case tavo::melody::AccountConnectVerdict::connected:
            pendingConnectCode.clear();
            // The connected status comes straight from the approved session, without waiting for a
            // session check.
            applyAiSessionStatusForDisplay (tavo::melody::connectedSessionStatus (result.session));
            setStatus (utf8 ("Tavo Melody 账号已连接 · 可以开始生成"));
            return;
        case tavo::melody::AccountConnectVerdict::failed:
            pendingConnectCode.clear();
            // Only the failure path resets the tick count here; applyConnectStartResult resets it
            // for each new connect.
            connectPollTicks = 0;
            setStatus (utf8 ("账号连接失败 · ") + result.message);
            return;
    }
}
