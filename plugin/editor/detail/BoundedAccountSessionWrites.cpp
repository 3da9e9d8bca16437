/*
 * Wraps each write of the stored account session in underWriteLock. That helper takes the
 * process-wide mutex, then the inter-process file lock, and gives each its own wait of lockWait. A
 * call can therefore block for up to about twice lockWait before it returns false.
 */
#include "BoundedAccountSessionWrites.h"

#include "melody/account/CredentialProbeClient.h"
#include "melody/account/detail/AccountSessionStoreDetail.h"
#include "melody/common/InterProcessFileLock.h"

#include <functional>
#include <mutex>

namespace tavo::melody::detail
{
namespace
{
bool underWriteLock (std::chrono::milliseconds lockWait, const std::function<bool()>& write)
{
    std::unique_lock mutexLock (accountRefreshProcessMutex(), std::defer_lock);
    if (! mutexLock.try_lock_for (lockWait))
        return false;

    InterProcessFileLock processLock (accountRefreshLockFolder(), accountRefreshLockName);
    if (processLock.acquire (lockWait, {}) != InterProcessLockOutcome::acquired)
        return false;

    // The write runs only while both locks are held. The file lock is released explicitly
    // afterwards, and unique_lock releases the mutex on every return that follows a successful
    // try_lock_for.
    const bool written = write();
    processLock.release();
    return written;
}
} // namespace

bool persistMelodyOwnedAccountSessionWithin (const TavoAccountSession& session, std::chrono::milliseconds lockWait)
{
    return underWriteLock (lockWait, [&session] { return persistMelodyOwnedAccountSessionUnlocked (session); });
}

bool deleteMelodyOwnedAccountSessionWithin (std::chrono::milliseconds lockWait)
{
    return underWriteLock (lockWait, []
    {
        return deleteMacKeychainGenericPasswordBounded (ownAccountSessionItemService().trim(),
                                                        juce::String (accountSessionItemAccount).trim(),
                                                        credentialProbeTimeoutMs);
    });
}
} // namespace tavo::melody::detail
