#pragma once

// The cache's request lock (ScopedReplayRequestLock) comes with the cache.
#include "melody/gateway/ReplayRequestLock.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tavo::melody
{
// The replay cache keeps the raw text of gateway answers that passed answer
// handling, one JSON file per request fingerprint, so that a repeated
// identical request is answered from disk. Everything here is best effort:
// a failure means "nothing found" or "nothing written", never an error.

inline constexpr std::int64_t maxReplayCacheEntryFileBytes = 8454144;   // 8 MiB + 64 KiB
inline constexpr std::size_t maxReplayCacheResponseBytes = 8388608;     // 8 MiB as UTF-8
inline constexpr std::int64_t maxReplayCacheEntryAgeMs = 2592000000LL;  // 30 days
inline constexpr int maxReplayCacheFiles = 128;
inline constexpr std::int64_t maxReplayCacheTotalBytes = 67108864;      // 64 MiB
inline constexpr int replayCacheSchemaVersion = 2;
inline constexpr int replayRequestLockWaitMs = 300000;

// The cache folder, not created. `TAVO_MELODY_AI_REPLAY_CACHE_DIR` (trimmed)
// names it when set; only an absolute path is taken, any other value gives
// the empty file (no cache). Otherwise it is
// ~/Library/Caches/Tavo Melody/ai-replay-cache/v2, and the first such call in a
// process removes the legacy folder "ai-replay-cache" next to the gateway
// configuration file.
juce::File replayCacheDirectory();

// The legacy cache folder: "ai-replay-cache" in the folder of
// getDefaultAiGatewayConfigFile().
juce::File legacyReplayCacheDirectory();

// True when `TAVO_MELODY_DISABLE_AI_REPLAY_CACHE`, trimmed and lower-cased, is
// "1", "true", "yes" or "on".
bool replayCacheDisabledByEnvironment();

// SHA-256 of the identity text's UTF-8 bytes as 64 lower-case hex digits.
juce::String replayCacheFingerprint (const juce::String& identityText);

// "<fingerprint>.json" in the cache folder; the empty file for anything that
// is not a fingerprint.
juce::File replayCacheFileForFingerprint (const juce::String& fingerprint);

// The cached answer text of a valid entry. A well-formed entry that fails a
// check (schema, fingerprint, size, age) is deleted; an unreadable one is
// left alone.
std::optional<juce::String> loadReplayCacheEntry (const juce::String& fingerprint);

// Writes the entry through a temporary file (0600 in a 0700 folder) and
// prunes the folder. An answer the cache could not read back (over 8 MiB, or
// an entry file over its read limit) is not written.
void saveReplayCacheEntry (const juce::String& fingerprint, const juce::String& responseText);

void deleteReplayCacheEntry (const juce::String& fingerprint);

// Empties the cache folder of this cache's own files and removes the folder
// when nothing else is left in it. True when none of the cache's files
// remains (also when there was no folder).
bool clearReplayCache();

// Serialises every file access of load, save (with pruning), delete and clear
// within the process.
std::mutex& replayCacheMutex();
} // namespace tavo::melody
