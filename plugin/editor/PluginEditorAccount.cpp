// The account button: connecting an account and signing out.
#include "PluginEditor.h"

#include "melody/common/Utf8.h"

using tavo::melody::utf8;

void TavoMelodyAudioProcessorEditor::accountButtonClicked()
{
    if (cloudAvailable)
    {
        const auto signedOut = [this] (const char* message)
        {
            applyMissingSessionForDisplay();
            setStatus (utf8 (message));
            refreshAiSessionStatusAsync();
        };
        if (sessionSource == "tavo-account")
            setStatus (utf8 ("Tavo 账号会话由 Tavo Synth 管理 · 请在 Tavo Synth 中退出登录后重新打开插件"));
        else if (sessionSource == "tavo-melody-account")
        {
            if (signOutHook && signOutHook())
                signedOut ("已登出 · Tavo Melody 账号会话已清除");
            else
                setStatus (utf8 ("登出失败 · 未能清除 Tavo Melody 账号会话"));
        }
        else if (clearAiSessionHook && clearAiSessionHook())
            signedOut ("已登出 · 本机 AI 会话已清除，重新登录后可继续生成");
        else
            setStatus (utf8 ("登出失败 · 未能完整清除本机 AI 会话，请重试"));
        return;
    }

    if (connectTaskInFlight.load())
    {
        setStatus (utf8 ("账号连接请求进行中 · 请先完成浏览器登录"));
        return;
    }
    // The account connect service is not part of this build: the connect
    // cannot start.
    setStatus (utf8 ("账号连接任务无法启动 · 请重试"));
}
