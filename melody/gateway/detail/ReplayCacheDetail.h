#pragma once

#include "melody/gateway/ReplayCache.h"

#include <cstdint>
#include <string>

namespace tavo::melody::detail
{
// Where the cache lives and whether the cache may manage the folder itself
// (set its mode): always for the default folder, for a folder named by the
// environment only when the cache created it.
struct ReplayCacheLocation
{
    juce::File folder;    // empty: no usable folder
    bool ownFolder = false;
};

// The location for a value of `TAVO_MELODY_AI_REPLAY_CACHE_DIR` (null when
// unset) and a home folder; removes nothing. A value that is set but relative,
// or not well-formed UTF-8, gives no folder (no cache).
ReplayCacheLocation replayCacheLocationFor (const char* environmentValue, const juce::File& homeFolder);

// The folder of the environment, or the default one; before the default is
// handed out the first time in a process, the legacy folder goes.
ReplayCacheLocation currentReplayCacheLocation();

// The folder of the cache's request locks: "locks" in the cache folder.
juce::File replayLockFolder (const juce::File& cacheFolder);

// Creates the cache folder when missing and opens it the way every operation
// of the cache does. False when it cannot be the user's own cache (a link or
// another user's folder, logged) or cannot be opened: the cache is then off.
bool prepareReplayCacheFolder (const ReplayCacheLocation& location);

// "<64 lower-case hex digits>.json" or ".json.tmp": the only names the cache
// ever deletes.
bool isReplayCacheEntryName (const juce::String& fileName);
bool isReplayCacheFingerprint (const juce::String& text);

// The entry document as written: multi-line JSON with CR LF line ends.
std::string replayCacheEntryText (const juce::String& fingerprint, const juce::String& responseText, std::int64_t createdAtMs);

// The operations on an explicit location and clock. The caller holds
// replayCacheMutex().
std::optional<juce::String> loadReplayCacheEntryIn (const juce::File& folder, const juce::String& fingerprint, std::int64_t nowMs);
bool saveReplayCacheEntryIn (const ReplayCacheLocation& location, const juce::String& fingerprint, const juce::String& responseText, std::int64_t nowMs);
void pruneReplayCache (const juce::File& folder, int maxFiles, std::int64_t maxTotalBytes);
bool clearReplayCacheFolder (const juce::File& folder);

// Deletes a folder with everything in it, never following symbolic links.
void removeLegacyReplayCacheFolder (const juce::File& folder);

// The legacy cache folder goes with everything in it (links are removed, not
// followed), but only where it lies below the user's home folder (never below
// the file system's root when HOME is unusable). True when it lies elsewhere
// or nothing of it is left.
bool removeLegacyReplayCacheBelowHome();
} // namespace tavo::melody::detail
