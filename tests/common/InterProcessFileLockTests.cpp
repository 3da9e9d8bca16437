/*
 * Tests of InterProcessFileLock, a named lock kept as a file in a lock folder. Lock objects with
 * the same name in the same folder exclude one another, and objects with different names do not. A
 * release removes the lock file. The tests cover waits that are cut short by a time limit or a
 * cancel check, six threads contending for one name while holders keep removing the file, folders
 * and files that can't be used, rejected names, the clean-up of lock files nobody holds, and where
 * the default lock folder lives.
 */
#include "melody/common/InterProcessFileLock.h"
#include "support/GatewayTestServer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;
using Outcome = InterProcessLockOutcome;

// Another user's id for files the tests hand over (the suite runs as root in
// CI, or as a user who cannot chown: those cases are then skipped).
constexpr uid_t otherUser = 65534;

// lchown changes the owner of a symbolic link itself, not its target; it fails where this process
// may not chown, and callers then skip the case.
bool handOver (const juce::File& file)
{
    return ::lchown (file.getFullPathName().toRawUTF8(), otherUser, otherUser) == 0;
}

// Permission bits together with the set-id and sticky bits (07777), read with lstat so a link
// reports its own mode; -1 when lstat fails.
int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

// Each test gets a fresh temporary folder; `folder` is only a path inside it, and the tests expect
// it to be made with mode 0700 on the first acquire.
struct LockFolder : ::testing::Test
{
    test::TemporaryFolder temporary;
    juce::File folder = temporary.child ("locks");
};

TEST_F (LockFolder, HolderExcludesOthersAndRemovesItsFileOnRelease)
{
    InterProcessFileLock first (folder, "com.tavorecords.tavomelody.account.refresh.v1");
    InterProcessFileLock second (folder, "com.tavorecords.tavomelody.account.refresh.v1");
    InterProcessFileLock other (folder, "another-name");

    ASSERT_EQ (first.tryAcquire(), Outcome::acquired);
    EXPECT_TRUE (first.isHeld());
    EXPECT_TRUE (first.lockFile().existsAsFile());
    EXPECT_EQ (modeOf (folder), 0700);
    EXPECT_EQ (modeOf (first.lockFile()), 0600);

    EXPECT_EQ (second.tryAcquire(), Outcome::busy);
    EXPECT_FALSE (second.isHeld());
    // With an empty cancel check, the 50 ms limit runs out while `first` still holds the lock, so
    // the result is timedOut.
    EXPECT_EQ (second.acquire (50ms, {}), Outcome::timedOut);
    // A different name has a lock file of its own, so it is not blocked by `first`.
    EXPECT_EQ (other.tryAcquire(), Outcome::acquired);

    first.release();
    EXPECT_FALSE (first.lockFile().exists());
    EXPECT_EQ (second.tryAcquire(), Outcome::acquired);

    second.release();
    other.release();
    // Once every lock is released, nothing is left in the folder, because each release removed its
    // own file.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (LockFolder, CancelEndsTheWaitAndAWaiterGetsTheLockWhenReleased)
{
    InterProcessFileLock holder (folder, "shared");
    ASSERT_EQ (holder.tryAcquire(), Outcome::acquired);

    InterProcessFileLock waiter (folder, "shared");
    // A cancel check that is already true ends the wait long before the 10 s limit.
    EXPECT_EQ (waiter.acquire (10s, [] { return true; }), Outcome::cancelled);

    std::atomic<bool> cancel { false };
    std::thread canceller ([&cancel] { std::this_thread::sleep_for (50ms); cancel = true; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (waiter.acquire (10s, [&cancel] { return cancel.load(); }), Outcome::cancelled);
    // Finishing well under 2 s shows the cancel was noticed during the wait, not when the 10 s
    // limit ran out.
    EXPECT_LT (std::chrono::steady_clock::now() - start, 2s);
    canceller.join();

    // Without a time limit, too.
    cancel = false;
    std::thread lateCanceller ([&cancel] { std::this_thread::sleep_for (50ms); cancel = true; });
    EXPECT_EQ (waiter.acquireWithoutLimit ([&cancel] { return cancel.load(); }), Outcome::cancelled);
    lateCanceller.join();

    std::thread releaser ([&holder] { std::this_thread::sleep_for (50ms); holder.release(); });
    EXPECT_EQ (waiter.acquireWithoutLimit(), Outcome::acquired);
    releaser.join();
    EXPECT_TRUE (waiter.lockFile().existsAsFile());

    waiter.release();
    ASSERT_EQ (holder.tryAcquire(), Outcome::acquired);
    std::thread secondReleaser ([&holder] { std::this_thread::sleep_for (50ms); holder.release(); });
    // A cancel check that never fires does not stop the waiter from getting the lock once it is
    // released.
    EXPECT_EQ (waiter.acquireWithoutLimit ([] { return false; }), Outcome::acquired);
    secondReleaser.join();
}

// Holders remove their file while waiters wait on it: the inode check after
// locking must keep exactly one holder at a time.
TEST_F (LockFolder, RemovingTheFileOnReleaseKeepsMutualExclusion)
{
    std::atomic<int> inside { 0 };
    std::atomic<int> overlaps { 0 };
    std::atomic<int> failures { 0 };
    int counter = 0;

    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back ([&, t]
        {
            for (int i = 0; i < 150; ++i)
            {
                InterProcessFileLock lock (folder, "contended");
                // Even-numbered threads wait with no limit and odd-numbered ones use the timed
                // call, so both ways of waiting contend for the same file.
                const auto outcome = t % 2 == 0 ? lock.acquireWithoutLimit() : lock.acquire (20s, {}, 1ms);
                if (outcome != Outcome::acquired)
                {
                    ++failures;
                    continue;
                }
                // A value other than zero from fetch_add means another thread was already inside
                // the lock at the same time.
                if (inside.fetch_add (1) != 0)
                    ++overlaps;
                // `counter` is a plain int guarded only by the lock, so a lost update would show
                // up as a total below 6 × 150 = 900.
                ++counter;
                std::this_thread::yield();
                inside.fetch_sub (1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (overlaps.load(), 0);
    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (counter, 6 * 150);
    EXPECT_FALSE (folder.getChildFile ("contended.lock").exists());
}

// What may stand where the lock folder or lock file should be: each is a
// failure, never a held lock, and nothing of it is changed.
TEST_F (LockFolder, UnusableFolderOrFileIsAFailureNeverHeld)
{
    const auto target = temporary.child ("elsewhere");
    ASSERT_TRUE (target.createDirectory());
    // A sticky, world-writable folder that symbolic links point into; the checks at the end expect
    // its mode unchanged and nothing created inside it.
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 01777), 0);

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File& lockFolder)> prepare;   // false: cannot be set up here
    };
    const Case cases[] {
        { "folder is a symbolic link", [&target] (const juce::File& f)
          { return f.getParentDirectory().createDirectory() && ::symlink (target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0; } },
        { "folder is a file", [] (const juce::File& f) { return f.getParentDirectory().createDirectory() && f.replaceWithText ("x"); } },
        { "folder owned by another user", [] (const juce::File& f) { return f.createDirectory() && handOver (f); } },
        { "lock file is a folder", [] (const juce::File& f) { return f.getChildFile ("name.lock").createDirectory(); } },
        { "lock file is a symbolic link", [&target] (const juce::File& f)
          { return f.createDirectory() && ::symlink (target.getChildFile ("x").getFullPathName().toRawUTF8(), f.getChildFile ("name.lock").getFullPathName().toRawUTF8()) == 0; } },
        { "lock file is a FIFO", [] (const juce::File& f)
          { return f.createDirectory() && ::mkfifo (f.getChildFile ("name.lock").getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "lock file owned by another user", [] (const juce::File& f)
          { const auto file = f.getChildFile ("name.lock"); return f.createDirectory() && file.replaceWithText ("") && handOver (file); } },
    };

    int index = 0;
    for (const auto& [name, prepare] : cases)
    {
        // Each case has its own parent folder, so what one case sets up cannot affect another.
        const auto lockFolder = temporary.child ("case" + juce::String (index++)).getChildFile ("locks");
        if (! prepare (lockFolder))
        {
            if (::geteuid() == 0)   // only handing a file to another user needs root
                ADD_FAILURE() << name << ": could not be set up";
            continue;
        }

        InterProcessFileLock lock (lockFolder, "name");
        // All three ways of acquiring must report failed, and give a reason for it.
        EXPECT_EQ (lock.tryAcquire(), Outcome::failed) << name;
        EXPECT_EQ (lock.acquire (20ms, {}), Outcome::failed) << name;
        EXPECT_EQ (lock.acquireWithoutLimit(), Outcome::failed) << name;
        EXPECT_FALSE (lock.isHeld()) << name;
        EXPECT_TRUE (lock.failureReason().isNotEmpty()) << name;
    }

    EXPECT_EQ (modeOf (target), 01777);
    EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (LockFolder, BadNamesAndMissingFolderFail)
{
    // Rejected names: empty, starting with a dot, containing a slash, a parent reference, or
    // containing a space.
    for (const auto* name : { "", ".hidden", "a/b", "../up", "with space" })
        EXPECT_EQ (InterProcessFileLock (folder, name).tryAcquire(), Outcome::failed) << name;
    // A default-constructed juce::File names no folder at all.
    EXPECT_EQ (InterProcessFileLock (juce::File(), "name").tryAcquire(), Outcome::failed);
    // The "a/b" name must not have created a folder "a" on its way to failing.
    EXPECT_FALSE (folder.getChildFile ("a").exists());
}

TEST_F (LockFolder, CleanUpRemovesOnlyLockFilesNoOneHolds)
{
    InterProcessFileLock held (folder, "held");
    ASSERT_EQ (held.tryAcquire(), Outcome::acquired);
    // A file left by a process that died.
    ASSERT_TRUE (folder.getChildFile ("left-behind.lock").replaceWithText (""));

    // `held` keeps its file, and the stray lock file, which nobody holds, is removed.
    removeUnusedInterProcessLocks (folder);
    EXPECT_TRUE (held.lockFile().existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("left-behind.lock").exists());

    held.release();
    // With no lock held any more, the clean-up also removes the now-empty folder itself.
    removeUnusedInterProcessLocks (folder);
    EXPECT_FALSE (folder.exists());
}

TEST (DefaultLockFolder, LivesBelowTheUsersCacheFolder)
{
    test::TemporaryFolder home;
    // HOME is pointed at a temporary folder so the expected path can be built from it.
    const test::ScopedEnvironmentVariable variable ("HOME", home.path().getFullPathName().toStdString());
    EXPECT_EQ (defaultInterProcessLockFolder(), home.child ("Library/Caches/Tavo Melody/locks"));
}
} // namespace
} // namespace tavo::melody
