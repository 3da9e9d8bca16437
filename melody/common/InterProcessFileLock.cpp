#include "melody/common/InterProcessFileLock.h"

#include "melody/common/UserFolders.h"
#include "melody/common/Utf8.h"

#include <dirent.h>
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
constexpr mode_t folderMode = 0700;

juce::String errorText (const char* what)
{
    // The system's text may be translated (the host's locale): read as UTF-8.
    return juce::String (what) + ": " + textFromOutsideOrEmpty (std::strerror (errno));
}

bool isOwnedByUs (const struct stat& info) noexcept
{
    return info.st_uid == ::geteuid();
}

// Creates the folder's parents and the folder itself (0700) when missing.
void createFolder (const juce::File& folder)
{
    folder.getParentDirectory().createDirectory();
    ::mkdir (folder.getFullPathName().toRawUTF8(), folderMode);
}

// The folder opened without following a link at its last component, checked
// to be a folder of ours and set to 0700; -1 when it is not usable.
int openPrivateFolder (const juce::File& folder, juce::String& reason)
{
    const auto descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
    {
        reason = errorText ("lock folder cannot be opened (a symbolic link or not a folder?)");
        return -1;
    }

    struct stat info {};
    if (::fstat (descriptor, &info) != 0 || ! S_ISDIR (info.st_mode) || ! isOwnedByUs (info))
    {
        reason = "lock folder is not a folder of this user";
        ::close (descriptor);
        return -1;
    }

    if ((info.st_mode & 07777) != folderMode && ::fchmod (descriptor, folderMode) != 0)
    {
        reason = errorText ("lock folder mode cannot be set");
        ::close (descriptor);
        return -1;
    }
    return descriptor;
}

bool isLockName (const std::string& fileName)
{
    const auto suffixLength = std::strlen (lockSuffix);
    return fileName.size() > suffixLength && fileName.compare (fileName.size() - suffixLength, suffixLength, lockSuffix) == 0;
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

InterProcessLockOutcome InterProcessFileLock::fail (const juce::String& why)
{
    reason = why;
    if (folderDescriptor >= 0)
    {
        ::close (folderDescriptor);
        folderDescriptor = -1;
    }
    return InterProcessLockOutcome::failed;
}

bool InterProcessFileLock::openFolder()
{
    if (folderDescriptor >= 0)
        return true;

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

    createFolder (folder);
    folderDescriptor = openPrivateFolder (folder, reason);
    return folderDescriptor >= 0;
}

InterProcessFileLock::Attempt InterProcessFileLock::attempt (bool wait)
{
    const auto descriptor = ::openat (folderDescriptor, fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor < 0)
    {
        reason = errorText ("lock file cannot be opened");
        return Attempt::failed;
    }

    const auto giveUp = [descriptor] (Attempt outcome)
    {
        ::close (descriptor);
        return outcome;
    };

    struct stat opened {};
    if (::fstat (descriptor, &opened) != 0 || ! S_ISREG (opened.st_mode) || ! isOwnedByUs (opened))
    {
        reason = "lock file is not a regular file of this user";
        return giveUp (Attempt::failed);
    }

    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return giveUp (Attempt::busy);
        reason = errorText ("lock file cannot be locked");
        return giveUp (Attempt::failed);
    }

    // The previous holder may have removed the file while this one waited on
    // it: only the file the name leads to now counts.
    struct stat named {};
    if (::fstatat (folderDescriptor, fileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return giveUp (Attempt::stale);

    lockDescriptor = descriptor;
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
            case Attempt::stale:  continue;
        }
    }
}

InterProcessLockOutcome InterProcessFileLock::acquirePolling (const std::function<bool()>& isCancelled,
                                                              std::chrono::milliseconds pollInterval,
                                                              std::optional<std::chrono::steady_clock::time_point> deadline)
{
    using Clock = std::chrono::steady_clock;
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
        std::this_thread::sleep_for (deadline ? std::min<Clock::duration> (*deadline - now, interval) : Clock::duration (interval));
    }
}

InterProcessLockOutcome InterProcessFileLock::acquire (std::chrono::milliseconds timeout, const std::function<bool()>& isCancelled,
                                                       std::chrono::milliseconds pollInterval)
{
    return acquirePolling (isCancelled, pollInterval, std::chrono::steady_clock::now() + std::max (timeout, std::chrono::milliseconds (0)));
}

InterProcessLockOutcome InterProcessFileLock::acquireWithoutLimit (const std::function<bool()>& isCancelled,
                                                                   std::chrono::milliseconds pollInterval)
{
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
    if (lockDescriptor >= 0)
    {
        // Removed while still locked: a waiter on this file then finds the
        // name gone (or leading to a newer file) and starts again.
        ::unlinkat (folderDescriptor, fileName.c_str(), 0);
        ::close (lockDescriptor);
        lockDescriptor = -1;
    }
    if (folderDescriptor >= 0)
    {
        ::close (folderDescriptor);
        folderDescriptor = -1;
    }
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

    const auto descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return;

    struct stat info {};
    if (::fstat (descriptor, &info) != 0 || ! isOwnedByUs (info))
    {
        ::close (descriptor);
        return;
    }

    std::vector<std::string> names;
    if (auto* listing = ::fdopendir (descriptor))
    {
        while (const auto* entry = ::readdir (listing))
            if (isLockName (entry->d_name))
                names.emplace_back (entry->d_name);
        ::closedir (listing);   // closes the descriptor
    }
    else
    {
        ::close (descriptor);
    }

    for (const auto& fileName : names)
    {
        const auto lockName = juce::String (fileName).dropLastCharacters ((int) std::strlen (lockSuffix));
        if (! InterProcessFileLock::isValidName (lockName))
            continue;

        InterProcessFileLock lock (folder, lockName);
        if (lock.tryAcquire() == InterProcessLockOutcome::acquired)
            lock.release();
    }

    ::rmdir (folder.getFullPathName().toRawUTF8());
}
} // namespace tavo::melody
