#pragma once

#include <juce_core/juce_core.h>

// The per-user folders the system keeps its own files in (log, replay cache,
// locks, configuration and consent).
namespace tavo::melody
{
// The user's home folder: HOME when it is an absolute path other than "/",
// otherwise the home folder of the effective user's passwd entry under the
// same rule. The empty file when neither qualifies: callers then keep no
// per-user files at all rather than writing below the file system's root or
// the current folder.
juce::File userHomeFolder();

// The same rule for a given HOME value (null when unset) and passwd home
// folder (null when there is no entry).
juce::File userHomeFolderFor (const char* homeVariable, const char* passwdHome);

// "Library/Caches/Tavo Melody" below the home folder; empty without one.
juce::File userCacheFolder();

// The same below a given home folder; empty for the empty file.
juce::File userCacheFolderBelow (const juce::File& homeFolder);

// "Library/Application Support/Tavo Melody" below the home folder; empty
// without one.
juce::File userApplicationSupportFolder();
} // namespace tavo::melody
