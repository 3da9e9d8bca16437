// Children of ours inside hosts that do what hosts do with processes: ignore
// SIGCHLD, reap every child from a handler or a thread, fork helpers on
// their own threads, refuse our way of starting, start children from many
// threads at once, or flood a thread with signals.
#include "melody/common/ChildProcess.h"
#include "melody/common/ProcessSpawn.h"
#include "melody/common/detail/UncollectedChildrenDetail.h"

#include "ShimmedRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/sched.h>

extern char** environ;

namespace tavo::melody::test
{
namespace
{
using namespace std::chrono_literals;

// ---- hosts -------------------------------------------------------------------

// How a host may treat its children. Set for the lifetime of the object,
// then put back.
class Host
{
public:
    enum class Kind { ignoresSigchld, asksForNoZombies, reapsInAHandler, reapsInAThread };

    explicit Host (Kind kind)
    {
        struct sigaction action {};
        sigemptyset (&action.sa_mask);
        action.sa_handler = SIG_DFL;
        if (kind == Kind::ignoresSigchld)
            action.sa_handler = SIG_IGN;
        if (kind == Kind::asksForNoZombies)
            action.sa_flags = SA_NOCLDWAIT;
        if (kind == Kind::reapsInAHandler)
        {
            action.sa_handler = [] (int) {
                const int saved = errno;
                while (::waitpid (-1, nullptr, WNOHANG) > 0) {}
                errno = saved;
            };
            action.sa_flags = SA_RESTART;
        }
        sigaction (SIGCHLD, &action, &previous);
        if (kind == Kind::reapsInAThread)
            reaper = std::thread ([this] { reapUntilStopped(); });
    }

    ~Host()
    {
        if (reaper.joinable())
        {
            stopping = true;
            // One more child, so that a waitid blocked in the reaper returns.
            const pid_t wake = ::fork();
            if (wake == 0)
                ::_exit (0);
            reaper.join();
            ::waitpid (wake, nullptr, 0);   // unless the reaper took it
        }
        sigaction (SIGCHLD, &previous, nullptr);
    }

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

private:
    void reapUntilStopped()
    {
        while (! stopping)
        {
            siginfo_t info {};
            if (waitid (P_ALL, 0, &info, WEXITED) != 0 && errno == ECHILD)
                std::this_thread::yield();
        }
    }

    struct sigaction previous {};
    std::atomic<bool> stopping { false };
    std::thread reaper;
};

// Whether this kernel keeps a child's exit status with its pidfd after
// someone else collected it (Linux 6.15 and later).
bool kernelKeepsStatusForPidfds()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (5);
    const int pidfd = int (::syscall (SYS_pidfd_open, child, 0u));
    ::waitpid (child, nullptr, 0);
    if (pidfd < 0)
        return false;
    struct
    {
        std::uint64_t mask = 1u << 3;
        std::uint64_t rest[7] {};
    } info;
    const bool kept = ::ioctl (pidfd, _IOWR (0xFF, 11, decltype (info)), &info) == 0 && (info.mask & (1u << 3)) != 0;
    ::close (pidfd);
    return kept;
}

// ---- runs and what they must give --------------------------------------------

enum class Verdict { right, lost, wrong };

// Round `round` of three kinds of run: output and exit 0, exit 3, killed.
Verdict runRound (int round, std::chrono::milliseconds timeLimit = 30s)
{
    BoundedChildRun run;
    run.executable = "/bin/sh";
    run.captureOutput = true;
    run.timeLimit = timeLimit;
    const char* scripts[] = { "printf out; exit 0", "exit 3", "kill -9 $$" };
    run.arguments = { "-c", scripts[round % 3] };
    const auto result = runBoundedChild (run);
    if (result.end == ChildEnd::lost)
        return Verdict::lost;
    switch (round % 3)
    {
        case 0: return result.succeeded() && result.output == "out" ? Verdict::right : Verdict::wrong;
        case 1: return result.end == ChildEnd::exited && result.exitCode == 3 ? Verdict::right : Verdict::wrong;
        default: return result.end == ChildEnd::signalled ? Verdict::right : Verdict::wrong;
    }
}

struct Tally
{
    int right = 0;
    int lost = 0;
    int wrong = 0;
};

Tally runRounds (int rounds)
{
    Tally tally;
    for (int round = 0; round < rounds; ++round)
    {
        const auto verdict = runRound (round);
        tally.right += verdict == Verdict::right;
        tally.lost += verdict == Verdict::lost;
        tally.wrong += verdict == Verdict::wrong;
    }
    return tally;
}

// `runs` rounds in each of these hosts: no status is wrong, and none is lost
// where the kernel keeps it for us.
void expectEveryStatusRight (std::initializer_list<Host::Kind> kinds, int runs)
{
    const bool statusKept = kernelKeepsStatusForPidfds();
    for (const auto kind : kinds)
    {
        SCOPED_TRACE (int (kind));
        const Host host (kind);
        const auto tally = runRounds (runs);
        EXPECT_EQ (tally.wrong, 0) << "a status reported wrongly";
        if (statusKept)
        {
            EXPECT_EQ (tally.lost, 0) << "this kernel keeps the status for us";
        }
    }
}

TEST (ChildHost, EveryRunsStatusIsRightWhateverTheHostDoesWithItsChildren)
{
    using Kind = Host::Kind;
    expectEveryStatusRight ({ Kind::ignoresSigchld, Kind::asksForNoZombies, Kind::reapsInAHandler, Kind::reapsInAThread }, 200);
}

// ---- the kept status, asked for at the worst moment -----------------------------

// How many PIDFD_GET_INFO questions the most asked-about child got in this
// shimmed run.
unsigned mostInfoQuestions()
{
    using Count = unsigned (*)();
    const auto count = reinterpret_cast<Count> (::dlsym (RTLD_DEFAULT, "tavoHostShimMostInfoQuestions"));
    return count != nullptr ? count() : 0;
}

TEST (ChildHost, AStatusAskedForInTheInstantOfItsReleaseIsStillLearnt)
{
    if (! isShimmedRun())
    {
        if (! kernelKeepsStatusForPidfds())
            GTEST_SKIP() << "this kernel keeps no status with a pidfd (Linux 6.15 and later do)";
        EXPECT_TRUE (passesWithShim ({ "TAVO_TEST_PIDFD_INFO=first-esrch" }));
        return;
    }
    // The first question about each child is answered as the kernel answers
    // in the instant the collected child is released. The thread host meets
    // that instant only when its collecting falls between our look at the
    // child and our collect: a few runs in a hundred.
    using Kind = Host::Kind;
    for (const auto& [kind, runs] : { std::pair { Kind::ignoresSigchld, 200 }, { Kind::reapsInAHandler, 200 }, { Kind::reapsInAThread, 1000 } })
    {
        SCOPED_TRACE (int (kind));
        const Host host (kind);
        const auto tally = runRounds (runs);
        EXPECT_EQ (tally.right, runs) << tally.lost << " lost, " << tally.wrong << " wrong";
    }
    EXPECT_GE (mostInfoQuestions(), 2u) << "a child was asked about again";
}

TEST (ChildHost, AKernelThatKeepsNoStatusGivesLostAtOnceAndNeverWrong)
{
    if (! isShimmedRun())
    {
        EXPECT_TRUE (passesWithShim ({ "TAVO_TEST_PIDFD_INFO=esrch" }));
        return;
    }
    // Every question answered as a kernel that keeps no status (6.13, 6.14)
    // answers once the child is gone.
    using Kind = Host::Kind;
    for (const auto kind : { Kind::ignoresSigchld, Kind::reapsInAHandler, Kind::reapsInAThread })
    {
        SCOPED_TRACE (int (kind));
        const Host host (kind);
        const auto tally = runRounds (200);
        EXPECT_EQ (tally.wrong, 0);
        if (kind == Kind::ignoresSigchld)
        {
            EXPECT_EQ (tally.lost, 200) << "the kernel collects every child here";
        }
    }
    // Waiting out the bound for a status would have asked hundreds of times.
    EXPECT_LE (mostInfoQuestions(), 10u) << "no run waited for a status that never comes";
}

// Shell loops that start short-lived processes without a pause: numbers and
// releases all the time beside the runs. Ended with the object.
class ProcessChurn
{
public:
    explicit ProcessChurn (int loops)
    {
        char shell[] = "/bin/sh";
        char option[] = "-c";
        char script[] = "while :; do /bin/true; done";
        char* argv[] = { shell, option, script, nullptr };
        for (int loop = 0; loop < loops; ++loop)
        {
            pid_t pid = -1;
            if (posix_spawn (&pid, shell, nullptr, nullptr, argv, environ) != 0)
                continue;
            // It runs until it is killed: its number is still its own here.
            const int pidfd = int (::syscall (SYS_pidfd_open, pid, 0u));
            if (pidfd >= 0)
                pidfds.push_back (pidfd);
        }
    }

    ~ProcessChurn()
    {
        for (const int pidfd : pidfds)
        {
            ::syscall (SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u);
            siginfo_t info {};
            while (waitid (P_PIDFD, id_t (pidfd), &info, WEXITED) != 0 && errno == EINTR) {}
            ::close (pidfd);
        }
    }

    ProcessChurn (const ProcessChurn&) = delete;
    ProcessChurn& operator= (const ProcessChurn&) = delete;

    std::size_t size() const { return pidfds.size(); }

private:
    std::vector<int> pidfds;
};

TEST (ChildHost, EveryRunsStatusIsRightBesideALoadOfShortLivedProcesses)
{
    const ProcessChurn churn (3);
    ASSERT_EQ (churn.size(), 3u);
    using Kind = Host::Kind;
    for (int round = 0; round < 3; ++round)
        expectEveryStatusRight ({ Kind::ignoresSigchld, Kind::reapsInAHandler, Kind::reapsInAThread }, 200);
}

// ---- numbers that pass to other processes ------------------------------------

// Waits, without a time limit of its own, until `condition` holds.
template <typename Condition>
void waitUntil (Condition condition)
{
    while (! condition())
        std::this_thread::sleep_for (1ms);
}

// A process of someone else's that took the number `pid` and leads a process
// group of that number, as a later program of the user's may.
class Stranger
{
public:
    explicit Stranger (pid_t pid)
    {
        pid_t wanted[1] = { pid };
        clone_args arguments {};
        arguments.flags = CLONE_PIDFD;
        arguments.pidfd = std::uint64_t (reinterpret_cast<std::uintptr_t> (&pidfd));
        arguments.set_tid = std::uint64_t (reinterpret_cast<std::uintptr_t> (wanted));
        arguments.set_tid_size = 1;
        arguments.exit_signal = SIGCHLD;
        // A number whose process is gone may still name its group for a
        // moment, until the last member has left it (EEXIST meanwhile).
        long result = -1;
        for (int attempt = 0; attempt < 10000; ++attempt)
        {
            result = ::syscall (SYS_clone3, &arguments, sizeof arguments);
            if (result >= 0 || errno != EEXIST)
                break;
            std::this_thread::sleep_for (1ms);
        }
        if (result == 0)
        {
            ::setpgid (0, 0);
            for (;;)
                ::pause();
        }
        started = result == pid;
        // Its group exists once it has made it.
        if (started)
            waitUntil ([pid] { return ::getpgid (pid) == pid; });
    }

    ~Stranger()
    {
        if (pidfd >= 0)
        {
            ::syscall (SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u);
            ::close (pidfd);
        }
    }

    bool isStarted() const { return started; }

    // A SIGKILL sent to it ends it a moment later: still alive a second
    // after a call means the call sent it none (it is never killed by us, so
    // this passes the same on a loaded machine).
    bool outlivesASecond() const
    {
        pollfd end { pidfd, POLLIN, 0 };
        int result = 0;
        while ((result = ::poll (&end, 1, 1000)) < 0 && errno == EINTR) {}
        return result == 0;
    }

private:
    int pidfd = -1;
    bool started = false;
};

// The number is free again: the child ended and a host that ignores SIGCHLD
// had it collected at once.
void waitUntilNumberIsFree (pid_t pid)
{
    waitUntil ([pid] { return ::kill (pid, 0) != 0 && errno == ESRCH; });
}

// Runs as the first process of a pid namespace of its own, where no other
// process takes numbers: each failed check is one bit of the exit code.
int strangerScenario()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction (SIGCHLD, &ignore, nullptr);
    int failures = 0;

    // A piped child that quits at the end of its input, then is ended and destroyed.
    auto piped = PipedChild::start ("/bin/sh", { "-c", "read line; exit 0" });
    const pid_t pipedNumber = piped ? piped->processId() : -1;
    if (pipedNumber > 0 && ::write (piped->input(), "x\n", 2) == 2)
    {
        waitUntilNumberIsFree (pipedNumber);
        const Stranger stranger (pipedNumber);
        failures |= stranger.isStarted() ? 0 : 1;
        piped->end();
        piped.reset();
        failures |= stranger.outlivesASecond() ? 0 : 2;
    }
    else
    {
        failures |= 4;
    }

    // A child process that ended, then is killed, killed and collected, and destroyed.
    auto child = ChildProcess::start ("/bin/sh", { "-c", "exit 0" }, {}, -1);
    if (child)
    {
        const pid_t number = child->processId();
        child->waitForEnd (60s);
        waitUntilNumberIsFree (number);
        const Stranger stranger (number);
        failures |= stranger.isStarted() ? 0 : 8;
        child->killGroup();
        child->killAndCollect (100ms);
        child.reset();
        failures |= stranger.outlivesASecond() ? 0 : 16;
    }
    else
    {
        failures |= 32;
    }
    return failures;
}

// The scenario's exit code, -1 when no pid namespace could be made here.
int runInOwnPidNamespace (int (*scenario)())
{
    const pid_t outer = ::fork();
    if (outer == 0)
    {
        if (::unshare (CLONE_NEWPID) != 0)
            ::_exit (255);
        const pid_t first = ::fork();
        if (first == 0)
            ::_exit (scenario());
        int status = 0;
        while (::waitpid (first, &status, 0) < 0 && errno == EINTR) {}
        ::_exit (WIFEXITED (status) ? WEXITSTATUS (status) : 254);
    }
    int status = 0;
    while (::waitpid (outer, &status, 0) < 0 && errno == EINTR) {}
    if (! WIFEXITED (status) || WEXITSTATUS (status) == 255)
        return -1;
    return WEXITSTATUS (status);
}

TEST (ChildHost, AStrangerThatTakesAnEndedChildsNumberIsNeverSignalled)
{
    const int failures = runInOwnPidNamespace (strangerScenario);
    if (failures < 0)
        GTEST_SKIP() << "no pid namespace of our own here (needs root)";
    EXPECT_EQ (failures & 3, 0) << "piped child: " << failures;
    EXPECT_EQ (failures & 24, 0) << "child process: " << failures;
    EXPECT_EQ (failures & 36, 0) << "could not start: " << failures;
}

// ---- a kernel before pidfd groups and kept statuses -------------------------------

// Ended, or ends within the limit (a killed process ends a moment later).
bool endsSoon (pid_t pid)
{
    const int pidfd = int (::syscall (SYS_pidfd_open, pid, 0u));
    if (pidfd < 0)
        return errno == ESRCH;
    pollfd end { pidfd, POLLIN, 0 };
    int result = 0;
    while ((result = ::poll (&end, 1, 30000)) < 0 && errno == EINTR) {}
    ::close (pidfd);
    return result == 1;
}

TEST (ChildHost, OnAnOlderKernelNoStatusIsWrongAndNoStrangerIsSignalled)
{
    if (! isShimmedRun())
    {
        EXPECT_TRUE (passesWithShim ({ "TAVO_TEST_PIDFD=old" }));
        return;
    }
    // A host that leaves our children to us: every status, and the group by its number.
    EXPECT_EQ (runRounds (30).right, 30);
    BoundedChildRun leaves;
    leaves.executable = "/bin/sh";
    leaves.arguments = { "-c", "sleep 60 & echo $!; exit 0" };
    leaves.captureOutput = true;
    leaves.timeLimit = 30s;
    const auto left = runBoundedChild (leaves);
    ASSERT_TRUE (left.succeeded());
    EXPECT_TRUE (endsSoon (pid_t (std::stol (left.output)))) << "what it left in its group ends with it";

    // Hosts that collect them: statuses may be lost, never wrong.
    using Kind = Host::Kind;
    for (const auto kind : { Kind::ignoresSigchld, Kind::reapsInAHandler, Kind::reapsInAThread })
    {
        SCOPED_TRACE (int (kind));
        const Host host (kind);
        EXPECT_EQ (runRounds (30).wrong, 0);
    }
    const int failures = runInOwnPidNamespace (strangerScenario);
    if (failures < 0)
        GTEST_SKIP() << "no pid namespace of our own here (needs root)";
    EXPECT_EQ (failures, 0);
}

// ---- no thread left behind -----------------------------------------------------

std::size_t threadsOfThisProcess()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}

TEST (ChildHost, AKilledChildThatOutlivesItsGraceIsCollectedAtTheNextStartWithoutAThread)
{
    const auto threads = threadsOfThisProcess();
    BoundedChildRun stuck;
    stuck.executable = "/bin/sh";
    stuck.arguments = { "-c", "exec sleep 60" };
    stuck.timeLimit = 0ms;
    stuck.killGrace = 0ms;   // a child killed this instant has not ended yet
    for (int attempt = 0; attempt < 20 && detail::uncollectedChildCount() == 0; ++attempt)
        EXPECT_EQ (runBoundedChild (stuck).end, ChildEnd::timedOut);
    ASSERT_GT (detail::uncollectedChildCount(), 0u);
    EXPECT_EQ (threadsOfThisProcess(), threads) << "nothing waits for it on a thread";

    // Once it has ended, the next start collects it.
    siginfo_t info {};
    ASSERT_EQ (waitid (P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
    BoundedChildRun next;
    next.executable = "/bin/true";
    EXPECT_TRUE (runBoundedChild (next).succeeded());
    EXPECT_EQ (detail::uncollectedChildCount(), 0u);
    errno = 0;
    EXPECT_NE (waitid (P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ (errno, ECHILD) << "no child of ours is left, running or ended";
}
} // namespace
} // namespace tavo::melody::test
