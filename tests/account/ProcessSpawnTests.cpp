/*
 * Checks two child-process helpers. ThreadSigpipeBlock blocks SIGPIPE on the calling thread, so a
 * write to a pipe with no reader fails with EPIPE instead of ending the process. runBoundedChild
 * runs a program under a time limit and reports how it ended. The two signal probes read this
 * thread's pending and blocked sets to show that the block leaves nothing behind.
 */
#include "melody/account/detail/ProcessSpawn.h"

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace tavo::melody::test
{
namespace
{
using namespace std::chrono_literals;

// sigpending lists signals raised while blocked; a SIGPIPE left here would be delivered as soon as
// the block was lifted.
bool sigpipePending()
{
    sigset_t pending;
    sigemptyset (&pending);
    sigpending (&pending);
    return sigismember (&pending, SIGPIPE) == 1;
}

bool sigpipeBlocked()
{
    sigset_t mask;
    // A null new set makes pthread_sigmask only read the calling thread's current mask.
    pthread_sigmask (SIG_BLOCK, nullptr, &mask);
    return sigismember (&mask, SIGPIPE) == 1;
}

TEST (ThreadSigpipeBlock, WriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess)
{
    int ends[2];
    ASSERT_EQ (pipe (ends), 0);
    // With the read end closed, any write raises SIGPIPE and fails with EPIPE.
    close (ends[0]);
    {
        const detail::ThreadSigpipeBlock block;
        // errno is cleared so that EPIPE can only come from this write.
        errno = 0;
        EXPECT_EQ (write (ends[1], "x", 1), -1);
        EXPECT_EQ (errno, EPIPE);
    }
    close (ends[1]);
    // The raised signal was discarded and the mask restored.
    EXPECT_FALSE (sigpipePending());
    EXPECT_FALSE (sigpipeBlocked());
}

TEST (BoundedChild, ChildThatStopsReadingEndsTheRunAndThisProcessSurvives)
{
    detail::BoundedChildRun run;
    run.executable = "/bin/sh";
    // The shell closes its standard input at once and stays alive briefly, so the run sees its
    // input refused rather than a clean exit.
    run.arguments = { "-c", "exec 0<&-; sleep 0.2; exit 0" };
    run.input = std::string (1 << 20, 'x'); // more than a pipe holds: the writer meets the closed end
    const auto result = detail::runBoundedChild (run);
    EXPECT_EQ (result.end, detail::ChildEnd::inputRefused);
    EXPECT_FALSE (result.succeeded());
}

TEST (BoundedChild, EndsAreToldApart)
{
    struct Case
    {
        const char* script;
        detail::ChildEnd end;
        int exitCode;
    };
    // A killed or timed-out child reports exit code -1; "sleep 5" runs past the 300 ms limit.
    const std::vector<Case> cases {
        { "exit 0", detail::ChildEnd::exited, 0 },
        { "exit 70", detail::ChildEnd::exited, 70 },
        { "kill -9 $$", detail::ChildEnd::signalled, -1 },
        { "sleep 5", detail::ChildEnd::timedOut, -1 },
    };
    for (const auto& testCase : cases)
    {
        detail::BoundedChildRun run;
        run.executable = "/bin/sh";
        run.arguments = { "-c", testCase.script };
        run.timeLimit = 300ms;
        const auto result = detail::runBoundedChild (run);
        EXPECT_EQ (result.end, testCase.end) << testCase.script;
        EXPECT_EQ (result.exitCode, testCase.exitCode) << testCase.script;
    }

    detail::BoundedChildRun missing;
    missing.executable = "/nonexistent/tool";
    EXPECT_EQ (detail::runBoundedChild (missing).end, detail::ChildEnd::notStarted);
}

TEST (BoundedChild, ChildStartsWithDefaultSigpipeAndNoBlockedSignals)
{
    // This thread blocks SIGPIPE while it runs a child; the child must not
    // inherit that, nor an ignored SIGPIPE of the host.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    // The host ignores SIGPIPE for the run, and the previous action is restored straight after it.
    sigaction (SIGPIPE, &ignore, &previous);

    detail::BoundedChildRun run;
    run.executable = "/bin/sh";
    run.arguments = { "-c", "grep -E '^(SigBlk|SigIgn)' /proc/self/status" };
    run.captureOutput = true;
    const auto result = detail::runBoundedChild (run);
    sigaction (SIGPIPE, &previous, nullptr);

    ASSERT_TRUE (result.succeeded());
    EXPECT_NE (result.output.find ("SigBlk:\t0000000000000000"), std::string::npos) << result.output;
    // SIGPIPE is signal 13: bit 0x1000 of the ignored set.
    const auto ignored = result.output.substr (result.output.find ("SigIgn:\t") + 8, 16);
    EXPECT_EQ (std::stoull (ignored, nullptr, 16) & 0x1000u, 0u) << result.output;
}
} // namespace
} // namespace tavo::melody::test
