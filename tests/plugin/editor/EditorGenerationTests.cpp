// The generation road end to end in process under a real X server: the editor
// against the loopback gateway double (address and key from the environment,
// the replay cache in a folder of the test's own), the session display and its
// re-check timer, and usage events reaching a loopback telemetry double.
#include "EditorAccess.h"

#include "workbench/CandidateSummaries.h"
#include "gateway/GenerationCallFixtures.h"
#include "support/GatewayTestServer.h"

#include "melody/common/Utf8.h"
#include "melody/gateway/GatewayConfigLoading.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/telemetry/TavoStructuredLog.h"
#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/TelemetryDelivery.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <condition_variable>
#include <mutex>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using Editor = TavoMelodyAudioProcessorEditor;
using tavo::melody::utf8;
using namespace tavo::melody::test;
using namespace std::chrono_literals;

// Body the default answerer returns for GET /v1/models. A 200 listing one model is what lets a
// session check end with the status open() waits for.
constexpr const char* modelList = R"({"object": "list", "data": [{"id": "gpt-5.4-mini"}]})";
const juce::File screenshotFolder { TAVO_EDITOR_SCREENSHOT_DIR };

// Builds a four-note clip with the role and title the first test checks after the merge. Pitches
// are 64 to 67, one note every 480 ticks, each held for 240 ticks. So the last note runs from 1440
// to 1680.
tavo::melody::MidiCandidate olderCandidate (const juce::String& id)
{
    std::vector<ClipEvent> events;
    for (int i = 0; i < 4; ++i)
    {
        // 0x90 is a note-on and 0x80 a note-off. The note-off carries velocity 0.
        events.push_back ({ i * 480, { 0x90, (std::uint8_t) (64 + i), 90 } });
        events.push_back ({ i * 480 + 240, { 0x80, (std::uint8_t) (64 + i), 0 } });
    }
    tavo::melody::MidiCandidate c;
    c.id = id;
    c.title = "Older take";
    c.role = "imported-midi";
    c.midi = clipOf (events);
    return c;
}

// How often an event name appears in the process-wide structured log.
int loggedCount (const juce::String& event)
{
    // The log is shared by the whole process and grows across tests. Callers therefore take a
    // count before acting and compare it with the count afterwards, never with a fixed number.
    const auto text = tavo::melody::TavoStructuredLog::defaultDirectory().getChildFile ("events.jsonl").loadFileAsString();
    const auto needle = "\"" + event + "\"";
    int count = 0;
    // Each search starts one character after the previous match, so every occurrence of the quoted
    // name is counted once.
    for (int at = text.indexOf (needle); at >= 0; at = text.indexOf (at + 1, needle))
        ++count;
    return count;
}

// A click as the editor hears it, at once (triggerClick goes through the
// message queue).
void press (Editor& e, const char* name)
{
    // A toggle button is flipped first, so buttonClicked sees the state a real click would leave.
    // dontSendNotification keeps the flip itself from reaching any listener.
    auto& button = namedButton (e, name);
    if (button.getClickingTogglesState())
        button.setToggleState (! button.getToggleState(), juce::dontSendNotification);
    // Calling the handler directly runs it synchronously, so the very next line can assert on the
    // status it set.
    e.buttonClicked (&button);
}

// The predicate is never true, so this always pumps messages for the full time. It lets posted
// callbacks and repaints run.
void idle (std::chrono::milliseconds time)
{
    pumpMessagesUntil ([] { return false; }, time);
}

// Members are built in declaration order. The gateway exists before its URL goes into the
// environment, and the cache folder exists before its path does. The processor is built after
// every variable is set and destroyed before any is restored.
class EditorGenerationTest : public ::testing::Test
{
protected:
    GatewayTestServer gateway;
    juce::File cacheFolder = uniqueTemporaryFolder ("tavo-editor-replay");
    ScopedEnvironmentVariable baseUrl { "TAVO_MELODY_AI_BASE_URL", gateway.baseUrl() };
    ScopedEnvironmentVariable apiKey { "TAVO_MELODY_AI_API_KEY", std::string (generationApiKey) };
    ScopedEnvironmentVariable replayCache { "TAVO_MELODY_AI_REPLAY_CACHE_DIR", cacheFolder.getFullPathName().toStdString() };
    ScopedEnvironmentVariable noSibling { "TAVO_MELODY_DISABLE_TAVO_SYNTH_KEYCHAIN", std::string ("1") };
    TavoMelodyAudioProcessor processor;

    void SetUp() override
    {
        ASSERT_TRUE (hasXDisplay()) << "needs an X display (the test command starts Xvfb)";
        // Only session checks get an answer here. Every other request gets nullopt, and the tests
        // pair those requests with answers queued through enqueue.
        gateway.setAnswerer ([] (const RecordedHttpRequest& request) -> std::optional<ScriptedHttpAnswer>
        {
            if (request.method == "GET" && request.path == "/v1/models")
                return ScriptedHttpAnswer::json (200, modelList);
            return std::nullopt;
        });
    }

    void TearDown() override
    {
        // Only the replay cache folder needs explicit removal. The scoped environment variables
        // restore themselves when the fixture is destroyed.
        cacheFolder.deleteRecursively();
    }

    // Waits until the first session check has reported a reachable endpoint, so each test starts
    // from a confirmed session. EXPECT is used rather than ASSERT because gtest allows fatal
    // assertions only in functions returning void.
    std::unique_ptr<Editor> open()
    {
        auto editor = std::make_unique<Editor> (processor);
        showInWindow (*editor);
        Access::dismissOnboarding (*editor);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return Access::status (*editor) == utf8 ("认证端点可达 · 环境变量配置有效"); }, 20s))
            << Access::status (*editor);
        return editor;
    }

    // Every POST the gateway double receives is taken to be a generation request. sessionChecks
    // counts everything else.
    std::size_t generationPosts() const
    {
        std::size_t count = 0;
        for (const auto& request : gateway.requests())
            count += request.method == "POST" ? 1 : 0;
        return count;
    }
    std::size_t sessionChecks() const { return gateway.requests().size() - generationPosts(); }

    // True once no generation runs; false if one is still running after 20 seconds.
    static bool waitUntilIdle (Editor& e)
    {
        return pumpMessagesUntil ([&] { return ! generationRuns (e); }, 20s);
    }

    // Rebuilds the summary a finished generation appends to its status. It takes the metric
    // summary of the selected candidate's clip and adds the generation metadata after " · " only
    // when the metadata is non-empty. selectedIndex must point into the list.
    static juce::String selectedSummary (Editor& e)
    {
        const auto& session = Access::candidates (e);
        const auto& candidate = session.candidates[(size_t) session.selectedIndex];
        auto text = tavo::melody::formatMidiMetricSummary (tavo::melody::analyzeMidiClip (candidate.midi));
        if (const auto metadata = tavo::melody::formatGenerationMetadataSummary (candidate.generation); metadata.isNotEmpty())
            text << utf8 (" · ") << metadata;
        return text;
    }
};

TEST_F (EditorGenerationTest, SuccessPutsRankedCandidatesFirstAndTheSameRequestIsReusedWithoutSending)
{
    // The older candidate's id, candidate-01, matches the first id the gateway answer yields. This
    // forces the merge to rename the older one. The current revision is passed so the seeding is
    // accepted.
    processor.setSessionIfRestoreRevisionMatches (processor.getUiState(), { { olderCandidate ("candidate-01") }, 0 },
                                                  sessionOf (processor).revision);
    auto editor = open();
    auto& e = *editor;
    // One queued answer for the single POST. The first test expects two new candidates from it.
    gateway.enqueue (ScriptedHttpAnswer::json (200, usableGatewayAnswer()));
    // A synchronous notification makes the editor take in the role before the press builds the
    // request.
    Access::selector (e, "role").setText (utf8 ("旋律"), juce::sendNotificationSync);

    press (e, "GenerateButton");
    // Right after the press the request is in flight. The button has become the stop control.
    EXPECT_EQ (Access::status (e), utf8 ("正在请求云端引擎 · Lumo"));
    EXPECT_EQ (namedButton (e, "GenerateButton").getButtonText(), utf8 ("停止生成"));
    ASSERT_TRUE (waitUntilIdle (e));

    const auto& session = Access::candidates (e);
    // Three entries: the two new candidates first, then the older one.
    ASSERT_EQ (session.candidates.size(), 3u) << Access::status (e);
    EXPECT_EQ (session.candidates[0].id, "candidate-01");
    EXPECT_EQ (session.candidates[1].id, "candidate-02");
    EXPECT_EQ (session.candidates[2].id, "candidate-01-2");   // the older one gives way
    EXPECT_EQ (session.candidates[2].title, "Older take");
    EXPECT_EQ (session.selectedIndex, 0);
    // The count in the status is the two new candidates, not the three in the list.
    EXPECT_EQ (Access::status (e), utf8 ("已生成 2 个 AI MIDI 候选 · ") + selectedSummary (e));
    EXPECT_TRUE (Access::status (e).contains (utf8 (" · AI · Lumo")));
    EXPECT_EQ (namedButton (e, "GenerateButton").getButtonText(), utf8 ("生成 MIDI"));
    EXPECT_TRUE (namedButton (e, "GenerateButton").isEnabled());
    EXPECT_FALSE (namedButton (e, "RetryButton").isVisible());
    EXPECT_TRUE (namedButton (e, "ExportButton").isEnabled());
    auto& browser = Access::selector (e, "candidate");
    EXPECT_TRUE (browser.isVisible());
    EXPECT_EQ (browser.getNumItems(), 3);
    // Combo item ids start at 1, so id 1 is index 0.
    EXPECT_EQ (browser.getSelectedId(), 1);
    EXPECT_TRUE (Access::hostLine (e).getText().endsWith (utf8 (" · 调性来自候选 · 认证端点可达")));
    EXPECT_TRUE (namedChild<juce::Label> (e, "UsageLabel").getText().endsWith (utf8 (" · 账号配额：不可用")));
    EXPECT_EQ (sessionOf (processor).candidates.candidates.size(), 3u);
    EXPECT_FALSE (Access::previewNotes (e).empty());
    EXPECT_EQ (generationPosts(), 1u);

    // What the producer sees: the candidates listed, the first one on the stage.
    idle (100ms);
    // RGB conversion drops the alpha channel before the PNG is written.
    const auto shot = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f).convertedToFormat (juce::Image::RGB);
    juce::FileOutputStream out (screenshotFolder.getChildFile ("editor-generated.png"));
    ASSERT_TRUE (out.openedOk());
    // FileOutputStream appends to an existing file. Rewinding and truncating keep a longer earlier
    // screenshot from leaving bytes past the new one.
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (shot, out);

    // Choosing another candidate, then asking again with the same settings:
    // the earlier result is selected again and nothing is sent.
    browser.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (Access::candidates (e).selectedIndex, 2);
    EXPECT_TRUE (Access::hostLine (e).getText().contains (utf8 (" · 调性来自 MIDI · ")));   // at once, not on the next tick
    EXPECT_TRUE (Access::status (e).startsWith (utf8 ("已选择：Older take · 4 个音符")));
    // Taken before the second press, so any generation started by it would raise the count.
    const int started = loggedCount ("generation_started");
    press (e, "GenerateButton");
    // The settings match those of candidate 0. So the press selects that candidate again instead
    // of sending, and no generation starts.
    EXPECT_EQ (Access::status (e), utf8 ("已复用工程中完全一致的 MIDI 候选 · 未重新请求 K905"));
    EXPECT_FALSE (generationRuns (e));
    EXPECT_EQ (Access::candidates (e).selectedIndex, 0);
    EXPECT_EQ (browser.getSelectedId(), 1);
    EXPECT_TRUE (Access::hostLine (e).getText().contains (utf8 (" · 调性来自候选 · ")));
    // Gives a wrongly started request time to reach the gateway before the POST count is checked.
    idle (300ms);
    EXPECT_EQ (generationPosts(), 1u);
    EXPECT_EQ (loggedCount ("generation_started"), started);
}

TEST_F (EditorGenerationTest, RejectedCredentialShowsAnUnconfirmedSessionAndChecksAgain)
{
    auto editor = open();
    auto& e = *editor;
    // The session check the failure starts answers a moment later: JUCE runs
    // every waiting message in one step, and an answer already waiting would
    // replace the failure's status before it could be looked at.
    gateway.setAnswerer ([] (const RecordedHttpRequest& request) -> std::optional<ScriptedHttpAnswer>
    {
        if (request.method != "GET" || request.path != "/v1/models")
            return std::nullopt;
        // The 500 ms delay holds the check's answer back until the failure status has been seen.
        auto answer = ScriptedHttpAnswer::json (200, modelList);
        answer.delay = 500ms;
        return answer;
    });
    // The generation POST is rejected with 401 and an error body.
    gateway.enqueue (ScriptedHttpAnswer::json (401, R"({"error": {"message": "invalid key"}})"));
    // Snapshot of the checks so far, so the wait below sees only checks started after the failure.
    const auto checksBefore = sessionChecks();
    const int failed = loggedCount ("generation_failed");
    // The chosen tier is named in the in-flight status checked after the press.
    Access::selector (e, "modelTier").setText ("Zentra", juce::sendNotificationSync);

    press (e, "GenerateButton");
    EXPECT_EQ (Access::status (e), utf8 ("正在请求云端引擎 · Zentra"));
    // Looked at as soon as the failure is shown: the session check it starts
    // (or one still on its way) replaces the status and host line later.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return Access::status (e).startsWith (utf8 ("生成失败：")); }, 20s)) << Access::status (e);
    EXPECT_FALSE (generationRuns (e));
    // Longer than the prefix means a reason follows "生成失败：".
    EXPECT_GT (Access::status (e).length(), utf8 ("生成失败：").length());
    EXPECT_TRUE (namedButton (e, "RetryButton").isVisible());
    EXPECT_TRUE (Access::hostLine (e).getText().endsWith (utf8 (" · 认证端点暂不可达")));
    EXPECT_TRUE (Access::candidates (e).candidates.empty());
    EXPECT_EQ (loggedCount ("generation_failed"), failed + 1);
    // The account button keeps acting on the session the editor actually has.
    EXPECT_EQ (namedButton (e, "AccountButton").getButtonText(), utf8 ("登出"));
    EXPECT_EQ (namedButton (e, "AccountButton").getTooltip(), utf8 ("退出本机 Tavo Melody AI 会话：删除本机会话配置、Keychain 凭据与重放缓存。"));

    // A new session check goes out and its answer is shown.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return sessionChecks() > checksBefore; }, 10s));
    // The delayed check's answer turns the host line back to reachable.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return Access::hostLine (e).getText().endsWith (utf8 (" · 认证端点可达")); }, 10s));

    // Retry rebuilds the request and sends again.
    gateway.enqueue (ScriptedHttpAnswer::json (200, usableGatewayAnswer()));
    // The retry button hides at once. The new request then yields two candidates and a second
    // POST.
    press (e, "RetryButton");
    EXPECT_FALSE (namedButton (e, "RetryButton").isVisible());
    ASSERT_TRUE (waitUntilIdle (e));
    EXPECT_EQ (Access::candidates (e).candidates.size(), 2u);
    EXPECT_EQ (generationPosts(), 2u);
}

TEST_F (EditorGenerationTest, StopMidTransferAbortsTheRequestAndIgnoresItsResult)
{
    auto editor = open();
    auto& e = *editor;
    auto slow = ScriptedHttpAnswer::json (200, usableGatewayAnswer());
    // 15 seconds is well beyond the 8 seconds the cancellation is given below. A cancellation
    // logged in time proves the transfer was cut off rather than answered.
    slow.delay = 15s;
    gateway.enqueue (slow);
    const int cancelled = loggedCount ("generation_cancelled");

    press (e, "GenerateButton");
    // The stop is pressed only after the POST has reached the gateway, so it acts on an open
    // transfer.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return generationPosts() == 1; }, 10s));
    // While a generation runs, the same button stops it.
    press (e, "GenerateButton");

    EXPECT_EQ (Access::status (e), utf8 ("已停止生成 · 当前请求结果会被忽略"));
    EXPECT_FALSE (generationRuns (e));
    EXPECT_EQ (namedButton (e, "GenerateButton").getButtonText(), utf8 ("生成 MIDI"));
    // The transfer ends long before the gateway would have answered.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return loggedCount ("generation_cancelled") == cancelled + 1; }, 8s));
    // Any result of the aborted request would have to change the list or status during this pause.
    idle (200ms);
    EXPECT_TRUE (Access::candidates (e).candidates.empty());
    EXPECT_EQ (Access::status (e), utf8 ("已停止生成 · 当前请求结果会被忽略"));
    EXPECT_FALSE (namedButton (e, "RetryButton").isVisible());
}

TEST_F (EditorGenerationTest, HostRestoreWhileGeneratingDropsTheStaleResult)
{
    auto editor = open();
    auto& e = *editor;
    auto slow = ScriptedHttpAnswer::json (200, usableGatewayAnswer());
    // 1.5 seconds keeps the POST open while the restore happens.
    slow.delay = 1500ms;
    gateway.enqueue (slow);
    // Captured before the press, so the restore puts back a state with no candidates.
    const auto saved = savedStateOf (processor);
    const int finished = loggedCount ("generation_succeeded") + loggedCount ("generation_cancelled");

    press (e, "GenerateButton");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return generationPosts() == 1; }, 10s));
    restore (processor, saved);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return Access::status (e) == utf8 ("已恢复宿主工程状态"); }));
    EXPECT_FALSE (generationRuns (e));

    // Either outcome may be logged; the test only needs the request to have ended. Then it checks
    // that its result never reached the editor or the processor.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return loggedCount ("generation_succeeded") + loggedCount ("generation_cancelled") > finished; }, 10s));
    idle (300ms);
    EXPECT_TRUE (Access::candidates (e).candidates.empty());
    EXPECT_TRUE (sessionOf (processor).candidates.candidates.empty());
    EXPECT_EQ (Access::status (e), utf8 ("已恢复宿主工程状态"));
}

TEST_F (EditorGenerationTest, BusyWorkerRefusesTheGenerationAndUndoesEverything)
{
    auto editor = open();
    auto& e = *editor;
    auto& worker = Access::gatewayWorker (e);
    // The gate's task holds the worker, and the two empty tasks then wait. With the worker filled
    // like this, the generation's post is refused.
    WorkerGate gate (worker);   // runs; two more wait
    ASSERT_TRUE (worker.post ([] (std::stop_token) {}));
    ASSERT_TRUE (worker.post ([] (std::stop_token) {}));
    const int busy = loggedCount ("worker_busy");

    press (e, "GenerateButton");
    EXPECT_EQ (Access::status (e), utf8 ("后台任务繁忙，请稍后再试。"));
    EXPECT_FALSE (generationRuns (e));
    EXPECT_EQ (namedButton (e, "GenerateButton").getButtonText(), utf8 ("生成 MIDI"));
    EXPECT_TRUE (namedButton (e, "GenerateButton").isEnabled());
    EXPECT_FALSE (namedButton (e, "RetryButton").isVisible());
    EXPECT_EQ (loggedCount ("worker_busy"), busy + 1);
    // Once released, the queued tasks run. No POST follows, because the refused generation never
    // handed anything to the worker.
    gate.release();
    idle (100ms);
    EXPECT_EQ (generationPosts(), 0u);
}

TEST_F (EditorGenerationTest, AFailingTaskStillEndsTheGeneration)
{
    auto editor = open();
    auto& e = *editor;
    // The loader throws on the worker. The generation must still end with a failure status, the
    // idle button and a visible retry.
    Access::setGatewayConfigLoader (e, [] (std::stop_token) -> tavo::melody::AiGatewayConfig { throw std::runtime_error ("keychain gone"); });

    press (e, "GenerateButton");
    ASSERT_TRUE (waitUntilIdle (e));
    EXPECT_EQ (Access::status (e), utf8 ("生成失败：生成任务意外中止"));
    EXPECT_EQ (namedButton (e, "GenerateButton").getButtonText(), utf8 ("生成 MIDI"));
    EXPECT_TRUE (namedButton (e, "RetryButton").isVisible());
}

TEST_F (EditorGenerationTest, SignOutDuringAGenerationThatSucceedsNeverLeavesAButtonThatClearsOnSignIn)
{
    auto editor = open();
    auto& e = *editor;
    const auto configFile = tavo::melody::getDefaultAiGatewayConfigFile();
    ASSERT_TRUE (configFile.getParentDirectory().createDirectory());
    // A real config file with the gateway's address and key. If a wrong clear ran later, deleting
    // this file would show up in existsAsFile below.
    ASSERT_TRUE (configFile.replaceWithText (R"({"baseUrl": ")" + juce::String (gateway.baseUrl()) + R"(", "apiKey": ")"
                                             + juce::String (generationApiKey) + R"("})"));
    // Session checks answer slowly, so the generation's success is looked at
    // before any of them lands.
    gateway.setAnswerer ([] (const RecordedHttpRequest& request) -> std::optional<ScriptedHttpAnswer>
    {
        if (request.method != "GET" || request.path != "/v1/models")
            return std::nullopt;
        auto answer = ScriptedHttpAnswer::json (200, modelList);
        // The 3-second delay is longer than the generation's 1 second, so the success is seen
        // before any check answers.
        answer.delay = 3s;
        return answer;
    });
    auto slow = ScriptedHttpAnswer::json (200, usableGatewayAnswer());
    slow.delay = 1s;
    gateway.enqueue (slow);

    int clears = 0, connects = 0;
    // Counts clears without deleting anything, so the sign-out below leaves the files in place.
    Access::clearAiSessionHook (e) = [&] { ++clears; return true; };
    Access::connectStartHook (e) = [&] (std::stop_token)
    {
        ++connects;
        // An empty result stands in for the sign-in start; only the call count is checked.
        return tavo::melody::MelodyConnectStartResult {};
    };

    press (e, "GenerateButton");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return generationPosts() == 1; }, 10s));
    // The button offers sign-out while the generation runs. Pressing it clears once and flips the
    // button to sign-in.
    press (e, "AccountButton");   // signs out while the generation runs
    EXPECT_EQ (Access::status (e), utf8 ("已登出 · 本机 AI 会话已清除，重新登录后可继续生成"));
    EXPECT_EQ (namedButton (e, "AccountButton").getButtonText(), utf8 ("登录"));
    ASSERT_EQ (clears, 1);

    // From here on a clearing would really delete the files.
    Access::clearAiSessionHook (e) = [&] { ++clears; return tavo::melody::clearLocalAiGatewaySession(); };
    ASSERT_TRUE (waitUntilIdle (e));
    ASSERT_TRUE (Access::status (e).startsWith (utf8 ("已生成 2 个 AI MIDI 候选"))) << Access::status (e);
    // The success proves the session reachable.
    ASSERT_TRUE (Access::hostLine (e).getText().endsWith (utf8 (" · 认证端点可达")));
    // The successful generation wrote into the replay cache, so a later clear would empty this
    // folder.
    ASSERT_GT (cacheFolder.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);

    // No check has said where the credential comes from: the button offers
    // the sign-in it then starts, and nothing is cleared.
    auto& account = namedButton (e, "AccountButton");
    EXPECT_EQ (account.getButtonText(), utf8 ("登录"));
    EXPECT_EQ (account.getTooltip(), utf8 ("打开浏览器登录 Tavo 账号，完成后插件会读取 Melody 授权。"));
    // The press must start a sign-in, seen through the connect hook, and must not clear. Both
    // files stay.
    press (e, "AccountButton");
    EXPECT_EQ (Access::status (e), utf8 ("正在准备 Tavo Melody 账号连接 · 请稍候"));
    EXPECT_EQ (clears, 1);
    EXPECT_TRUE (configFile.existsAsFile());
    EXPECT_GT (cacheFolder.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);

    // The check the success started names the source; the button then offers
    // the sign-out a click would do.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return account.getButtonText() == utf8 ("登出"); }, 20s));
    EXPECT_EQ (account.getTooltip(), utf8 ("退出本机 Tavo Melody AI 会话：删除本机会话配置、Keychain 凭据与重放缓存。"));
    // Waiting for the connect to finish lets its single call be counted.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! Access::connectInFlight (e); }, 20s));
    EXPECT_EQ (connects, 1);
    EXPECT_EQ (clears, 1);
    // The config file is not scoped, so the test removes it itself.
    configFile.deleteFile();
}

TEST_F (EditorGenerationTest, AThrowingSessionCheckStillShowsAFinalStatusAndLeavesTheButtonsUsable)
{
    auto editor = open();
    auto& e = *editor;
    // The check throws on the worker. The editor must still reach a final status and keep its
    // buttons working.
    Access::setSessionCheck (e, [] (std::stop_token) -> tavo::melody::AiGatewaySessionStatus { throw std::runtime_error ("keychain gone"); });
    // A marker value, so the wait can tell when the check's outcome has been written over it.
    Access::statusLabel (e).setText ("checking", juce::dontSendNotification);

    e.refreshAiSessionStatusAsync();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return Access::status (e) != "checking"; }, 10s));
    // The session as last known, no longer confirmed: the timer checks again.
    EXPECT_EQ (Access::status (e), utf8 ("认证端点不可达 · 请检查 K905 地址或凭据"));
    EXPECT_EQ (namedButton (e, "AccountButton").getTooltip(), utf8 ("退出本机 Tavo Melody AI 会话：删除本机会话配置、Keychain 凭据与重放缓存。"));
    EXPECT_TRUE (Access::hostLine (e).getText().endsWith (utf8 (" · 认证端点暂不可达")));
    EXPECT_TRUE (namedButton (e, "GenerateButton").isEnabled());
    EXPECT_EQ (namedButton (e, "AccountButton").getButtonText(), utf8 ("登出"));

    // The next check works again.
    Access::setSessionCheck (e, nullptr);
    e.refreshAiSessionStatusAsync();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return Access::status (e) == utf8 ("认证端点可达 · 环境变量配置有效"); }, 20s));
}

// The count itself is the workbench's (sessionRecheckDue); here the timer
// starts a real check when it is due.
TEST_F (EditorGenerationTest, TheTimerChecksAnUnconfirmedSessionAgain)
{
    auto editor = open();
    auto& e = *editor;
    // With the real timer stopped, only the manual timerCallback calls below count as ticks.
    e.stopTimer();   // the test drives the ticks
    // The first check must have finished before counting starts, so it does not add to checks.
    ASSERT_TRUE (Access::waitForFirstSessionCheck (e));

    // Atomic because the check runs through the editor's asynchronous path while the test reads
    // the count.
    std::atomic<int> checks { 0 };
    tavo::melody::AiGatewaySessionStatus unconfirmed;
    unconfirmed.credentialConfigured = true;
    unconfirmed.credentialSource = "environment";
    Access::setSessionCheck (e, [&] (std::stop_token) { ++checks; return unconfirmed; });
    // Configured but unconfirmed: this is the state in which the timer is to check again.
    e.applyAiSessionStatusForDisplay (unconfirmed);
    EXPECT_EQ (Access::status (e), utf8 ("认证端点不可达 · 请检查 K905 地址或凭据"));

    const auto ticks = [&] (int n) { for (int i = 0; i < n; ++i) e.timerCallback(); };
    // 59 ticks start nothing, and the 60th starts exactly one check.
    ticks (59);
    pumpPendingMessages();
    EXPECT_EQ (checks.load(), 0);
    ticks (1);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return checks.load() == 1; }, 10s));

    // Not configured: the timer starts none.
    e.applyAiSessionStatusForDisplay (tavo::melody::AiGatewaySessionStatus());
    EXPECT_FALSE (namedButton (e, "GenerateButton").isEnabled());
    ticks (240);
    pumpPendingMessages();
    EXPECT_EQ (checks.load(), 1);
}

TEST_F (EditorGenerationTest, UsageEventsReachTheTelemetryEndpointOnlyWithConsent)
{
    GatewayTestServer telemetry;
    // Every request to the telemetry double gets a 200, so requestCount counts all posts.
    telemetry.setFallbackAnswer (ScriptedHttpAnswer::json (200, R"({"received": 2})"));
    ScopedEnvironmentVariable telemetryUrl { "TAVO_MELODY_TELEMETRY_URL", telemetry.url ("/v1/events") };
    // Consent starts off, so the first generation must send no telemetry.
    ASSERT_TRUE (tavo::melody::setTavoTelemetryConsentEnabled (false));

    auto editor = open();
    auto& e = *editor;
    // Signed in to the account service: the configuration carries an account token.
    const auto gatewayUrl = gateway.baseUrl();
    // Every generation loads a config carrying the account token, which is expected back as the
    // bearer header.
    Access::setGatewayConfigLoader (e, [gatewayUrl] (std::stop_token)
    {
        auto config = gatewayConfigFor (gatewayUrl);
        config.accountToken = "account-token-7";
        return config;
    });
    EXPECT_FALSE (namedButton (e, "PrivacyButton").getToggleState());

    gateway.enqueue (ScriptedHttpAnswer::json (200, usableGatewayAnswer()));
    press (e, "GenerateButton");
    ASSERT_TRUE (waitUntilIdle (e));
    ASSERT_EQ (Access::candidates (e).candidates.size(), 2u);
    // Leaves time for a wrong post to arrive before the count is checked.
    idle (500ms);
    EXPECT_EQ (telemetry.requestCount(), 0u);

    // Consent on (through the privacy button), then a different request.
    const auto oldSession = Access::telemetryRecord (e);
    press (e, "PrivacyButton");
    EXPECT_EQ (Access::status (e), utf8 ("使用统计已开启 · 仅发送与 Tavo 账号关联的非内容统计"));
    // Turning consent on replaces the usage session record.
    EXPECT_NE (Access::telemetryRecord (e), oldSession);
    EXPECT_TRUE (tavo::melody::isTavoTelemetryConsentEnabled());
    // A different prompt makes the request differ from the first. Otherwise the earlier result
    // would be reused and nothing sent, and the list grows from 2 to 4.
    Access::prompt (e).setText ("brighter", true);
    gateway.enqueue (ScriptedHttpAnswer::json (200, usableGatewayAnswer()));
    press (e, "GenerateButton");
    ASSERT_TRUE (waitUntilIdle (e));
    EXPECT_EQ (Access::candidates (e).candidates.size(), 4u) << Access::status (e);

    ASSERT_TRUE (telemetry.waitForRequests (2, 10s));
    const auto posts = telemetry.requests();
    ASSERT_EQ (posts.size(), 2u);
    EXPECT_EQ (posts[0].header ("Authorization").value_or (""), "Bearer account-token-7");
    const auto first = juce::String::fromUTF8 (posts[0].body.c_str());
    const auto second = juce::String::fromUTF8 (posts[1].body.c_str());
    EXPECT_TRUE (first.contains ("\"session_start\"")) << first;
    EXPECT_TRUE (first.contains ("\"melody_generate_requested\"")) << first;
    // The session announcement must come before the request event within the same post.
    EXPECT_LT (first.indexOf ("\"session_start\""), first.indexOf ("\"melody_generate_requested\""));
    EXPECT_TRUE (second.contains ("\"melody_generate_completed\"")) << second;
    EXPECT_FALSE (second.contains ("\"session_start\"")) << second;
    EXPECT_FALSE (first.contains ("brighter"));   // no prompt text leaves the machine

    // Consent off again: nothing more is sent.
    press (e, "PrivacyButton");
    EXPECT_FALSE (tavo::melody::isTavoTelemetryConsentEnabled());
    Access::prompt (e).setText ("darker", true);
    gateway.enqueue (ScriptedHttpAnswer::json (200, usableGatewayAnswer()));
    press (e, "GenerateButton");
    ASSERT_TRUE (waitUntilIdle (e));
    idle (500ms);
    EXPECT_EQ (telemetry.requestCount(), 2u);
}
} // namespace
