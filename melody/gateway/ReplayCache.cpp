#include "melody/gateway/ReplayCache.h"

#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"
#include "melody/gateway/GatewayConfig.h"
#include "melody/gateway/detail/ReplayCacheDetail.h"

#include <juce_cryptography/juce_cryptography.h>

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

void setPermissions (const juce::File& file, fs::perms permissions)
{
    std::error_code ignored;
    fs::permissions (pathOf (file), permissions, fs::perm_options::replace, ignored);
}

std::int64_t wallClockMs()
{
    return juce::Time::currentTimeMillis();
}

// Creates the folder (and its parents). True when it exists afterwards;
// `created` tells whether this call made the folder itself.
bool createFolder (const juce::File& folder, bool& created)
{
    created = false;
    std::error_code error;
    fs::create_directories (pathOf (folder.getParentDirectory()), error);

    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0)
        created = true;
    else if (errno != EEXIST)
        return false;

    return folder.isDirectory();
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

int openNewOwnerOnlyFile (const juce::File& file)
{
    return ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Writes a fresh temporary file. A leftover of the same name can only come
// from a writer that died: this writer holds the fingerprint's lock.
bool writeTemporaryFile (const juce::File& file, const std::string& bytes)
{
    auto fd = openNewOwnerOnlyFile (file);

    if (fd < 0 && errno == EEXIST && ::unlink (file.getFullPathName().toRawUTF8()) == 0)
        fd = openNewOwnerOnlyFile (file);

    if (fd < 0)
        return false;

    const auto written = writeAll (fd, bytes);
    const auto closed = ::close (fd) == 0;

    if (written && closed)
        return true;

    file.deleteFile();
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
    juce::File file;
    std::int64_t modifiedMs = 0;
    std::int64_t size = 0;
};

std::vector<EntryFileInfo> entryFilesOldestFirst (const juce::File& folder)
{
    std::vector<EntryFileInfo> entries;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + entrySuffix))
        if (detail::isReplayCacheFingerprint (file.getFileNameWithoutExtension()))
            entries.push_back ({ file, file.getLastModificationTime().toMilliseconds(), file.getSize() });

    std::sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.modifiedMs < b.modifiedMs; });
    return entries;
}

bool environmentSwitchIsOn (const char* name)
{
    const auto value = juce::String::fromUTF8 (std::getenv (name)).trim().toLowerCase();
    return value == "1" || value == "true" || value == "yes" || value == "on";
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
                                                          juce::File::getSpecialLocation (juce::File::userHomeDirectory));

    if (location.ownFolder)
    {
        static std::once_flag legacyRemoved;
        std::call_once (legacyRemoved, [] { detail::removeLegacyReplayCacheFolder (legacyFolder()); });
    }

    return location;
}

// Fingerprints held by a ScopedReplayRequestLock of this process. A second
// InterProcessLock of one name in one process would enter too (the file lock
// belongs to the process), and releasing either would release both.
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
            if (cancelFlag != nullptr && cancelFlag->load())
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

bool isCancelled (const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    return cancelFlag != nullptr && cancelFlag->load();
}
} // namespace

namespace detail
{
ReplayCacheLocation replayCacheLocationFor (const char* environmentValue, const juce::File& homeFolder)
{
    const auto configured = juce::String::fromUTF8 (environmentValue).trim();

    if (configured.isNotEmpty())
    {
        if (! configured.startsWithChar ('/'))
            return {};
        return { juce::File (configured), false };
    }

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

    const auto file = folder.getChildFile (fingerprint + entrySuffix);

    if (! file.existsAsFile())
        return std::nullopt;

    const auto size = file.getSize();
    if (size <= 0 || size > maxReplayCacheEntryFileBytes)
        return std::nullopt;

    juce::var entry;
    if (! parseGuardedJson (file.loadFileAsString(), entry) || ! entry.isObject() || entry.isArray())
        return std::nullopt;

    if (! isEntryValid (entry, fingerprint, nowMs))
    {
        file.deleteFile();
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

    bool created = false;
    if (! createFolder (location.folder, created))
        return false;

    if (created || location.ownFolder)
        setPermissions (location.folder, fs::perms::owner_all);

    const auto temporary = location.folder.getChildFile (fingerprint + temporarySuffix);
    const auto target = location.folder.getChildFile (fingerprint + entrySuffix);

    if (! writeTemporaryFile (temporary, bytes))
        return false;

    setOwnerOnlyFilePermissions (temporary);

    if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        return false;
    }

    setOwnerOnlyFilePermissions (target);
    pruneReplayCache (location.folder, maxReplayCacheFiles, maxReplayCacheTotalBytes);
    return true;
}

void pruneReplayCache (const juce::File& folder, int maxFiles, std::int64_t maxTotalBytes)
{
    const auto entries = entryFilesOldestFirst (folder);

    auto remainingFiles = static_cast<std::int64_t> (entries.size());
    std::int64_t remainingBytes = 0;
    for (const auto& entry : entries)
        remainingBytes += entry.size;

    for (const auto& entry : entries)
    {
        if (remainingFiles <= maxFiles && remainingBytes <= maxTotalBytes)
            break;

        entry.file.deleteFile();
        --remainingFiles;
        remainingBytes -= entry.size;
    }
}

bool clearReplayCacheFolder (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return true;

    bool cleared = true;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        if (isReplayCacheEntryName (file.getFileName()))
            cleared = file.deleteFile() && cleared;

    // Removes the folder only when nothing else is in it.
    ::rmdir (folder.getFullPathName().toRawUTF8());
    return cleared;
}

void removeLegacyReplayCacheFolder (const juce::File& folder)
{
    if (folder.exists() || folder.isSymbolicLink())
        folder.deleteRecursively (false);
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
    const auto bytes = identityText.toStdString();
    return juce::SHA256 (bytes.data(), bytes.size()).toHexString().toLowerCase();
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

    if (const auto file = replayCacheFileForFingerprint (fingerprint); file != juce::File())
        file.deleteFile();
}

bool clearReplayCache()
{
    const std::lock_guard lock (replayCacheMutex());
    return detail::clearReplayCacheFolder (replayCacheDirectory());
}

void setOwnerOnlyFilePermissions (const juce::File& file)
{
    setPermissions (file, fs::perms::owner_read | fs::perms::owner_write);
}

std::mutex& replayCacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

ScopedReplayRequestLock::ScopedReplayRequestLock (const juce::String& fingerprintToLock)
    : fingerprint (fingerprintToLock), processLock ("tavo-melody-ai-replay-" + fingerprintToLock)
{
}

ScopedReplayRequestLock::~ScopedReplayRequestLock()
{
    if (held)
        processLock.exit();
    if (inRegistry)
        HeldFingerprints::instance().leave (fingerprint);
}

bool ScopedReplayRequestLock::acquire (int waitMs, const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    if (held)
        return true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (waitMs, 0));

    if (! inRegistry)
    {
        if (HeldFingerprints::instance().enter (fingerprint, deadline, cancelFlag) != HeldFingerprints::Outcome::entered)
            return false;
        inRegistry = true;
    }

    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now())
    {
        if (isCancelled (cancelFlag))
            break;

        const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now).count();
        if (processLock.enter (static_cast<int> (std::clamp<long long> (leftMs, 1, lockSliceMs))))
        {
            held = true;
            return true;
        }
    }

    HeldFingerprints::instance().leave (fingerprint);
    inRegistry = false;
    return false;
}
} // namespace tavo::melody
