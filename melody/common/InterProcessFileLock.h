#pragma once

#include "melody/common/PosixFiles.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <optional>

// A lock shared by every process of one user: flock on "<name>.lock" in a
// folder that only the user can write.
//
// The folder is created with mode 0700 when missing; an existing one must be
// a real folder (not a symbolic link) owned by the effective user, and is set
// to 0700 through its descriptor. A lock file must be a regular file owned by
// the user; it is opened without following links and without blocking.
// Anything else makes taking the lock fail: failure is never reported as held.
//
// Lock files exist only while the lock is used. The holder removes its file
// while it still holds the lock, then unlocks. Every locker checks, once it
// holds a file's lock, that the name still leads to that same file, and
// starts again with a fresh file otherwise; so a waiter on a removed file
// never holds the lock at the same time as the holder of its successor.
// A file left by a process that died is taken over by the next locker and
// removed when that one releases it.
//
// flock locks belong to one open file, so two of these objects exclude each
// other within one process as well as across processes.
namespace tavo::melody
{
enum class InterProcessLockOutcome
{
    acquired,
    busy,       // tryAcquire only: another holder has it
    cancelled,
    timedOut,
    failed      // the folder or the lock file is not usable; see failureReason()
};

class InterProcessFileLock
{
public:
    // Takes nothing yet. `name` may hold ASCII letters, digits, ".", "-" and
    // "_" (at most 200, not starting with "."); any other name fails.
    InterProcessFileLock (juce::File folder, juce::String name);
    ~InterProcessFileLock();

    InterProcessFileLock (const InterProcessFileLock&) = delete;
    InterProcessFileLock& operator= (const InterProcessFileLock&) = delete;

    // One attempt without waiting.
    InterProcessLockOutcome tryAcquire();

    // Waits up to `timeout`, asking `isCancelled` (may be empty) before each
    // attempt; attempts are at most `pollInterval` apart.
    InterProcessLockOutcome acquire (std::chrono::milliseconds timeout, const std::function<bool()>& isCancelled,
                                     std::chrono::milliseconds pollInterval = std::chrono::milliseconds (10));

    // Waits without a time limit. With `isCancelled` it is asked before each
    // attempt (attempts at most `pollInterval` apart) and ends the wait as
    // cancelled; without it the wait blocks until the holder lets go.
    InterProcessLockOutcome acquireWithoutLimit (const std::function<bool()>& isCancelled = {},
                                                 std::chrono::milliseconds pollInterval = std::chrono::milliseconds (10));

    // Removes the lock file and unlocks; nothing when not held.
    void release();

    bool isHeld() const noexcept { return lockDescriptor.isOpen(); }
    const juce::String& failureReason() const noexcept { return reason; }
    juce::File lockFile() const;

    static bool isValidName (const juce::String& name);

private:
    enum class Attempt { held, busy, stale, failed };

    bool openFolder();
    InterProcessLockOutcome acquirePolling (const std::function<bool()>& isCancelled, std::chrono::milliseconds pollInterval,
                                            std::optional<std::chrono::steady_clock::time_point> deadline);
    Attempt attempt (bool wait);
    InterProcessLockOutcome fail (const juce::String& why);

    juce::File folder;
    juce::String name;
    std::string fileName;
    FileDescriptor folderDescriptor;
    FileDescriptor lockDescriptor;
    juce::String reason;
};

// The folder for locks that guard nothing of a cache:
// "Library/Caches/Tavo Melody/locks" below the user's home folder; empty
// without a home folder (every lock there then fails).
juce::File defaultInterProcessLockFolder();

// Removes the lock files in `folder` that no one holds (each taken without
// waiting, then released), then the folder itself when it is empty. Never
// follows links and leaves files of other users alone.
void removeUnusedInterProcessLocks (const juce::File& folder);
} // namespace tavo::melody
