/*
 * Implements a per-user cross-process lock with flock on a file in a private folder. openFolder
 * opens and checks the folder once; attempt then opens the lock file, checks that it is a regular
 * file of this user, locks it and confirms the name still leads to the same file, a stale result
 * making callers try again. tryAcquire makes one pass, acquirePolling repeats it with sleeps until
 * a deadline or cancellation, and acquireWithoutLimit blocks in flock when no cancel test is
 * given. release unlinks before unlocking, and the destructor calls it.
 */
#include "melody/common/InterProcessFileLock.h"

#include "melody/common/PosixFiles.h"
#include "melody/common/UserFolders.h"
#include "melody/common/Utf8.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace tavo::melody
{
namespace
{
constexpr const char* lockSuffix = ".lock";
constexpr int maxNameLength = 200;

juce::String errorText (const char* what, int error)
{
    // The system's text may be translated (the host's locale): read as UTF-8.
    return juce::String (what) + ": " + textFromOutsideOrEmpty (std::strerror (error));
}

juce::String errorText (const char* what)
{
    return errorText (what, errno);
}

// Why a lock folder opened with openPrivateFolder is not usable.
juce::String folderProblemText (const PrivateFolder& opened)
{
    switch (opened.problem)
    {
        case PrivateFolderProblem::cannotOpen:
        case PrivateFolderProblem::linkOrNotFolder:
            return errorText ("lock folder cannot be opened (a symbolic link or not a folder?)", opened.error);
        case PrivateFolderProblem::notOwned:
            return "lock folder is not a folder of this user";
        case PrivateFolderProblem::modeNotSet:
            return errorText ("lock folder mode cannot be set", opened.error);
        case PrivateFolderProblem::none:
            break;
    }
    return {};
}

bool isLockName (const std::string& fileName)
{
    const auto suffixLength = std::strlen (lockSuffix);
    // Strictly longer than the suffix, so a file named just ".lock" is not counted, while "a.lock"
    // is.
    return fileName.size() > suffixLength && fileName.compare (fileName.size() - suffixLength, suffixLength, lockSuffix) == 0;
}

// The lock files' names in a folder of this user; nothing when the folder is
// a link, not ours or missing.
std::optional<std::vector<std::string>> lockFileNamesIn (const juce::File& folder)
{
    const auto opened = openPrivateFolder (folder, FolderMode::keep);
    if (! opened.isOpen())
        return std::nullopt;

    std::vector<std::string> names;
    for (auto& name : folderEntryNames (opened.descriptor.get()))
        if (isLockName (name))
            names.push_back (std::move (name));
    return names;
}
} // namespace

InterProcessFileLock::InterProcessFileLock (juce::File lockFolder, juce::String lockName)
    : folder (std::move (lockFolder)), name (std::move (lockName)), fileName ((name + lockSuffix).toStdString())
{
}

InterProcessFileLock::~InterProcessFileLock()
{
    release();
}

bool InterProcessFileLock::isValidName (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= maxNameLength && ! text.startsWithChar ('.')
        && text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_");
}

juce::File InterProcessFileLock::lockFile() const
{
    return folder == juce::File() ? juce::File() : folder.getChildFile (juce::String (fileName));
}

// The folder descriptor is closed on every failure, so the next acquisition opens and checks the
// folder again.
InterProcessLockOutcome InterProcessFileLock::fail (const juce::String& why)
{
    reason = why;
    folderDescriptor.close();
    return InterProcessLockOutcome::failed;
}

bool InterProcessFileLock::openFolder()
{
    if (folderDescriptor.isOpen())
        return true;

    // A relative path would be resolved against the working directory, so only an absolute one is
    // accepted.
    if (folder == juce::File() || ! folder.getFullPathName().startsWithChar ('/'))
    {
        reason = "no per-user lock folder";
        return false;
    }
    if (! isValidName (name))
    {
        reason = "invalid lock name";
        return false;
    }

    // Its result is not checked: openPrivateFolder decides next, requiring a real folder of this
    // user set to owner-only.
    createPrivateFolder (folder);
    auto opened = openPrivateFolder (folder, FolderMode::requireOwnerOnly);
    if (! opened.isOpen())
    {
        reason = folderProblemText (opened);
        return false;
    }
    folderDescriptor = std::move (opened.descriptor);
    return true;
}

InterProcessFileLock::Attempt InterProcessFileLock::attempt (bool wait)
{
    // O_NOFOLLOW refuses a link in the lock file's place, and O_NONBLOCK keeps the open from
    // hanging on a FIFO put there; the fstat below then rejects anything that is not a regular
    // file.
    FileDescriptor descriptor (::openat (folderDescriptor.get(), fileName.c_str(),
                                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, ownerOnlyFileMode));
    if (! descriptor.isOpen())
    {
        reason = errorText ("lock file cannot be opened");
        return Attempt::failed;
    }

    struct stat opened {};
    if (::fstat (descriptor.get(), &opened) != 0 || ! S_ISREG (opened.st_mode) || ! isOwnedByEffectiveUser (opened))
    {
        reason = "lock file is not a regular file of this user";
        return Attempt::failed;
    }

    for (;;)
    {
        // LOCK_NB is added only in the non-waiting form; an interrupted wait is retried, and
        // EWOULDBLOCK means another open file holds the lock.
        if (::flock (descriptor.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return Attempt::busy;
        reason = errorText ("lock file cannot be locked");
        return Attempt::failed;
    }

    // The previous holder may have removed the file while this one waited on
    // it: only the file the name leads to now counts.
    struct stat named {};
    // Compared by device and inode: a missing name or a different file means this descriptor locks
    // a removed file, and the local descriptor closed on return unlocks it.
    if (::fstatat (folderDescriptor.get(), fileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return Attempt::stale;

    lockDescriptor = std::move (descriptor);
    return Attempt::held;
}

InterProcessLockOutcome InterProcessFileLock::tryAcquire()
{
    if (isHeld())
        return InterProcessLockOutcome::acquired;
    if (! openFolder())
        return fail (reason);

    for (;;)
    {
        switch (attempt (false))
        {
            case Attempt::held:   return InterProcessLockOutcome::acquired;
            case Attempt::busy:   return InterProcessLockOutcome::busy;
            case Attempt::failed: return fail (reason);
            // Stale means the file was swapped while locking; the loop opens the name again, which
            // creates a fresh file when it is gone.
            case Attempt::stale:  continue;
        }
    }
}

InterProcessLockOutcome InterProcessFileLock::acquirePolling (const std::function<bool()>& isCancelled,
                                                              std::chrono::milliseconds pollInterval,
                                                              std::optional<std::chrono::steady_clock::time_point> deadline)
{
    using Clock = std::chrono::steady_clock;
    // A zero or negative interval is raised to 1 ms so the loop never spins without sleeping.
    const auto interval = std::max (pollInterval, std::chrono::milliseconds (1));

    for (;;)
    {
        if (isCancelled && isCancelled())
            return InterProcessLockOutcome::cancelled;

        const auto outcome = tryAcquire();
        if (outcome != InterProcessLockOutcome::busy)
            return outcome;

        const auto now = Clock::now();
        if (deadline && now >= *deadline)
            return InterProcessLockOutcome::timedOut;
        // Sleeps the shorter of the interval and the time left: with a 10 ms interval and 4 ms to
        // the deadline it sleeps 4 ms, then one last attempt runs before timedOut.
        std::this_thread::sleep_for (deadline ? std::min<Clock::duration> (*deadline - now, interval) : Clock::duration (interval));
    }
}

InterProcessLockOutcome InterProcessFileLock::acquire (std::chrono::milliseconds timeout, const std::function<bool()>& isCancelled,
                                                       std::chrono::milliseconds pollInterval)
{
    // A negative timeout counts as zero, giving a single attempt before timedOut is reported.
    return acquirePolling (isCancelled, pollInterval, std::chrono::steady_clock::now() + std::max (timeout, std::chrono::milliseconds (0)));
}

InterProcessLockOutcome InterProcessFileLock::acquireWithoutLimit (const std::function<bool()>& isCancelled,
                                                                   std::chrono::milliseconds pollInterval)
{
    // A cancel test can only be asked between attempts, so with one the wait polls; without it
    // flock blocks in the kernel.
    if (isCancelled)
        return acquirePolling (isCancelled, pollInterval, std::nullopt);

    if (isHeld())
        return InterProcessLockOutcome::acquired;
    if (! openFolder())
        return fail (reason);

    for (;;)
    {
        switch (attempt (true))
        {
            case Attempt::held:   return InterProcessLockOutcome::acquired;
            case Attempt::failed: return fail (reason);
            case Attempt::busy:
            case Attempt::stale:  continue;
        }
    }
}

void InterProcessFileLock::release()
{
    if (lockDescriptor.isOpen())
    {
        // Removed while still locked: a waiter on this file then finds the
        // name gone (or leading to a newer file) and starts again.
        ::unlinkat (folderDescriptor.get(), fileName.c_str(), 0);
        lockDescriptor.close();
    }
    // The folder descriptor is closed even when nothing was held, so a failed or finished lock
    // keeps no descriptor open.
    folderDescriptor.close();
}

juce::File defaultInterProcessLockFolder()
{
    const auto caches = userCacheFolder();
    return caches == juce::File() ? juce::File() : caches.getChildFile ("locks");
}

void removeUnusedInterProcessLocks (const juce::File& folder)
{
    if (folder == juce::File())
        return;

    const auto names = lockFileNamesIn (folder);
    if (! names)
        return;

    for (const auto& fileName : *names)
    {
        // Strips ".lock" to recover the name the lock was made with; names this class would reject
        // are left untouched.
        const auto lockName = juce::String (fileName).dropLastCharacters ((int) std::strlen (lockSuffix));
        if (! InterProcessFileLock::isValidName (lockName))
            continue;

        InterProcessFileLock lock (folder, lockName);
        // Acquired only when no process holds it; the release then unlinks the file, so a held
        // lock keeps its file and the folder stays non-empty.
        if (lock.tryAcquire() == InterProcessLockOutcome::acquired)
            lock.release();
    }

    ::rmdir (folder.getFullPathName().toRawUTF8());
}
} // namespace tavo::melody
