#include "melody/gateway/ReplayCache.h"

#include "melody/common/EnvironmentSwitch.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/InterProcessFileLock.h"
#include "melody/common/JsonText.h"
#include "melody/common/Sha256.h"
#include "melody/common/UserFolders.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/GatewayConfig.h"
#include "melody/gateway/detail/Cancellation.h"
#include "melody/gateway/detail/ReplayCacheDetail.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace tavo::melody
{
namespace
{
namespace fs = std::filesystem;

constexpr const char* entrySuffix = ".json";
constexpr const char* temporarySuffix = ".json.tmp";
constexpr int lockSliceMs = 100;

fs::path pathOf (const juce::File& file)
{
    return fs::path (file.getFullPathName().toStdString());
}

std::int64_t wallClockMs()
{
    return juce::Time::currentTimeMillis();
}

void logCacheProblem (const juce::String& problem, const juce::File& file)
{
    juce::Logger::writeToLog ("Tavo Melody replay cache: " + problem + ": " + file.getFullPathName());
}

bool isOwnedByUs (const struct stat& info) noexcept
{
    return info.st_uid == ::geteuid();
}

bool writeAll (int fd, const std::string& bytes)
{
    std::size_t written = 0;

    while (written < bytes.size())
    {
        const auto result = ::write (fd, bytes.data() + written, bytes.size() - written);

        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;

        written += static_cast<std::size_t> (result);
    }

    return true;
}

// Reads up to `limit` bytes; empty when a read fails.
std::optional<std::string> readAll (int fd, std::size_t limit)
{
    std::string bytes;
    char buffer[65536];

    while (bytes.size() < limit)
    {
        const auto result = ::read (fd, buffer, std::min (sizeof (buffer), limit - bytes.size()));

        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return std::nullopt;
        if (result == 0)
            break;

        bytes.append (buffer, static_cast<std::size_t> (result));
    }
    return bytes;
}

// The cache folder opened for one operation, without following a link at its
// last component. A folder that is a link, or that belongs to another user,
// turns the cache off for the operation (logged); one that is missing simply
// holds nothing. The mode is set through the descriptor: to 0700 for the
// default folder and for a named folder the cache created itself.
class CacheFolder
{
public:
    CacheFolder (const detail::ReplayCacheLocation& location, bool create)
    {
        const auto& folder = location.folder;
        if (folder == juce::File())
            return;

        bool created = false;
        if (create)
        {
            std::error_code ignored;
            fs::create_directories (pathOf (folder.getParentDirectory()), ignored);
            created = ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0;
        }

        descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
        {
            if (errno == ELOOP || errno == ENOTDIR)
            {
                refused = true;
                logCacheProblem ("the cache folder is a symbolic link or not a folder; cache off", folder);
            }
            return;
        }

        struct stat info {};
        if (::fstat (descriptor, &info) != 0 || ! isOwnedByUs (info))
        {
            refused = true;
            logCacheProblem ("the cache folder belongs to another user; cache off", folder);
            close();
            return;
        }

        if ((created || location.ownFolder) && (info.st_mode & 07777) != 0700)
            ::fchmod (descriptor, 0700);
    }

    ~CacheFolder() { close(); }
    CacheFolder (const CacheFolder&) = delete;
    CacheFolder& operator= (const CacheFolder&) = delete;

    bool isOpen() const noexcept { return descriptor >= 0; }
    bool isRefused() const noexcept { return refused; }   // exists, but is a link or not ours
    int fd() const noexcept { return descriptor; }

private:
    void close()
    {
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = -1;
    }

    int descriptor = -1;
    bool refused = false;
};

// A file of the cache that only this user can have written: a regular file,
// owned by the user and writable by no one else.
bool isTrustedFile (const struct stat& info) noexcept
{
    return S_ISREG (info.st_mode) && isOwnedByUs (info) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int openNewOwnerOnlyFile (int folderFd, const std::string& name)
{
    return ::openat (folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

// Writes a fresh temporary file. A leftover of the same name can only come
// from a writer that died: this writer holds the fingerprint's lock.
bool writeTemporaryFile (int folderFd, const std::string& name, const std::string& bytes)
{
    auto fd = openNewOwnerOnlyFile (folderFd, name);

    if (fd < 0 && errno == EEXIST && ::unlinkat (folderFd, name.c_str(), 0) == 0)
        fd = openNewOwnerOnlyFile (folderFd, name);

    if (fd < 0)
        return false;

    const auto written = writeAll (fd, bytes);
    ::fchmod (fd, 0600);
    const auto closed = ::close (fd) == 0;

    if (written && closed)
        return true;

    ::unlinkat (folderFd, name.c_str(), 0);
    return false;
}

// A member read as a 64-bit integer the way a var converts it, except that a
// floating-point value outside that range (or not finite) reads as nothing:
// the var's plain cast of such a double is undefined.
std::optional<std::int64_t> entryInteger (const juce::var& value)
{
    if (! value.isDouble())
        return static_cast<juce::int64> (value);

    const auto number = static_cast<double> (value);
    constexpr auto limit = 9223372036854775808.0; // 2^63

    if (! std::isfinite (number) || number < -limit || number >= limit)
        return std::nullopt;

    return static_cast<std::int64_t> (number);
}

bool isEntryValid (const juce::var& entry, const juce::String& fingerprint, std::int64_t nowMs)
{
    const auto& responseText = entry["responseText"];
    const auto schemaVersion = entryInteger (entry["schemaVersion"]);
    const auto createdAtMs = entryInteger (entry["createdAtMs"]);

    return schemaVersion == replayCacheSchemaVersion
           && entry["fingerprint"].isString() && entry["fingerprint"].toString() == fingerprint
           && responseText.isString()
           && static_cast<std::size_t> (responseText.toString().getNumBytesAsUTF8()) <= maxReplayCacheResponseBytes
           && createdAtMs.has_value() && *createdAtMs > 0 && nowMs - *createdAtMs <= maxReplayCacheEntryAgeMs;
}

struct EntryFileInfo
{
    std::string name;
    std::int64_t modifiedMs = 0;
    std::int64_t size = 0;
};

// The entry files of the folder that are this user's own; links and files of
// other users are neither counted nor touched.
std::vector<EntryFileInfo> entryFilesOldestFirst (int folderFd)
{
    std::vector<EntryFileInfo> entries;
    const auto listingFd = ::dup (folderFd);
    auto* listing = listingFd >= 0 ? ::fdopendir (listingFd) : nullptr;

    if (listing == nullptr)
    {
        if (listingFd >= 0)
            ::close (listingFd);
        return entries;
    }

    ::rewinddir (listing);
    while (const auto* item = ::readdir (listing))
    {
        const juce::String fileName (item->d_name);
        if (! fileName.endsWith (entrySuffix) || ! detail::isReplayCacheFingerprint (fileName.dropLastCharacters ((int) std::strlen (entrySuffix))))
            continue;

        struct stat info {};
        if (::fstatat (folderFd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (info.st_mode) || ! isOwnedByUs (info))
            continue;

        entries.push_back ({ item->d_name, (std::int64_t) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000, (std::int64_t) info.st_size });
    }
    ::closedir (listing);

    std::sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.modifiedMs < b.modifiedMs; });
    return entries;
}

void pruneFolder (int folderFd, int maxFiles, std::int64_t maxTotalBytes)
{
    const auto entries = entryFilesOldestFirst (folderFd);

    auto remainingFiles = static_cast<std::int64_t> (entries.size());
    std::int64_t remainingBytes = 0;
    for (const auto& entry : entries)
        remainingBytes += entry.size;

    for (const auto& entry : entries)
    {
        if (remainingFiles <= maxFiles && remainingBytes <= maxTotalBytes)
            break;

        ::unlinkat (folderFd, entry.name.c_str(), 0);
        --remainingFiles;
        remainingBytes -= entry.size;
    }
}

juce::File legacyFolder()
{
    return getDefaultAiGatewayConfigFile().getSiblingFile ("ai-replay-cache");
}

// The folder of the environment, or the default one; before the default is
// handed out the first time in a process, the legacy folder goes.
detail::ReplayCacheLocation currentLocation()
{
    const auto location = detail::replayCacheLocationFor (std::getenv ("TAVO_MELODY_AI_REPLAY_CACHE_DIR"),
                                                          userHomeFolder());

    if (location.ownFolder)
    {
        static std::once_flag legacyRemoved;
        std::call_once (legacyRemoved, [] { detail::removeLegacyReplayCacheBelowHome(); });
    }

    return location;
}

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
        released.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    std::set<juce::String> held;
};
} // namespace

namespace detail
{
juce::File replayLockFolder (const juce::File& cacheFolder)
{
    return cacheFolder == juce::File() ? juce::File() : cacheFolder.getChildFile ("locks");
}

ReplayCacheLocation replayCacheLocationFor (const char* environmentValue, const juce::File& homeFolder)
{
    // A value that is not well-formed UTF-8 names no folder this code can
    // reach: like a relative one it turns the cache off rather than falling
    // back to the default folder the user chose against.
    if (environmentValue != nullptr && ! isWellFormedUtf8 (environmentValue))
        return {};

    const auto configured = textFromOutsideOrEmpty (environmentValue).trim();

    if (configured.isNotEmpty())
    {
        if (! configured.startsWithChar ('/'))
            return {};
        return { juce::File (configured), false };
    }

    if (homeFolder == juce::File())
        return {};
    return { homeFolder.getChildFile ("Library/Caches/Tavo Melody/ai-replay-cache/v2"), true };
}

bool isReplayCacheFingerprint (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdef");
}

bool isReplayCacheEntryName (const juce::String& fileName)
{
    for (const auto* suffix : { entrySuffix, temporarySuffix })
        if (fileName.endsWith (suffix) && isReplayCacheFingerprint (fileName.dropLastCharacters ((int) std::strlen (suffix))))
            return true;

    return false;
}

std::string replayCacheEntryText (const juce::String& fingerprint, const juce::String& responseText, std::int64_t createdAtMs)
{
    auto entry = juce::DynamicObject::Ptr (new juce::DynamicObject());
    entry->setProperty ("schemaVersion", replayCacheSchemaVersion);
    entry->setProperty ("fingerprint", fingerprint);
    entry->setProperty ("responseText", responseText);
    entry->setProperty ("createdAtMs", static_cast<juce::int64> (createdAtMs));
    return toJsonUtf8 (juce::var (entry.get()), { JsonSpacing::multiLine });
}

std::optional<juce::String> loadReplayCacheEntryIn (const juce::File& folder, const juce::String& fingerprint, std::int64_t nowMs)
{
    if (folder == juce::File() || ! isReplayCacheFingerprint (fingerprint))
        return std::nullopt;

    const CacheFolder cache ({ folder, false }, false);
    if (! cache.isOpen())
        return std::nullopt;

    const auto name = (fingerprint + entrySuffix).toStdString();
    const auto fd = ::openat (cache.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat (fd, &info) != 0)
        info.st_mode = 0;
    if (! isTrustedFile (info))
        logCacheProblem ("an entry that is not a private file of this user is ignored", folder.getChildFile (juce::String (name)));
    else if (info.st_size > 0 && info.st_size <= maxReplayCacheEntryFileBytes)
        bytes = readAll (fd, static_cast<std::size_t> (maxReplayCacheEntryFileBytes));
    ::close (fd);

    if (! bytes || bytes->empty())
        return std::nullopt;

    const auto text = juce::String::createStringFromData (bytes->data(), static_cast<int> (bytes->size()));
    juce::var entry;
    if (! parseGuardedJson (text, entry) || ! isJsonObject (entry))
        return std::nullopt;

    if (! isEntryValid (entry, fingerprint, nowMs))
    {
        ::unlinkat (cache.fd(), name.c_str(), 0);
        return std::nullopt;
    }

    return entry["responseText"].toString();
}

bool saveReplayCacheEntryIn (const ReplayCacheLocation& location, const juce::String& fingerprint, const juce::String& responseText,
                             std::int64_t nowMs)
{
    if (static_cast<std::size_t> (responseText.getNumBytesAsUTF8()) > maxReplayCacheResponseBytes)
        return false;

    if (location.folder == juce::File() || ! isReplayCacheFingerprint (fingerprint))
        return false;

    // Escaping makes an entry larger than its answer: one the loader would
    // refuse to read is not worth writing.
    const auto bytes = replayCacheEntryText (fingerprint, responseText, nowMs);
    if (static_cast<std::int64_t> (bytes.size()) > maxReplayCacheEntryFileBytes)
        return false;

    const CacheFolder cache (location, true);
    if (! cache.isOpen())
        return false;

    const auto temporary = (fingerprint + temporarySuffix).toStdString();
    const auto target = (fingerprint + entrySuffix).toStdString();

    // Written 0600 through its own descriptor; the rename keeps the mode.
    if (! writeTemporaryFile (cache.fd(), temporary, bytes))
        return false;

    if (::renameat (cache.fd(), temporary.c_str(), cache.fd(), target.c_str()) != 0)
    {
        ::unlinkat (cache.fd(), temporary.c_str(), 0);
        return false;
    }

    pruneFolder (cache.fd(), maxReplayCacheFiles, maxReplayCacheTotalBytes);
    return true;
}

void pruneReplayCache (const juce::File& folder, int maxFiles, std::int64_t maxTotalBytes)
{
    const CacheFolder cache ({ folder, false }, false);
    if (cache.isOpen())
        pruneFolder (cache.fd(), maxFiles, maxTotalBytes);
}

bool clearReplayCacheFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return true;

    const CacheFolder cache ({ folder, false }, false);
    if (! cache.isOpen())
        return ! cache.isRefused();

    bool cleared = true;
    const auto listingFd = ::dup (cache.fd());
    if (auto* listing = listingFd >= 0 ? ::fdopendir (listingFd) : nullptr)
    {
        std::vector<std::string> names;
        while (const auto* item = ::readdir (listing))
            if (isReplayCacheEntryName (juce::String (item->d_name)))
                names.emplace_back (item->d_name);
        ::closedir (listing);

        for (const auto& name : names)
            cleared = (::unlinkat (cache.fd(), name.c_str(), 0) == 0 || errno == ENOENT) && cleared;
    }
    else if (listingFd >= 0)
    {
        ::close (listingFd);
    }

    // Lock files go only when no one holds them; then the folder, when
    // nothing else is left in it.
    removeUnusedInterProcessLocks (replayLockFolder (folder));
    ::rmdir (folder.getFullPathName().toRawUTF8());
    return cleared;
}

void removeLegacyReplayCacheFolder (const juce::File& folder)
{
    if (folder.exists() || folder.isSymbolicLink())
        folder.deleteRecursively (false);
}

bool removeLegacyReplayCacheBelowHome()
{
    const auto home = userHomeFolder();
    const auto legacy = legacyFolder();

    if (home == juce::File() || ! legacy.isAChildOf (home))
        return true;

    removeLegacyReplayCacheFolder (legacy);
    return ! legacy.exists() && ! legacy.isSymbolicLink();
}
} // namespace detail

juce::File legacyReplayCacheDirectory()
{
    return legacyFolder();
}

juce::File replayCacheDirectory()
{
    return currentLocation().folder;
}

bool replayCacheDisabledByEnvironment()
{
    return environmentSwitchIsOn ("TAVO_MELODY_DISABLE_AI_REPLAY_CACHE");
}

juce::String replayCacheFingerprint (const juce::String& identityText)
{
    return sha256Hex (identityText);
}

juce::File replayCacheFileForFingerprint (const juce::String& fingerprint)
{
    const auto folder = replayCacheDirectory();

    if (folder == juce::File() || ! detail::isReplayCacheFingerprint (fingerprint))
        return {};

    return folder.getChildFile (fingerprint + entrySuffix);
}

std::optional<juce::String> loadReplayCacheEntry (const juce::String& fingerprint)
{
    if (replayCacheDisabledByEnvironment())
        return std::nullopt;

    const std::lock_guard lock (replayCacheMutex());
    return detail::loadReplayCacheEntryIn (replayCacheDirectory(), fingerprint, wallClockMs());
}

void saveReplayCacheEntry (const juce::String& fingerprint, const juce::String& responseText)
{
    if (replayCacheDisabledByEnvironment())
        return;

    const std::lock_guard lock (replayCacheMutex());
    detail::saveReplayCacheEntryIn (currentLocation(), fingerprint, responseText, wallClockMs());
}

void deleteReplayCacheEntry (const juce::String& fingerprint)
{
    if (replayCacheDisabledByEnvironment())
        return;

    const std::lock_guard lock (replayCacheMutex());

    if (! detail::isReplayCacheFingerprint (fingerprint))
        return;

    const CacheFolder cache (currentLocation(), false);
    if (cache.isOpen())
        ::unlinkat (cache.fd(), (fingerprint + entrySuffix).toRawUTF8(), 0);
}

bool clearReplayCache()
{
    const std::lock_guard lock (replayCacheMutex());
    return detail::clearReplayCacheFolder (replayCacheDirectory());
}

std::mutex& replayCacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

ScopedReplayRequestLock::ScopedReplayRequestLock (const juce::String& fingerprintToLock)
    : ScopedReplayRequestLock (fingerprintToLock, currentLocation())
{
}

ScopedReplayRequestLock::ScopedReplayRequestLock (const juce::String& fingerprintToLock, const detail::ReplayCacheLocation& location)
    : fingerprint (fingerprintToLock),
      cacheFolder (location.folder),
      ownCacheFolder (location.ownFolder),
      processLock (detail::replayLockFolder (location.folder), "tavo-melody-ai-replay-" + fingerprintToLock)
{
}

ScopedReplayRequestLock::~ScopedReplayRequestLock()
{
    processLock.release();
    if (inRegistry)
        HeldFingerprints::instance().leave (fingerprint);
}

bool ScopedReplayRequestLock::acquire (int waitMs, const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    if (held)
        return true;

    cacheOff = false;
    lockTakingFailed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (waitMs, 0));

    if (! inRegistry)
    {
        if (HeldFingerprints::instance().enter (fingerprint, deadline, cancelFlag) != HeldFingerprints::Outcome::entered)
            return false;
        inRegistry = true;
    }

    // The lock file lives in the cache folder: a folder that cannot be the
    // user's own cache turns the cache off for this call.
    {
        const CacheFolder cache ({ cacheFolder, ownCacheFolder }, true);
        cacheOff = ! cache.isOpen();
    }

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

    HeldFingerprints::instance().leave (fingerprint);
    inRegistry = false;
    return false;
}
} // namespace tavo::melody
