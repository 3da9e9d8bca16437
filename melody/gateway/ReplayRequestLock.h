#pragma once

#include "melody/common/InterProcessFileLock.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace tavo::melody
{
namespace detail
{
struct ReplayCacheLocation;
}

// Holds the right to look up, fetch and save one fingerprint: within the
// process through a registry of held fingerprints, across processes through
// the user's inter-process lock "tavo-melody-ai-replay-<fingerprint>" in the
// folder "locks" of the cache folder. Released by the destructor, which also
// removes the lock file.
class ScopedReplayRequestLock
{
public:
    explicit ScopedReplayRequestLock (const juce::String& fingerprint);
    ~ScopedReplayRequestLock();
    ScopedReplayRequestLock (const ScopedReplayRequestLock&) = delete;
    ScopedReplayRequestLock& operator= (const ScopedReplayRequestLock&) = delete;

    // Waits up to `waitMs`, checking the flag (may be null) at least every
    // 100 ms. False when cancelled, out of time, when the lock could not be
    // taken at all (lockFailed) or when the cache folder is not usable
    // (cacheUnavailable: a link or another user's folder; the call then goes
    // on without the cache).
    bool acquire (int waitMs, const std::shared_ptr<std::atomic<bool>>& cancelFlag);

    bool isHeld() const noexcept { return held; }
    bool cacheUnavailable() const noexcept { return cacheOff; }
    bool lockFailed() const noexcept { return lockTakingFailed; }

private:
    ScopedReplayRequestLock (const juce::String& fingerprint, const detail::ReplayCacheLocation& location);

    juce::String fingerprint;
    juce::File cacheFolder;
    bool ownCacheFolder = false;
    InterProcessFileLock processLock;
    bool inRegistry = false;
    bool held = false;
    bool cacheOff = false;
    bool lockTakingFailed = false;
};
} // namespace tavo::melody
