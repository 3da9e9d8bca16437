/*
 * Exercises the child-process helpers against real /bin/sh children: ThreadSigpipeBlock on a pipe
 * with no reader, runBoundedChild for input size, kind of end and inherited signal state, and
 * PipedChild for start, end and teardown. Several scripts print their own pid or a grandchild's
 * pid with echo. readPids collects those pids and gone polls until each process has ended or only
 * waits to be collected. Checks against 30 s catch a helper that waits out a 60 s sleep or grace
 * time instead of ending the children itself.
 */
#include "melody/common/ProcessSpawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tavo::melody::test
{
namespace
{
using namespace std::chrono_literals;

bool sigpipePending()
{
    // sigpending fills in the signals pending for this thread together with those pending for the
    // whole process, so a SIGPIPE left over from the write shows up either way.
    sigset_t pending;
    sigemptyset (&pending);
    sigpending (&pending);
    return sigismember (&pending, SIGPIPE) == 1;
}

bool sigpipeBlocked()
{
    sigset_t mask;
    // A null new set makes this a pure query: the thread's mask is read and left unchanged.
    pthread_sigmask (SIG_BLOCK, nullptr, &mask);
    return sigismember (&mask, SIGPIPE) == 1;
}

TEST (ThreadSigpipeBlock, WriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess)
{
    int ends[2];
    ASSERT_EQ (pipe (ends), 0);
    // With the read end closed the pipe has no reader. Without the block, the write would raise
    // SIGPIPE, whose default action ends the whole test binary.
    close (ends[0]);
    {
        const ThreadSigpipeBlock block;
        // Cleared first so that the EPIPE check can only be satisfied by this write.
        errno = 0;
        EXPECT_EQ (write (ends[1], "x", 1), -1);
        EXPECT_EQ (errno, EPIPE);
    }
    close (ends[1]);
    // The raised signal was discarded and the mask restored.
    EXPECT_FALSE (sigpipePending());
    EXPECT_FALSE (sigpipeBlocked());
}

TEST (BoundedChild, InputLiesWholeInItsPipeBeforeTheProgramStarts)
{
    // Whether the child reads all of it, none of it or stops halfway, nothing
    // is written to it afterwards: no broken pipe, no partial delivery.
    struct Case
    {
        const char* script;
        std::size_t size;
        ChildEnd end;
        const char* output;
    };
    // From the first row, maxChildInputBytes is 1048576, since wc -c prints that count. "exec
    // 0<&-" closes stdin unread and head stops after 5 bytes, yet both still end as exited. One
    // byte over the limit is refused, the child produces no output and no exit is reported.
    const Case cases[] = {
        { "wc -c", maxChildInputBytes, ChildEnd::exited, "1048576\n" },
        { "wc -c", 0, ChildEnd::exited, "0\n" },
        { "exec 0<&-; exit 0", maxChildInputBytes, ChildEnd::exited, "" },
        { "head -c 5", maxChildInputBytes, ChildEnd::exited, "xxxxx" },
        { "wc -c", maxChildInputBytes + 1, ChildEnd::inputRefused, "" },
    };
    for (const auto& c : cases)
    {
        // Labels any failure in this iteration with the script and input size, because the loop
        // shares one set of expectations.
        SCOPED_TRACE (std::string (c.script) + " " + std::to_string (c.size));
        BoundedChildRun run;
        run.executable = "/bin/sh";
        run.arguments = { "-c", c.script };
        run.input = std::string (c.size, 'x');
        run.captureOutput = true;
        // Generous, so a slow machine cannot turn one of these runs into a timeout.
        run.timeLimit = 30s;
        const auto result = runBoundedChild (run);
        EXPECT_EQ (result.end, c.end);
        EXPECT_EQ (result.output, c.output);
    }
}

TEST (BoundedChild, EndsAreToldApart)
{
    struct Case
    {
        const char* script;
        ChildEnd end;
        int exitCode;
        // Only the sleep row overrides this, with 300 ms, so that it ends as timedOut well before
        // its 60 s sleep.
        std::chrono::milliseconds timeLimit = 30s;
    };
    // exitCode is -1 whenever the child did not exit normally. In "kill -9 $$" the shell sends
    // SIGKILL to itself, which gives signalled.
    const std::vector<Case> cases {
        { "exit 0", ChildEnd::exited, 0 },
        { "exit 70", ChildEnd::exited, 70 },
        { "kill -9 $$", ChildEnd::signalled, -1 },
        { "sleep 60", ChildEnd::timedOut, -1, 300ms },
    };
    for (const auto& testCase : cases)
    {
        BoundedChildRun run;
        run.executable = "/bin/sh";
        run.arguments = { "-c", testCase.script };
        run.timeLimit = testCase.timeLimit;
        const auto result = runBoundedChild (run);
        EXPECT_EQ (result.end, testCase.end) << testCase.script;
        EXPECT_EQ (result.exitCode, testCase.exitCode) << testCase.script;
    }

    // A path that cannot be executed must report notStarted, not an exit code from a child that
    // failed to exec.
    BoundedChildRun missing;
    missing.executable = "/nonexistent/tool";
    EXPECT_EQ (runBoundedChild (missing).end, ChildEnd::notStarted);
}

TEST (BoundedChild, ChildStartsWithDefaultSigpipeAndNoBlockedSignals)
{
    // This thread blocks SIGPIPE while it runs a child; the child must not
    // inherit that, nor an ignored SIGPIPE of the host.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    // Simulates a host that ignores SIGPIPE. The previous action is kept so that it can be put
    // back.
    sigaction (SIGPIPE, &ignore, &previous);

    BoundedChildRun run;
    run.executable = "/bin/sh";
    run.arguments = { "-c", "grep -E '^(SigBlk|SigIgn)' /proc/self/status" };
    run.captureOutput = true;
    const auto result = runBoundedChild (run);
    // Restored before any ASSERT, which returns early, so that a failure cannot leave SIGPIPE
    // ignored for the tests that follow.
    sigaction (SIGPIPE, &previous, nullptr);

    ASSERT_TRUE (result.succeeded());
    // A SigBlk of all zero digits means the grep process, started through the shell, blocks no
    // signal.
    EXPECT_NE (result.output.find ("SigBlk:\t0000000000000000"), std::string::npos) << result.output;
    // SIGPIPE is signal 13: bit 0x1000 of the ignored set.
    const auto ignored = result.output.substr (result.output.find ("SigIgn:\t") + 8, 16);
    EXPECT_EQ (std::stoull (ignored, nullptr, 16) & 0x1000u, 0u) << result.output;
}

// Reads "<pid>\n" lines the child writes, up to `count` of them.
std::vector<pid_t> readPids (int fd, std::size_t count)
{
    std::vector<pid_t> pids;
    std::string text;
    char buffer[256];
    // Stops once `count` pids are in hand, or earlier on end of file or a read error. Callers then
    // see a shorter vector and their size assertion fails.
    while (pids.size() < count)
    {
        const ssize_t n = read (fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append (buffer, std::size_t (n));
        // Only complete lines are parsed. A partial tail waits in `text` for the next read;
        // "12\n3" yields pid 12 and keeps "3".
        for (auto end = text.find ('\n'); end != std::string::npos; end = text.find ('\n'))
        {
            pids.push_back (pid_t (std::stol (text.substr (0, end))));
            text.erase (0, end + 1);
        }
    }
    return pids;
}

// Ended: no such process, or one that only waits to be collected (a killed
// grandchild is collected by whoever adopts it, which may be slow or never).
bool ended (pid_t pid)
{
    // Signal 0 only probes whether the pid exists. Errors other than ESRCH, such as EPERM, fall
    // through to the /proc check.
    if (::kill (pid, 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    // The last ')' is used because the command name in parentheses may itself contain ')' or
    // spaces. The state letter sits two characters after it, as in ") Z". An unreadable file
    // leaves the text empty, which gives false.
    const auto close = text.rfind (')');
    return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

bool gone (pid_t pid)
{
    // A killed process ends at once; the limit only keeps a failure from hanging.
    for (int i = 0; i < 6000; ++i)
    {
        if (ended (pid))
            return true;
        usleep (5000);
    }
    return false;
}

TEST (PipedChild, AChildThatQuitsAtTheEndOfItsInputIsCollectedWithoutKilling)
{
    auto child = PipedChild::start ("/bin/sh", { "-c", "echo $$; while read line; do echo \"got $line\"; done; exit 0" });
    ASSERT_NE (child, nullptr);
    // The shell's pid comes first, before any reply to input.
    const auto pids = readPids (child->output(), 1);
    ASSERT_EQ (pids.size(), 1u);
    ASSERT_EQ (write (child->input(), "a\n", 2), 2);
    char reply[16] {};
    // Reads exactly the 6 bytes of "got a\n". The zero-filled buffer terminates it for
    // EXPECT_STREQ.
    ASSERT_EQ (read (child->output(), reply, 6), 6);
    EXPECT_STREQ (reply, "got a\n");

    const auto began = std::chrono::steady_clock::now();
    // The shell's read loop ends when its input reaches end of file and it then exits 0. The child
    // therefore ends well before the 60 s grace time, which the timing check below relies on.
    child->end (std::chrono::seconds (60));
    EXPECT_LT (std::chrono::steady_clock::now() - began, 30s) << "ended by itself, well before the grace time";
    // After end, both descriptors are reset to -1.
    EXPECT_EQ (child->input(), -1);
    EXPECT_EQ (child->output(), -1);
    EXPECT_TRUE (gone (pids[0]));
}

TEST (PipedChild, AChildThatIgnoresItsEndIsKilledWithEverythingItStarted)
{
    // The child and a grandchild of its own both ignore the usual signals.
    auto child = PipedChild::start (
        "/bin/sh", { "-c", "trap '' TERM HUP INT; sh -c 'trap \"\" TERM HUP INT; echo $$; exec sleep 60' & echo $$; wait" });
    ASSERT_NE (child, nullptr);
    const auto pids = readPids (child->output(), 2);
    ASSERT_EQ (pids.size(), 2u);

    const auto began = std::chrono::steady_clock::now();
    // Destroying the PipedChild is the only teardown here. It must end both processes despite
    // their ignored signals, and without waiting for the 60 s sleep.
    child.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - began, 30s) << "not waiting for children that sleep 60 s";
    for (const pid_t pid : pids)
        EXPECT_TRUE (gone (pid)) << pid;
}

TEST (BoundedChild, WhatTheChildLeftRunningEndsWithItAndAddsNothingToItsOutput)
{
    // The child leaves a grandchild in its group that writes into the same
    // output pipe after the child has ended.
    BoundedChildRun run;
    run.executable = "/bin/sh";
    // $! is the grandchild's pid and is printed on the first line. The grandchild writes "late"
    // into the same output pipe only after 60 s.
    run.arguments = { "-c", "sh -c 'sleep 60; printf late' & echo $!; printf answer; exit 0" };
    run.captureOutput = true;
    const auto began = std::chrono::steady_clock::now();
    const auto result = runBoundedChild (run);
    EXPECT_LT (std::chrono::steady_clock::now() - began, 30s) << "not waiting for the grandchild";

    ASSERT_TRUE (result.succeeded());
    const auto lineEnd = result.output.find ('\n');
    ASSERT_NE (lineEnd, std::string::npos) << result.output;
    // Exactly "answer" after the pid line means the output ended with the child, with nothing from
    // the grandchild appended.
    EXPECT_EQ (result.output.substr (lineEnd + 1), "answer");
    EXPECT_TRUE (gone (pid_t (std::stol (result.output.substr (0, lineEnd)))));
}

TEST (PipedChild, WhatAChildThatEndedByItselfLeftRunningIsEndedToo)
{
    // The shell blocks in read until its input is closed, then exits 0. Its background grandchild
    // is still sleeping at that point and must be ended as well.
    auto child = PipedChild::start ("/bin/sh", { "-c", "sh -c 'echo $$; exec sleep 60' & read line; exit 0" });
    ASSERT_NE (child, nullptr);
    const auto pids = readPids (child->output(), 1);
    ASSERT_EQ (pids.size(), 1u);

    const auto began = std::chrono::steady_clock::now();
    child->end (std::chrono::seconds (60));
    EXPECT_LT (std::chrono::steady_clock::now() - began, 30s) << "ended by itself, well before the grace time";
    EXPECT_TRUE (gone (pids[0]));
}

TEST (PipedChild, AProgramThatCannotStartGivesNothing)
{
    // A program that cannot be executed yields a null pointer rather than a child object.
    EXPECT_EQ (PipedChild::start ("/no/such/program", {}), nullptr);
}
} // namespace
} // namespace tavo::melody::test
