#include "melody/gateway/ReplayCache.h"

#include "melody/common/EnvironmentSwitch.h"
#include "melody/common/InterProcessFileLock.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"
#include "melody/common/PosixFiles.h"
#include "melody/common/Sha256.h"
#include "melody/common/UserFolders.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/GatewayConfig.h"
#include "melody/gateway/detail/ReplayCacheDetail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavo::melody
{
namespace
{
constexpr const char* entrySuffix = ".json";
constexpr const char* temporarySuffix = ".json.tmp";

std::int64_t wallClockMs()
{
    return juce::Time::currentTimeMillis();
}

void logCacheProblem (const juce::String& problem, const juce::File& file)
{
    juce::Logger::writeToLog ("Tavo Melody replay cache: " + problem + ": " + file.getFullPathName());
}

// The cache folder opened for one operation, without following a link at its
// last component. A folder that is a link, or that belongs to another user,
// turns the cache off for the operation (logged); one that is missing simply
// holds nothing. The mode is set through the descriptor: to 0700 for the
// default folder and for a named folder the cache created itself.
struct CacheFolder
{
    FileDescriptor descriptor;
    bool refused = false;   // exists, but is a link or not ours

    bool isOpen() const noexcept { return descriptor.isOpen(); }
    int fd() const noexcept { return descriptor.get(); }
};

CacheFolder openCacheFolder (const detail::ReplayCacheLocation& location, bool create)
{
    const auto& folder = location.folder;
    if (folder == juce::File())
        return {};

    const auto created = create && createPrivateFolder (folder);
    auto opened = openPrivateFolder (folder, created || location.ownFolder ? FolderMode::setOwnerOnly : FolderMode::keep);

    switch (opened.problem)
    {
        case PrivateFolderProblem::linkOrNotFolder:
            logCacheProblem ("the cache folder is a symbolic link or not a folder; cache off", folder);
            return { {}, true };
        case PrivateFolderProblem::notOwned:
        case PrivateFolderProblem::modeNotSet:
            logCacheProblem ("the cache folder belongs to another user; cache off", folder);
            return { {}, true };
        case PrivateFolderProblem::cannotOpen:
        case PrivateFolderProblem::none:
            break;
    }
    return { std::move (opened.descriptor), false };
}

// A file of the cache that only this user can have written: a regular file,
// owned by the user and writable by no one else.
bool isTrustedFile (const struct stat& info) noexcept
{
    return S_ISREG (info.st_mode) && isOwnedByEffectiveUser (info) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The bytes of an entry file that is a private file of this user within the
// read limit; nothing for any other file, which is left alone.
std::optional<std::string> readEntryFile (int folderFd, const std::string& name, const juce::File& folder)
{
    const FileDescriptor input (::openat (folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (! input.isOpen())
        return std::nullopt;

    struct stat info {};
    if (::fstat (input.get(), &info) != 0 || ! isTrustedFile (info))
    {
        logCacheProblem ("an entry that is not a private file of this user is ignored", folder.getChildFile (juce::String (name)));
        return std::nullopt;
    }
    if (info.st_size < 1 || info.st_size > maxReplayCacheEntryFileBytes)
        return std::nullopt;

    auto content = readRegularFile (input.get(), static_cast<std::size_t> (maxReplayCacheEntryFileBytes));
    if (! content.wasRead())
        return std::nullopt;
    return std::move (content.bytes);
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

    for (const auto& name : folderEntryNames (folderFd))
    {
        const juce::String fileName (name);
        if (! fileName.endsWith (entrySuffix) || ! detail::isReplayCacheFingerprint (fileName.dropLastCharacters ((int) std::strlen (entrySuffix))))
            continue;

        struct stat info {};
        if (::fstatat (folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (info.st_mode) || ! isOwnedByEffectiveUser (info))
            continue;

        entries.push_back ({ name, (std::int64_t) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000, (std::int64_t) info.st_size });
    }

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

    const auto caches = userCacheFolderBelow (homeFolder);
    if (caches == juce::File())
        return {};
    return { caches.getChildFile ("ai-replay-cache/v2"), true };
}

// The folder of the environment, or the default one; before the default is
// handed out the first time in a process, the legacy folder goes.
ReplayCacheLocation currentReplayCacheLocation()
{
    const auto location = replayCacheLocationFor (std::getenv ("TAVO_MELODY_AI_REPLAY_CACHE_DIR"), userHomeFolder());

    if (location.ownFolder)
    {
        static std::once_flag legacyRemoved;
        std::call_once (legacyRemoved, [] { removeLegacyReplayCacheBelowHome(); });
    }

    return location;
}

bool prepareReplayCacheFolder (const ReplayCacheLocation& location)
{
    return openCacheFolder (location, true).isOpen();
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

    const auto cache = openCacheFolder ({ folder, false }, false);
    if (! cache.isOpen())
        return std::nullopt;

    const auto name = (fingerprint + entrySuffix).toStdString();
    const auto bytes = readEntryFile (cache.fd(), name, folder);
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

    const auto cache = openCacheFolder (location, true);
    if (! cache.isOpen())
        return false;

    // Set to 0600 through its own descriptor; the rename keeps the mode. A
    // leftover temporary file can only come from a writer that died: this
    // writer holds the fingerprint's lock.
    const auto temporary = (fingerprint + temporarySuffix).toStdString();
    const auto target = (fingerprint + entrySuffix).toStdString();
    if (! replaceThroughTemporary (cache.fd(), temporary, target, bytes, { ownerOnlyFileMode, true, true }))
        return false;

    pruneFolder (cache.fd(), maxReplayCacheFiles, maxReplayCacheTotalBytes);
    return true;
}

void pruneReplayCache (const juce::File& folder, int maxFiles, std::int64_t maxTotalBytes)
{
    const auto cache = openCacheFolder ({ folder, false }, false);
    if (cache.isOpen())
        pruneFolder (cache.fd(), maxFiles, maxTotalBytes);
}

bool clearReplayCacheFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return true;

    const auto cache = openCacheFolder ({ folder, false }, false);
    if (! cache.isOpen())
        return ! cache.refused;

    bool cleared = true;
    for (const auto& name : folderEntryNames (cache.fd()))
        if (isReplayCacheEntryName (juce::String (name)))
            cleared = (::unlinkat (cache.fd(), name.c_str(), 0) == 0 || errno == ENOENT) && cleared;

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
    return detail::currentReplayCacheLocation().folder;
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
    detail::saveReplayCacheEntryIn (detail::currentReplayCacheLocation(), fingerprint, responseText, wallClockMs());
}

void deleteReplayCacheEntry (const juce::String& fingerprint)
{
    if (replayCacheDisabledByEnvironment())
        return;

    const std::lock_guard lock (replayCacheMutex());

    if (! detail::isReplayCacheFingerprint (fingerprint))
        return;

    const auto cache = openCacheFolder (detail::currentReplayCacheLocation(), false);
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

} // namespace tavo::melody
