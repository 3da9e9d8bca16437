// Starting children where the start itself is at risk: a host whose threads
// fork helpers at the worst moment, a host that is refused fork-like starts
// (both played by a preloaded shim in a run of this binary of its own), many
// threads starting children at once, a thread flooded with signals.
#include "melody/common/ProcessSpawn.h"

#include "ShimmedRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>


namespace tavo::melody::test
{
namespace
{
using namespace std::chrono_literals;

BoundedChildRun shellRun (const std::string& script)
{
    BoundedChildRun run;
    run.executable = "/bin/sh";
    run.arguments = { "-c", script };
    run.captureOutput = true;
    run.timeLimit = 30s;
    return run;
}

// Reads exactly `size` bytes, through interruptions.
std::string readExactly (int fd, std::size_t size)
{
    std::string bytes (size, '\0');
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t count = read (fd, bytes.data() + done, size - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += std::size_t (count);
    }
    bytes.resize (done);
    return bytes;
}

// The usual kinds of run, each with what it must give.
void expectEveryKindOfRunRight()
{
    auto output = shellRun ("printf out; exit 0");
    const auto printed = runBoundedChild (output);
    EXPECT_TRUE (printed.succeeded());
    EXPECT_EQ (printed.output, "out");

    const auto failed = runBoundedChild (shellRun ("exit 3"));
    EXPECT_EQ (failed.end, ChildEnd::exited);
    EXPECT_EQ (failed.exitCode, 3);

    EXPECT_EQ (runBoundedChild (shellRun ("kill -9 $$")).end, ChildEnd::signalled);

    auto count = shellRun ("wc -c");
    count.input = std::string (70000, 'i');
    const auto counted = runBoundedChild (count);
    EXPECT_TRUE (counted.succeeded());
    EXPECT_EQ (counted.output, "70000\n");

    auto stuck = shellRun ("exec sleep 60");
    stuck.timeLimit = 200ms;
    EXPECT_EQ (runBoundedChild (stuck).end, ChildEnd::timedOut);

    // A descriptor of this process that is not close-on-exec reaches no child.
    const int inherited = open ("/dev/null", O_RDONLY);
    BoundedChildRun listing;
    listing.executable = "/bin/ls";
    listing.arguments = { "/proc/self/fd" };   // 3 is the folder ls reads
    listing.captureOutput = true;
    listing.timeLimit = 30s;
    EXPECT_EQ (runBoundedChild (listing).output, "0\n1\n2\n3\n");
    close (inherited);

    auto piped = PipedChild::start ("/bin/sh", { "-c", "read line; echo \"got $line\"" });
    ASSERT_NE (piped, nullptr);
    ssize_t written = 0;
    while ((written = write (piped->input(), "a\n", 2)) < 0 && errno == EINTR) {}
    ASSERT_EQ (written, 2);
    EXPECT_EQ (readExactly (piped->output(), 6), "got a\n");
}

std::vector<pid_t> helpersIn (const std::string& file)
{
    std::vector<pid_t> pids;
    std::ifstream lines (file);
    for (pid_t pid = 0; lines >> pid;)
        pids.push_back (pid);
    return pids;
}

bool isRunning (pid_t pid)
{
    siginfo_t info {};
    return waitid (P_PID, id_t (pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

TEST (ChildStart, AHostThreadsForkedHelpersHoldNoRunUp)
{
    if (! isShimmedRun())
    {
        const auto file = std::filesystem::temp_directory_path() / ("tavo-helpers-" + std::to_string (getpid()));
        EXPECT_TRUE (passesWithShim ({ "TAVO_TEST_CLONE3=fork", "TAVO_TEST_HELPER_PIDS=" + file.string() }));
        std::filesystem::remove (file);
        return;
    }
    // Before each start a helper that lives 30 s takes a copy of every
    // descriptor open then, the start's own pipe among them. Runs that had
    // waited for a helper would have come back after it ended.
    const std::string helpers = shimSetting ("TAVO_TEST_HELPER_PIDS");
    for (int round = 0; round < 5; ++round)
    {
        auto run = shellRun ("cat");
        run.input = "secret";
        run.timeLimit = 20s;
        const auto result = runBoundedChild (run);
        EXPECT_TRUE (result.succeeded());
        EXPECT_EQ (result.output, "secret");
    }
    const auto pids = helpersIn (helpers);
    ASSERT_EQ (pids.size(), 5u);
    for (const pid_t helper : pids)
    {
        EXPECT_TRUE (isRunning (helper)) << "the runs did not wait for helper " << helper;
        kill (helper, SIGKILL);
        waitpid (helper, nullptr, 0);
    }
}

TEST (ChildStart, ChildrenStillRunWhenTheForkLikeStartIsRefused)
{
    if (! isShimmedRun())
    {
        EXPECT_TRUE (passesWithShim ({ "TAVO_TEST_CLONE3=enomem" }));
        EXPECT_TRUE (passesWithShim ({ "TAVO_TEST_CLONE3=eagain" }));
        return;
    }
    expectEveryKindOfRunRight();
}

// ---- many threads, many signals -------------------------------------------------

std::set<std::string> descriptorsOfThisProcess()
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
        names.insert (entry.path().filename().string());
    return names;
}

TEST (ChildStart, ChildrenStartedOnEightThreadsAtOnceSeeOnlyTheStandardThree)
{
    const auto before = descriptorsOfThisProcess();
    const int inherited = open ("/dev/null", O_RDONLY);   // deliberately not close-on-exec
    ASSERT_GT (inherited, 2);
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread)
        threads.emplace_back ([&wrong] {
            for (int round = 0; round < 10; ++round)
            {
                BoundedChildRun run;
                run.executable = "/bin/ls";
                run.arguments = { "/proc/self/fd" };   // 3 is the folder ls reads
                run.captureOutput = true;
                run.timeLimit = 30s;
                const auto result = runBoundedChild (run);
                wrong += ! result.succeeded() || result.output != "0\n1\n2\n3\n";
            }
        });
    for (auto& thread : threads)
        thread.join();
    close (inherited);

    EXPECT_EQ (wrong, 0);
    EXPECT_EQ (descriptorsOfThisProcess(), before) << "no descriptor left open";
    siginfo_t info {};
    errno = 0;
    EXPECT_NE (waitid (P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ (errno, ECHILD) << "no child left, running or ended";
}

TEST (ChildStart, EveryRunIsRightOnAThreadFloodedWithSignals)
{
    // A handler without SA_RESTART: every wait of the running thread is
    // interrupted again and again.
    struct sigaction action {};
    action.sa_handler = [] (int) {};
    sigemptyset (&action.sa_mask);
    struct sigaction previous {};
    sigaction (SIGUSR1, &action, &previous);

    std::atomic<bool> done { false };
    const pthread_t target = pthread_self();
    std::thread storm ([&] {
        while (! done)
        {
            pthread_kill (target, SIGUSR1);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 10; ++round)
        expectEveryKindOfRunRight();
    done = true;
    storm.join();
    sigaction (SIGUSR1, &previous, nullptr);
}
} // namespace
} // namespace tavo::melody::test
