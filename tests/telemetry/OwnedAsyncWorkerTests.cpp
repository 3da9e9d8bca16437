#include "melody/telemetry/OwnedAsyncWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using tavo::melody::OwnedAsyncWorker;
using namespace std::chrono_literals;

namespace
{
// Counts its own destruction: a task that captures one (through a
// shared_ptr) reports when the worker has really let go of it.
struct DestructionProbe
{
    explicit DestructionProbe (std::atomic<int>& counter) : destroyed (counter) {}
    ~DestructionProbe() { destroyed.fetch_add (1); }
    std::atomic<int>& destroyed;
};

// Waits (polling) until the condition holds or the time is up.
template <typename Condition>
bool eventually (Condition condition, std::chrono::milliseconds limit = 5000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (1ms);
    }
    return true;
}

// Runs `action` on its own thread; a hang (a deadlock in the worker) ends the
// test binary with a message instead of stalling the suite.
void finishesWithin (std::chrono::seconds limit, const std::function<void()>& action)
{
    auto done = std::async (std::launch::async, action);

    if (done.wait_for (limit) == std::future_status::ready)
        return done.get();

    std::fprintf (stderr, "worker call still blocked after %d s: deadlock\n", (int) limit.count());
    std::_Exit (3);
}

void waitForStop (const std::stop_token& token)
{
    while (! token.stop_requested())
        std::this_thread::sleep_for (1ms);
}
} // namespace

TEST (OwnedAsyncWorker, RefusesEmptyTasksAndEverythingAfterCancel)
{
    OwnedAsyncWorker worker (4);
    EXPECT_FALSE (worker.post ({}));
    EXPECT_FALSE (worker.post (OwnedAsyncWorker::Task (nullptr)));

    worker.cancelAndWait(); // never started: returns at once
    worker.cancelAndWait();

    std::atomic<int> ran { 0 };
    EXPECT_FALSE (worker.post ([&] (std::stop_token) { ran.fetch_add (1); }));
    std::this_thread::sleep_for (20ms);
    EXPECT_EQ (ran.load(), 0);
}

TEST (OwnedAsyncWorker, FirstTaskRunsOnAnotherThreadWithAQuietToken)
{
    OwnedAsyncWorker worker (1);
    std::promise<std::pair<std::thread::id, bool>> seen;

    ASSERT_TRUE (worker.post ([&] (std::stop_token token) {
        seen.set_value ({ std::this_thread::get_id(), token.stop_requested() });
    }));

    const auto [threadId, stopRequested] = seen.get_future().get();
    EXPECT_NE (threadId, std::this_thread::get_id());
    EXPECT_FALSE (stopRequested);
}

// While a first task blocks, exactly `maxQueued` more tasks are accepted; the
// rest are refused, destroyed on the posting thread and never run. The
// accepted ones then run in posting order.
class OwnedAsyncWorkerQueueLimit : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P (OwnedAsyncWorkerQueueLimit, AcceptsExactlyTheBoundWhileATaskRuns)
{
    const auto maxQueued = GetParam();
    const int attempts = (int) maxQueued + 3;
    OwnedAsyncWorker worker (maxQueued);

    std::latch blockerStarted { 1 };
    std::latch releaseBlocker { 1 };
    const bool blockerAccepted = worker.post ([&] (std::stop_token) {
        blockerStarted.count_down();
        releaseBlocker.wait();
    });
    ASSERT_EQ (blockerAccepted, maxQueued > 0);

    if (blockerAccepted)
        blockerStarted.wait();

    std::mutex orderMutex;
    std::vector<int> runOrder;
    std::atomic<int> destroyed { 0 };
    int accepted = 0;
    int refusedDestroyedAtOnce = 0;

    for (int i = 0; i < attempts; ++i)
    {
        auto probe = std::make_shared<DestructionProbe> (destroyed);
        const auto destroyedBefore = destroyed.load();
        const bool ok = worker.post ([i, &orderMutex, &runOrder, probe = std::move (probe)] (std::stop_token) {
            std::lock_guard lock (orderMutex);
            runOrder.push_back (i);
        });

        accepted += ok ? 1 : 0;
        if (! ok && destroyed.load() == destroyedBefore + 1)
            ++refusedDestroyedAtOnce;
    }

    EXPECT_EQ (accepted, (int) maxQueued);
    EXPECT_EQ (refusedDestroyedAtOnce, attempts - (int) maxQueued);

    releaseBlocker.count_down();
    ASSERT_TRUE (eventually ([&] { return destroyed.load() == attempts; }));

    std::vector<int> expectedOrder;
    for (int i = 0; i < (int) maxQueued; ++i)
        expectedOrder.push_back (i);

    std::lock_guard lock (orderMutex);
    EXPECT_EQ (runOrder, expectedOrder);
}

INSTANTIATE_TEST_SUITE_P (Bounds, OwnedAsyncWorkerQueueLimit, ::testing::Values (0u, 1u, 2u, 32u));

TEST (OwnedAsyncWorker, CancelStopsTheRunningTaskDiscardsWaitingOnesAndWaits)
{
    OwnedAsyncWorker worker (4);
    std::latch started { 1 };
    std::atomic<bool> sawStop { false };
    std::atomic<bool> finished { false };

    ASSERT_TRUE (worker.post ([&] (std::stop_token token) {
        started.count_down();
        waitForStop (token);
        sawStop = true;
        std::this_thread::sleep_for (50ms); // cancelAndWait must wait for this
        finished = true;
    }));
    started.wait();

    std::atomic<int> waitingRan { 0 };
    std::atomic<int> waitingDestroyed { 0 };
    for (int i = 0; i < 2; ++i)
    {
        auto probe = std::make_shared<DestructionProbe> (waitingDestroyed);
        ASSERT_TRUE (worker.post ([&waitingRan, probe] (std::stop_token) { waitingRan.fetch_add (1); }));
    }

    // A discarded task whose destructor posts to the same worker: it must be
    // destroyed outside the worker's lock, and its post refused.
    struct PostsWhenDestroyed
    {
        OwnedAsyncWorker& target;
        std::atomic<int>& answer;
        ~PostsWhenDestroyed() { answer = target.post ([] (std::stop_token) {}) ? 1 : 0; }
    };
    std::atomic<int> postFromDestructor { -1 };
    auto poster = std::make_shared<PostsWhenDestroyed> (PostsWhenDestroyed { worker, postFromDestructor });
    ASSERT_TRUE (worker.post ([poster] (std::stop_token) {}));
    poster.reset();

    finishesWithin (10s, [&] { worker.cancelAndWait(); });

    EXPECT_TRUE (sawStop);
    EXPECT_TRUE (finished) << "cancelAndWait returned before the running task";
    EXPECT_EQ (waitingRan.load(), 0);
    EXPECT_EQ (waitingDestroyed.load(), 2);
    EXPECT_EQ (postFromDestructor.load(), 0);

    EXPECT_FALSE (worker.post ([&] (std::stop_token) { waitingRan.fetch_add (1); }));
    finishesWithin (10s, [&] { worker.cancelAndWait(); });
}

TEST (OwnedAsyncWorker, DestructorStopsAndJoinsARunningTask)
{
    std::atomic<bool> finished { false };
    {
        OwnedAsyncWorker worker (1);
        std::latch started { 1 };
        ASSERT_TRUE (worker.post ([&] (std::stop_token token) {
            started.count_down();
            waitForStop (token);
            finished = true;
        }));
        started.wait();
    }
    EXPECT_TRUE (finished);
}

TEST (OwnedAsyncWorker, ATaskThatThrowsDoesNotStopTheNext)
{
    OwnedAsyncWorker worker (3);
    std::promise<void> lastRan;

    ASSERT_TRUE (worker.post ([] (std::stop_token) { throw std::runtime_error ("task failed"); }));
    ASSERT_TRUE (worker.post ([] (std::stop_token) { throw 42; }));
    ASSERT_TRUE (worker.post ([&] (std::stop_token) { lastRan.set_value(); }));

    EXPECT_EQ (lastRan.get_future().wait_for (5s), std::future_status::ready);
}

TEST (OwnedAsyncWorker, ATaskMayPostToItsOwnWorker)
{
    OwnedAsyncWorker worker (1);
    std::promise<void> secondRan;
    std::atomic<bool> innerAccepted { false };

    ASSERT_TRUE (worker.post ([&] (std::stop_token) {
        innerAccepted = worker.post ([&] (std::stop_token) { secondRan.set_value(); });
    }));
    EXPECT_EQ (secondRan.get_future().wait_for (5s), std::future_status::ready);
    EXPECT_TRUE (innerAccepted);
}

// Posters race a cancel: they keep posting from before the cancel starts
// until after it has returned. Every task is destroyed exactly once, a refused
// task never runs, and once cancelAndWait has returned nothing more is
// accepted. The test fails, rather than checks nothing, when the race did not
// happen. Run under the thread sanitizer by scripts/run-tsan-tests.sh.
TEST (OwnedAsyncWorker, PostsRacingACancelStayConsistent)
{
    constexpr int posters = 4;

    // One per post, kept by its poster: whether the worker accepted it and
    // whether it ran.
    struct PostRecord
    {
        std::atomic<int> ran { 0 };
        bool accepted = false;
    };

    std::vector<std::vector<std::shared_ptr<PostRecord>>> records (posters);
    std::atomic<int> destroyed { 0 };
    std::atomic<int> totalRan { 0 };
    std::atomic<bool> cancelStarted { false };
    std::atomic<bool> cancelReturned { false };
    std::atomic<bool> stopPosting { false };
    std::atomic<int> postsBeforeCancel { 0 };
    std::atomic<int> postsAfterCancel { 0 };
    std::atomic<int> acceptedAfterCancel { 0 };
    {
        OwnedAsyncWorker worker (8);
        std::latch go { posters + 1 };
        std::vector<std::thread> threads;

        for (int p = 0; p < posters; ++p)
        {
            threads.emplace_back ([&, p] {
                go.arrive_and_wait();
                while (! stopPosting.load())
                {
                    const bool startedAfterCancel = cancelReturned.load();
                    const bool startedBeforeCancel = ! cancelStarted.load();
                    auto record = std::make_shared<PostRecord>();
                    auto probe = std::make_shared<DestructionProbe> (destroyed);
                    record->accepted = worker.post ([record, &totalRan, probe] (std::stop_token) {
                        record->ran = 1;
                        totalRan.fetch_add (1);
                    });
                    records[(std::size_t) p].push_back (record);

                    if (startedAfterCancel)
                    {
                        postsAfterCancel.fetch_add (1);
                        if (record->accepted)
                            acceptedAfterCancel.fetch_add (1);
                    }
                    else if (startedBeforeCancel)
                    {
                        postsBeforeCancel.fetch_add (1);
                    }
                }
            });
        }

        go.arrive_and_wait();
        // The worker is busy and the posters are posting before the cancel.
        ASSERT_TRUE (eventually ([&] { return totalRan.load() >= 20 && postsBeforeCancel.load() >= 200; }, 10000ms))
            << "the posters never got going";

        cancelStarted = true;
        finishesWithin (10s, [&] { worker.cancelAndWait(); });
        cancelReturned = true;

        // Posting goes on after the cancel has returned.
        const auto keptPosting = eventually ([&] { return postsAfterCancel.load() >= 200; }, 10000ms);
        stopPosting = true;
        for (auto& thread : threads)
            thread.join();
        ASSERT_TRUE (keptPosting) << "no post raced the end of the cancel";
    }

    int posted = 0;
    int acceptedCount = 0;
    int refusedButRan = 0;
    for (const auto& perPoster : records)
    {
        for (const auto& record : perPoster)
        {
            ++posted;
            acceptedCount += record->accepted ? 1 : 0;
            refusedButRan += (record->ran == 1 && ! record->accepted) ? 1 : 0;
        }
    }

    EXPECT_EQ (destroyed.load(), posted);
    EXPECT_EQ (acceptedAfterCancel.load(), 0);
    EXPECT_EQ (refusedButRan, 0);
    EXPECT_GT (acceptedCount, 0);
    EXPECT_LE (totalRan.load(), acceptedCount);
}

#if ! defined(__SANITIZE_THREAD__)
namespace
{
std::size_t currentAddressSpaceBytes()
{
    std::ifstream statm ("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * (std::size_t) ::sysconf (_SC_PAGESIZE);
}

// Runs in a child process: with the address space capped just above what is
// in use, the worker thread's stack cannot be mapped.
[[noreturn]] void postWhileThreadsCannotStart()
{
    std::atomic<int> ran { 0 };
    std::atomic<int> destroyed { 0 };
    OwnedAsyncWorker worker (2);

    rlimit original {};
    ::getrlimit (RLIMIT_AS, &original);
    rlimit tight = original;
    tight.rlim_cur = currentAddressSpaceBytes() + (1u << 20);
    if (::setrlimit (RLIMIT_AS, &tight) != 0)
        std::_Exit (10);

    auto probe = std::make_shared<DestructionProbe> (destroyed);
    bool firstAccepted = true;
    try
    {
        firstAccepted = worker.post ([&ran, probe] (std::stop_token) { ran.fetch_add (1); });
    }
    catch (...)
    {
        std::_Exit (11); // the exception would have reached the host
    }
    probe.reset();
    ::setrlimit (RLIMIT_AS, &original);

    if (firstAccepted)
        std::_Exit (12);
    if (destroyed.load() != 1)
        std::_Exit (13); // the refused task is still held by the worker

    std::latch secondRan { 1 };
    if (! worker.post ([&] (std::stop_token) { ran.fetch_add (10); secondRan.count_down(); }))
        std::_Exit (14);
    secondRan.wait();
    worker.cancelAndWait();
    std::_Exit (ran.load() == 10 ? 0 : 15);
}
} // namespace

TEST (OwnedAsyncWorkerDeathTest, AThreadThatCannotStartRefusesTheTaskAndTheNextPostRetries)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (postWhileThreadsCannotStart(), ::testing::ExitedWithCode (0), "");
}
#endif
