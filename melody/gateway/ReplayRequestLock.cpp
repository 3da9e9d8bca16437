/*
 * Takes the request lock for one fingerprint in two stages: first a registry of fingerprints held
 * in this process, where a second caller sleeps on a condition variable, then the inter-process
 * file lock in the cache's lock folder. Both stages share one deadline, so the file lock only gets
 * the time the registry wait left over. When acquire fails, its registry entry is given up, so
 * other waiters in this process can move on. The destructor releases the file lock before the
 * registry entry.
 */
#include "melody/gateway/ReplayRequestLock.h"

#include "melody/gateway/detail/Cancellation.h"
#include "melody/gateway/detail/ReplayCacheDetail.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace tavo::melody
{
namespace
{
// Notifying is the only thing that wakes a waiter, and setting the cancel flag does not notify, so
// each wait is capped at this slice and the flag is checked again after it.
constexpr int lockSliceMs = 100;

// Fingerprints held by a ScopedReplayRequestLock of this process. The file
// lock alone would exclude a second holder in this process too; the registry
// lets such a waiter sleep until the holder leaves instead of polling.
class HeldFingerprints
{
public:
    static HeldFingerprints& instance()
    {
        static HeldFingerprints registry;
        return registry;
    }

    enum class Outcome
    {
        entered,
        cancelled,
        timedOut
    };

    // Checks for cancellation before checking whether the fingerprint is free, so a cancelled
    // caller never enters even when nothing is held. With the deadline 250 ms away and the holder
    // staying, the waits are 100, 100 and then 50 ms before timedOut.
    Outcome enter (const juce::String& fingerprint, std::chrono::steady_clock::time_point deadline,
                   const std::shared_ptr<std::atomic<bool>>& cancelFlag)
    {
        std::unique_lock lock (mutex);

        for (;;)
        {
            if (detail::isCancelled (cancelFlag.get()))
                return Outcome::cancelled;

            if (held.find (fingerprint) == held.end())
            {
                held.insert (fingerprint);
                return Outcome::entered;
            }

            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return Outcome::timedOut;

            released.wait_for (lock, std::min<std::chrono::steady_clock::duration> (deadline - now, std::chrono::milliseconds (lockSliceMs)));
        }
    }

    void leave (const juce::String& fingerprint)
    {
        {
            const std::lock_guard lock (mutex);
            held.erase (fingerprint);
        }
        // Every waiter wakes, whatever fingerprint it wants, and checks its own fingerprint again.
        released.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    std::set<juce::String> held;
};
} // namespace

ScopedReplayRequestLock::ScopedReplayRequestLock (const juce::String& fingerprintToLock)
    : ScopedReplayRequestLock (fingerprintToLock, detail::currentReplayCacheLocation())
{
}

ScopedReplayRequestLock::ScopedReplayRequestLock (const juce::String& fingerprintToLock, const detail::ReplayCacheLocation& location)
    : fingerprint (fingerprintToLock),
      cacheFolder (location.folder),
      ownCacheFolder (location.ownFolder),
      processLock (detail::replayLockFolder (location.folder), "tavo-melody-ai-replay-" + fingerprintToLock)
{
}

// The file lock goes first, so an in-process waiter that enters next can take the file lock at
// once.
ScopedReplayRequestLock::~ScopedReplayRequestLock()
{
    processLock.release();
    if (inRegistry)
        HeldFingerprints::instance().leave (fingerprint);
}

bool ScopedReplayRequestLock::acquire (int waitMs, const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    // A second call while held returns at once, without waiting again.
    if (held)
        return true;

    cacheOff = false;
    lockTakingFailed = false;
    // A negative wait counts as zero.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (waitMs, 0));

    if (! inRegistry)
    {
        if (HeldFingerprints::instance().enter (fingerprint, deadline, cancelFlag) != HeldFingerprints::Outcome::entered)
            return false;
        inRegistry = true;
    }

    // The lock file lives in the cache folder: a folder that cannot be the
    // user's own cache turns the cache off for this call.
    cacheOff = ! detail::prepareReplayCacheFolder ({ cacheFolder, ownCacheFolder });

    if (! cacheOff)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        const auto outcome = processLock.acquire (left, [&cancelFlag] { return detail::isCancelled (cancelFlag.get()); });

        if (outcome == InterProcessLockOutcome::acquired)
        {
            held = true;
            return true;
        }

        if (outcome == InterProcessLockOutcome::failed)
        {
            lockTakingFailed = true;
            juce::Logger::writeToLog ("Tavo Melody replay cache: request lock not taken: " + processLock.failureReason());
        }
    }

    // Reached on cancellation, time-out, failure or an unusable folder; leaving wakes the other
    // waiters for this fingerprint.
    HeldFingerprints::instance().leave (fingerprint);
    inRegistry = false;
    return false;
}
} // namespace tavo::melody
