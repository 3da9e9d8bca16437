// The onboarding page's web engine as the editor sees it: the engine's
// reports, and the engine process, with stand-in engines written as shell
// scripts (and the real engine where its start is tested).
#include "EditorAccess.h"

#include "editor/detail/WebViewProcess.h"

#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using tavo::melody::utf8;
using namespace tavo::melody::test;
namespace page = tavo::melody::detail;

// Each case pairs a raw engine line with whether parseWebViewEvent takes it and, if so, the kind,
// number, url and protocol verdict expected. Parsing and the protocol check are separate steps, so
// "window 0" parses but breaksWebViewProtocol flags it.
TEST (WebViewReports, OnlyExactReportsAreTaken)
{
    using Kind = page::WebViewEvent::Kind;
    struct Case
    {
        const char* line;
        bool taken;
        Kind kind;
        std::uint64_t number;
        const char* url;
        // Defaults to false, so only the out-of-range window ids set it.
        bool breaksProtocol = false;
    };
    // The refused lines show the parser's rules. Numbers have no leading zero and fit in 64 bits,
    // and 18446744073709551616 is one past the largest. An ask has exactly one url after the
    // number, with no space or tab in it. A url is not empty, has no control byte such as 0x7f and
    // is valid UTF-8. Verbs are lowercase and from the known set, and an empty line is refused.
    const Case cases[] = {
        { "window 2097166", true, Kind::window, 2097166, "" },
        { "window 536870911", true, Kind::window, 536870911, "" },
        { "window 0", true, Kind::window, 0, "", true },           // X window ids are 29 bits, not zero
        { "window 536870912", true, Kind::window, 536870912, "", true },
        { "window 18446744073709551615", true, Kind::window, 18446744073709551615ull, "", true },
        { "ask 7 file:///tmp/a%20b.html", true, Kind::ask, 7, "file:///tmp/a%20b.html" },
        { "ask 18446744073709551615 tavomelody://start", true, Kind::ask, 18446744073709551615ull, "tavomelody://start" },
        { "loaded about:blank", true, Kind::loaded, 0, "about:blank" },
        { "window 012", false, {}, 0, "" },
        { "window 12x", false, {}, 0, "" },
        { "window 18446744073709551616", false, {}, 0, "" },
        { "window", false, {}, 0, "" },
        { "ask 1", false, {}, 0, "" },
        { "ask x file:///a", false, {}, 0, "" },
        { "ask 1 file:///a b", false, {}, 0, "" },
        { "ask 1 file:///a\tb", false, {}, 0, "" },
        { "loaded ", false, {}, 0, "" },
        { "loaded a\x7f", false, {}, 0, "" },
        { "loaded file:///caf\xc3\xa9", true, Kind::loaded, 0, "file:///caf\xc3\xa9" },
        { "loaded file:///caf\xe9", false, {}, 0, "" },
        { "ask 1 file:///a\xc0\x80" "b", false, {}, 0, "" },
        { "Loaded about:blank", false, {}, 0, "" },
        { "navigate file:///a", false, {}, 0, "" },
        { "", false, {}, 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const auto event = page::parseWebViewEvent (c.line);
        // ASSERT rather than EXPECT, because the lines below dereference the event.
        ASSERT_EQ (event.has_value(), c.taken);
        if (! c.taken)
            continue;
        EXPECT_EQ (event->kind, c.kind);
        EXPECT_EQ (event->number, c.number);
        EXPECT_EQ (event->url, utf8 (c.url));
        // Runs only for taken lines: the protocol check works on the parsed event, not on the
        // text.
        EXPECT_EQ (page::breaksWebViewProtocol (*event), c.breaksProtocol);
    }
}

TEST (WebViewReports, TheMailboxKeepsTheFirstWindowEveryQuestionAndTheLastLoad)
{
    using Kind = page::WebViewEvent::Kind;
    page::WebViewMailbox mailbox;
    EXPECT_TRUE (mailbox.isEmpty());
    for (const auto* line : { "loaded file:///1", "window 5", "ask 1 file:///a", "loaded file:///2", "window 6",
                              "ask 2 tavomelody://start", "loaded file:///3" })
        mailbox.add (*page::parseWebViewEvent (line));
    ASSERT_TRUE (mailbox.window.has_value());
    EXPECT_EQ (mailbox.window->number, 5u);
    ASSERT_EQ (mailbox.asks.size(), 2u);
    EXPECT_EQ (mailbox.asks[0].number, 1u);
    EXPECT_EQ (mailbox.asks[1].url, "tavomelody://start");
    ASSERT_TRUE (mailbox.loaded.has_value());
    EXPECT_EQ (mailbox.loaded->kind, Kind::loaded);
    EXPECT_EQ (mailbox.loaded->url, "file:///3");
}

// The guard allows maxWebViewLinesPerSecond lines within one second. This burst fills that
// allowance within milliseconds, so one more line at 999 ms, still inside the same second, is
// refused.
TEST (WebViewReports, MoreThanTheLinesOfOneSecondIsAFlood)
{
    using namespace std::chrono;
    page::WebViewFloodGuard guard;
    const auto start = steady_clock::now();
    for (int i = 0; i < page::maxWebViewLinesPerSecond; ++i)
        ASSERT_TRUE (guard.take (start + milliseconds (i)));
    EXPECT_FALSE (guard.take (start + milliseconds (999)));

    // A fresh guard fed at exactly the limit, evenly spaced, never refuses over ten seconds, so
    // the allowance is per second and not a total for the run.
    page::WebViewFloodGuard steady;
    // The LL suffix makes the multiplication 64-bit, since i times a million passes the int range
    // after about 2147 lines.
    for (int i = 0; i < 10 * page::maxWebViewLinesPerSecond; ++i)   // ten seconds at the limit
        ASSERT_TRUE (steady.take (start + microseconds (i * 1000000LL / page::maxWebViewLinesPerSecond)));
}

// The reader keeps a partial line across feed calls and hands each complete line, without its
// newline, to the callback. An empty line between two newlines is passed on too.
TEST (WebViewReports, LinesAreJoinedAcrossReadsAndAnOverlongLineIsRefused)
{
    page::WebViewLineReader reader;
    std::vector<std::string> lines;
    const auto collect = [&lines] (std::string_view line) { lines.emplace_back (line); };
    EXPECT_TRUE (reader.feed ("window 5\nask 1 fi", collect));
    EXPECT_TRUE (reader.feed ("le:///a", collect));
    EXPECT_TRUE (reader.feed ("\n\nloaded x\n", collect));
    EXPECT_EQ (lines, (std::vector<std::string> { "window 5", "ask 1 file:///a", "", "loaded x" }));

    // A line of exactly maxWebViewLineBytes is still accepted. A pending max-1 bytes plus "ab"
    // makes max+1 bytes before the newline, and feed then returns false.
    page::WebViewLineReader longLines;
    EXPECT_TRUE (longLines.feed (std::string (page::maxWebViewLineBytes, 'a') + "\n", collect));
    EXPECT_TRUE (longLines.feed (std::string (page::maxWebViewLineBytes - 1, 'a'), collect));
    EXPECT_FALSE (longLines.feed ("ab\n", collect));
}

// An engine that reports without end. Its lines are 9 bytes: every
// 4096-byte chunk the reader takes holds more than the lines allowed in a
// second, so the flood rule ends it with its first chunk, whatever the timing.
constexpr const char* floodingEngine = "exec yes 'loaded x'";

class StandInEngine : public ::testing::Test
{
protected:
    juce::File folder = uniqueTemporaryFolder ("tavo-web-engine");
    std::vector<page::WebViewEvent> events;
    // How many times the end handler ran; the tests expect at most one per engine.
    int ends = 0;

    void TearDown() override { folder.deleteRecursively(); }

    juce::File script (const char* name, const juce::String& body)
    {
        const auto file = folder.getChildFile (name);
        // The shebang line lets /bin/sh run the file once it is marked executable. The body is
        // written with Unix line endings, so the shell does not see stray carriage returns.
        file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
        file.setExecutePermission (true);
        return file;
    }

    // The handlers capture this, and each test's engine is a local object that is destroyed before
    // the fixture.
    std::unique_ptr<page::WebViewProcess> start (const juce::File& program)
    {
        return std::make_unique<page::WebViewProcess> (
            program, page::WebViewProcess::Handlers { [this] (const page::WebViewEvent& e) { events.push_back (e); },
                                                      [this] { ++ends; } });
    }
};

// The script reports a window and one question, then reads a single answer line as a verb and an
// id and echoes them in a load report. Deciding false on ask 4 comes back as "deny:4", so decide
// wrote a line whose first two words are deny and 4.
TEST_F (StandInEngine, DecisionsTravelBothWaysAndTheEndIsReportedOnce)
{
    // Asks once, answers with what it was told, then ends.
    auto engine = start (script ("echo-engine", "printf 'window 9\\nask 4 tavomelody://start\\n'\n"
                                                "read verb id\n"
                                                "printf 'loaded %s:%s\\n' \"$verb\" \"$id\"\n"));
    // Waits for both the window and the ask before answering, since the ask's number comes from
    // the event.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return events.size() >= 2; }));
    EXPECT_EQ (events[0].kind, page::WebViewEvent::Kind::window);
    EXPECT_EQ (events[1].url, "tavomelody://start");
    engine->decide (events[1].number, false);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ends > 0; }));
    // Exactly three events: the script exits after its echo, and that exit is the one end report.
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[2].url, "deny:4");
    pumpPendingMessages();
    engine->load ("file:///after-the-end");   // to a closed pipe: no signal, no second end
    pumpPendingMessages();
    // Checked after a further pump, so a late second end report would have been counted.
    EXPECT_EQ (ends, 1);
}

// Each program must produce exactly one end report, whatever the cause. The causes are a missing
// file, 200000 zero bytes with no newline, an immediate exit, an empty File, a flood, and a window
// id of 0 or 2^29. Destroying the process must then take under two seconds, even where the script
// would sleep for 30.
TEST_F (StandInEngine, AProgramThatCannotRunOrBreaksTheProtocolEnds)
{
    const juce::File programs[] = {
        folder.getChildFile ("missing"),
        script ("garbage", "head -c 200000 /dev/zero; sleep 30"),   // no line end within the limit
        script ("quits", "exit 0"),
        juce::File(),
        script ("floods", floodingEngine),
        script ("window-0", "printf 'window 0\\n'; sleep 30"),
        script ("window-30-bits", "printf 'window 536870912\\n'; sleep 30"),
    };
    for (const auto& program : programs)
    {
        SCOPED_TRACE (program.getFullPathName());
        // Reset for each program, because the fixture's counter is shared across the loop.
        ends = 0;
        auto engine = start (program);
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ends == 1; }));
        const auto began = std::chrono::steady_clock::now();
        // Reset explicitly so the destruction can be timed. Several scripts would still be
        // sleeping, so the destructor must not wait for them.
        engine.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - began, std::chrono::seconds (2));
    }
}

TEST_F (StandInEngine, ABurstOfLoadsReachesTheMessageThreadAsOneMessageAndTheLastLoadWins)
{
    // Within the flood limit, and written at once: cat writes the file (less
    // than one chunk) in one write, which the reader takes in one read.
    juce::String burst;
    // 201 lines in all, which must fit in one 4096-byte chunk, as the assert below checks.
    for (int i = 0; i < 200; ++i)
        burst << "loaded file:///" << i << "\n";
    burst << "loaded file:///last\n";
    // A burst larger than one chunk could arrive in two reads and give two messages.
    ASSERT_LE (burst.getNumBytesAsUTF8(), 4096u);
    const auto lines = folder.getChildFile ("burst.txt");
    ASSERT_TRUE (lines.replaceWithText (burst, false, false, "\n"));
    // exec sleep 30 keeps the engine alive, so no end is reported while the events are checked.
    auto engine = start (script ("burst", "cat '" + lines.getFullPathName() + "'; exec sleep 30"));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! events.empty(); }));
    // A further pump lets any second message arrive before the count is checked.
    pumpPendingMessages();
    ASSERT_EQ (events.size(), 1u) << "one message per batch read, not one per line";
    // Only the last load of the batch survives; the 200 earlier ones are dropped.
    EXPECT_EQ (events[0].url, "file:///last");
    EXPECT_EQ (ends, 0);
}

TEST_F (StandInEngine, CommandsToAnEngineThatStoppedReadingNeverBlockTheMessageThread)
{
    // After its window the script execs sleep, which never reads its input, so the pipe to it
    // fills up.
    auto engine = start (script ("deaf", "printf 'window 3\\n'; exec sleep 60"));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! events.empty(); }));
    const auto began = std::chrono::steady_clock::now();
    const juce::String url = "file:///" + juce::String::repeatedString ("a", 200);
    // 2000 urls of 208 bytes are over 400 KB. Each load call must still return at once, and the
    // engine must then be ended exactly once.
    for (int i = 0; i < 2000; ++i)   // far more than a pipe holds
        engine->load (url);
    EXPECT_LT (std::chrono::steady_clock::now() - began, std::chrono::seconds (2));
    EXPECT_TRUE (pumpMessagesUntil ([this] { return ends == 1; }));
    pumpPendingMessages();
    // Pumped again so that a duplicate end report would be seen.
    EXPECT_EQ (ends, 1);
}

// Each case must be destroyed within two seconds and must leave no process behind. One case
// ignores TERM and HUP and takes its input from /dev/null, one floods, and one is halted with
// SIGSTOP.
TEST_F (StandInEngine, DestroyingNeverWaitsForAStuckEngineAndLeavesNoProcess)
{
    struct Case
    {
        const char* name;
        const char* body;
        bool stop;   // SIGSTOP the engine first
        int ends;    // end reports before the engine is destroyed
    };
    // The flooding engine breaks the flood rule with its first chunk: its end
    // comes with its first report, before it is destroyed.
    const Case cases[] = {
        { "ignores-the-end", "trap '' TERM HUP; exec 0</dev/null; printf 'window 3\\n'; while :; do sleep 1; done", false, 0 },
        { "reports-forever", floodingEngine, false, 1 },
        { "stopped", "printf 'window 3\\n'; while read line; do :; done", true, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The fixture's events and counter are shared across cases, so each case starts from
        // empty.
        events.clear();
        ends = 0;
        auto engine = start (script (c.name, c.body));
        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! events.empty(); }));
        // Read before destruction, because the process check at the end needs the pid after the
        // object is gone.
        const int pid = engine->processId();
        if (c.stop)
        {
            // A stopped process neither runs nor reads until it is continued or killed.
            ASSERT_EQ (::kill (pid, SIGSTOP), 0);
        }

        const auto began = std::chrono::steady_clock::now();
        engine.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - began, std::chrono::seconds (2));

        // Reports already posted are not delivered after the end.
        const auto delivered = events.size();
        pumpPendingMessages();
        EXPECT_EQ (events.size(), delivered);
        EXPECT_EQ (ends, c.ends);

        // Killed, it ends a moment later: on a busy machine maybe only after
        // the destructor's grace, and then it is collected only later.
        EXPECT_TRUE (pumpMessagesUntil ([pid] { return processHasEnded (pid); }, std::chrono::seconds (20)));
    }
}

// TAVO_ONBOARDING_VIEW names the real engine program. Availability needs both a program and a
// DISPLAY value, and the test removes each in turn.
TEST (OnboardingWebEngine, NeedsADisplayAndTheProgram)
{
    const juce::File engine (TAVO_ONBOARDING_VIEW);
    ASSERT_TRUE (engine.existsAsFile());
    page::overrideOnboardingViewProgram (engine);
    EXPECT_TRUE (isOnboardingWebViewAvailable());

    // The editor tests have no engine beside them.
    page::overrideOnboardingViewProgram ({});
    // With an empty override the program is an empty File, so the view is unavailable even with a
    // display.
    EXPECT_EQ (page::onboardingViewProgram(), juce::File());
    EXPECT_FALSE (isOnboardingWebViewAvailable());

    page::overrideOnboardingViewProgram (engine);
    // The old DISPLAY is saved so it can be restored. If it was unset, it comes back as an empty
    // value.
    const juce::String display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    ::unsetenv ("DISPLAY");
    EXPECT_FALSE (isOnboardingWebViewAvailable());
    ::setenv ("DISPLAY", display.toRawUTF8(), 1);
    // Cleared again so later tests in this process see no program.
    page::overrideOnboardingViewProgram ({});
}

// Needs a real X display and the real engine. With onboardingSkipped set, the guide starts closed.
TEST (OnboardingWebEngine, StartsWithTheFirstPageShown)
{
    ASSERT_TRUE (hasXDisplay());
    // Set before the processor and editor are made, and switched off after the editor's scope
    // ends.
    Access::useRealOnboardingEngine (true);
    TavoMelodyAudioProcessor processor;
    auto settings = processor.getUiState();
    settings.onboardingSkipped = true;
    processor.setUiState (settings);
    {
        TavoMelodyAudioProcessorEditor editor (processor);
        showInWindow (editor);
        pumpPendingMessages();
        ASSERT_NE (Access::onboardingBrowser (editor), nullptr);
        EXPECT_FALSE (Access::onboardingVisible (editor));
        // An engineProcessId of -1 means no engine process has been started.
        EXPECT_EQ (Access::onboardingBrowser (editor)->engineProcessId(), -1) << "no engine for a guide that stays closed";

        // Clicking the guide button starts the engine. waitForEngineWindow then waits for its
        // window report, after which the process id is positive.
        namedButton (editor, "OnboardingButton").triggerClick();
        ASSERT_TRUE (Access::waitForEngineWindow (editor)) << "the engine sent no window";
        EXPECT_GT (Access::onboardingBrowser (editor)->engineProcessId(), 0);
    }
    Access::useRealOnboardingEngine (false);
}

// Resident memory of this process in KiB, from /proc/self/status.
long residentKiB()
{
    // A line such as "VmRSS:   12345 kB" yields 12345: the text after the colon is trimmed, and
    // getLargeIntValue stops at the unit. If no such line is found the result is -1.
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}

// Opens an editor twice, once with a quiet engine and once with a flooding one, and samples
// resident memory for three seconds each time. The flooding run must peak less than 8 MiB above
// the quiet one and must end with the browser replaced by the first-run card.
TEST_F (StandInEngine, AFloodingEngineInTheEditorCostsNoMemoryAndIsEndedForTheFirstRunCard)
{
    ASSERT_TRUE (hasXDisplay());
    // Whether the first-run card took the engine's place: looked for at once
    // after the measured time for the quiet engine, waited for with a flood.
    const auto openEditorFor = [this] (const juce::File& program, bool floods, long& peakKiB)
    {
        // Set before the editor is made; the process id is expected to be positive right after the
        // editor is shown.
        page::overrideOnboardingViewProgram (program);
        TavoMelodyAudioProcessor processor;
        auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
        showInWindow (*editor);
        EXPECT_NE (Access::onboardingBrowser (*editor), nullptr);
        EXPECT_GT (Access::onboardingBrowser (*editor)->engineProcessId(), 0);
        peakKiB = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (std::chrono::steady_clock::now() < until)
        {
            // A condition that never holds makes each call pump for the full 50 ms, so memory is
            // sampled about sixty times over the three seconds.
            pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (50));
            peakKiB = std::max (peakKiB, residentKiB());
        }
        const auto cardShown = [&editor] { return Access::onboardingBrowser (*editor) == nullptr; };
        // The flooding run is waited for up to 20 s. For the quiet engine the card is checked at
        // once, and a browser still present counts as the view being kept.
        const bool shown = floods ? pumpMessagesUntil (cardShown, std::chrono::seconds (20)) : cardShown();
        const auto began = std::chrono::steady_clock::now();
        editor.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - began, std::chrono::seconds (2)) << "closing the editor";
        page::overrideOnboardingViewProgram ({});
        return shown;
    };

    long quietPeak = 0, floodPeak = 0;
    EXPECT_FALSE (openEditorFor (script ("quiet", "exec sleep 30"), false, quietPeak)) << "a quiet engine keeps its view";
    EXPECT_TRUE (openEditorFor (script ("floods", floodingEngine), true, floodPeak))
        << "the flooding engine is ended and the first-run card takes its place";
    // 8 * 1024 KiB is 8 MiB. Both peaks are also recorded as test properties.
    EXPECT_LT (floodPeak - quietPeak, 8 * 1024) << "quiet " << quietPeak << " KiB, flooding " << floodPeak << " KiB";
    RecordProperty ("residentKiBQuiet", (int) quietPeak);
    RecordProperty ("residentKiBFlooding", (int) floodPeak);
    // Handles the messages left over from the destroyed editors within this test.
    pumpPendingMessages();
}
} // namespace
