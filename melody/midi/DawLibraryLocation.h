#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tavo::melody
{
// Hosts with a known user library folder. Any value outside 1..5 behaves
// like `unknown`.
enum class DawBrowserHost : std::int32_t
{
    unknown = 0,
    ableton = 1,
    logic = 2,
    cubase = 3,
    flStudio = 4,
    studioOne = 5,
};

juce::String dawBrowserHostDisplayName (DawBrowserHost host);

struct DawBrowserLibraryLocation
{
    DawBrowserHost host = DawBrowserHost::unknown;
    juce::String hostDisplayName;
    juce::File libraryRoot;
    juce::File targetDirectory;   // libraryRoot/"Tavo Records"/"Tavo Melody"; not created here
    bool usingFallback = false;   // none of the host's folders exists: libraryRoot is the Music folder
};

// The host's first existing library folder below the given Music and
// Documents folders, else the Music folder itself. Only asks whether folders
// exist; creates nothing.
DawBrowserLibraryLocation resolveDawBrowserLibraryLocation (DawBrowserHost host,
                                                            const juce::File& musicFolder,
                                                            const juce::File& documentsFolder);

// The same below the user's own Music and Documents folders.
DawBrowserLibraryLocation resolveDawBrowserLibraryLocation (DawBrowserHost host);
} // namespace tavo::melody
