// Starting children where the start itself is at risk: a host whose threads
// fork helpers at the worst moment, a host whose clone is refused (both played
// by a preloaded shim in a run of this binary of its own), many threads
// starting children at once, a thread flooded with signals; and what a start
// costs the host's other threads.
#include "melody/common/ProcessSpawn.h"

#include "ShimmedRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
        EXPECT_TRUE (passesWithShim ({ "TAVO_TEST_CLONE=fork", "TAVO_TEST_HELPER_PIDS=" + file.string() }));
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

TEST (ChildStart, ChildrenStillRunWhenTheStartIsRefused)
{
    if (! isShimmedRun())
    {
        EXPECT_TRUE (passesWithShim ({ "TAVO_TEST_CLONE=enomem" }));
        EXPECT_TRUE (passesWithShim ({ "TAVO_TEST_CLONE=eagain" }));
        return;
    }
    expectEveryKindOfRunRight();
}

// ---- what a start costs the host --------------------------------------------------

// Minor page faults of the calling thread so far.
long minorFaultsOfThisThread()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A host thread with a buffer of its own, written through once before.
class BufferWriter
{
public:
    static constexpr std::size_t size = 1 << 20;   // 256 pages

    BufferWriter()
    {
        void* mapped = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        buffer = static_cast<char*> (mapped);
        // Only plain 4 KiB pages, so that nothing but a start can touch them.
        madvise (buffer, size, MADV_NOHUGEPAGE);
        writer = std::thread ([this] {
            rewrite();   // every page present, this thread's stack too
            baselineFaults = rewrite();
            written.release();
            rewriteAllowed.acquire();
            faultsAfterStarts = rewrite();
        });
        written.acquire();
    }

    ~BufferWriter()
    {
        if (writer.joinable())
        {
            rewriteAllowed.release();
            writer.join();
        }
        if (buffer != nullptr)
            munmap (buffer, size);
    }

    BufferWriter (const BufferWriter&) = delete;
    BufferWriter& operator= (const BufferWriter&) = delete;

    bool isReady() const { return buffer != nullptr; }
    long faultsOfARewriteBefore() const { return baselineFaults; }

    // Lets the thread write its buffer through once more: the page faults
    // that took.
    long faultsOfARewriteNow()
    {
        rewriteAllowed.release();
        writer.join();
        return faultsAfterStarts;
    }

private:
    long rewrite()
    {
        const long before = minorFaultsOfThisThread();
        for (std::size_t offset = 0; offset < size; offset += 512)
            static_cast<volatile char*> (buffer)[offset] = char (offset >> 9);
        return minorFaultsOfThisThread() - before;
    }

    char* buffer = nullptr;
    std::thread writer;
    std::binary_semaphore written { 0 };
    std::binary_semaphore rewriteAllowed { 0 };
    long baselineFaults = -1;
    long faultsAfterStarts = -1;
};

TEST (ChildStart, StartingChildrenLeavesTheHostThreadsPagesAsTheyWere)
{
    BufferWriter writer;
    ASSERT_TRUE (writer.isReady());
    ASSERT_EQ (writer.faultsOfARewriteBefore(), 0) << "nothing else touches these pages";

    // A start that copies the host's memory, however briefly, write-protects
    // every page: each one written afterwards faults once.
    BoundedChildRun run;
    run.executable = "/bin/true";
    run.timeLimit = 30s;
    for (int start = 0; start < 5; ++start)
        ASSERT_TRUE (runBoundedChild (run).succeeded());
    auto withInput = shellRun ("cat");
    withInput.input = "input";
    ASSERT_EQ (runBoundedChild (withInput).output, "input");
    auto piped = PipedChild::start ("/bin/sh", { "-c", "exit 0" });
    ASSERT_NE (piped, nullptr);
    piped.reset();

    EXPECT_EQ (writer.faultsOfARewriteNow(), 0) << "the starts left the writer's pages as they were";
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
