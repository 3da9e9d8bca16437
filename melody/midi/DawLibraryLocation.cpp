/*
 * Works out where a host's user library lies and where files for this product should go inside it.
 * candidateRoots gives each host an ordered list of folders below either the Music or the
 * Documents folder. resolveDawBrowserLibraryLocation takes the first of these that exists as a
 * directory, or else falls back to the Music folder and sets usingFallback. The target directory
 * is then placed two levels below whichever root was chosen. The code only asks whether folders
 * exist and never creates one. The one-argument overload supplies the user's own Music and
 * Documents folders.
 */
#include "melody/midi/DawLibraryLocation.h"

#include <vector>

namespace tavo::melody
{
namespace
{
enum class BaseFolder
{
    music,
    documents,
};

struct CandidateRoot
{
    BaseFolder base;
    const char* relativePath;
};

// Order is preference: earlier entries win when several exist. The unknown host gets no
// candidates.
std::vector<CandidateRoot> candidateRoots (DawBrowserHost host)
{
    switch (host)
    {
        case DawBrowserHost::ableton:
            return { { BaseFolder::music, "Ableton/User Library/User Library" },
                     { BaseFolder::music, "Ableton/User Library" } };
        case DawBrowserHost::logic:
            return { { BaseFolder::music, "Logic Pro Library.bundle" },
                     { BaseFolder::music, "Audio Music Apps" },
                     { BaseFolder::music, "Logic" } };
        case DawBrowserHost::cubase:
            return { { BaseFolder::documents, "Steinberg/Cubase" },
                     { BaseFolder::documents, "Steinberg/Content" },
                     { BaseFolder::music, "Steinberg/Cubase" } };
        case DawBrowserHost::flStudio:
            return { { BaseFolder::documents, "Image-Line/FL Studio" },
                     { BaseFolder::music, "Image-Line/FL Studio" } };
        case DawBrowserHost::studioOne:
            return { { BaseFolder::documents, "Studio One" },
                     { BaseFolder::music, "Studio One" } };
        case DawBrowserHost::unknown:
            break;
    }
    // Reached for unknown and for any value matching no case, such as an out-of-range number cast
    // to the enum.
    return {};
}

// A folder below a base; none when the base itself has no path (a child of
// an empty juce::File would otherwise land below the file-system root).
juce::File childOf (const juce::File& base, const char* relativePath)
{
    if (base.getFullPathName().isEmpty())
        return {};
    // relativePath may contain slashes; getChildFile walks each component below the base.
    return base.getChildFile (relativePath);
}
} // namespace

juce::String dawBrowserHostDisplayName (DawBrowserHost host)
{
    switch (host)
    {
        case DawBrowserHost::ableton:   return "Ableton Live";
        case DawBrowserHost::logic:     return "Logic Pro";
        case DawBrowserHost::cubase:    return "Cubase";
        case DawBrowserHost::flStudio:  return "FL Studio";
        case DawBrowserHost::studioOne: return "Studio One";
        case DawBrowserHost::unknown:   break;
    }
    return "Unknown DAW";
}

DawBrowserLibraryLocation resolveDawBrowserLibraryLocation (DawBrowserHost host,
                                                            const juce::File& musicFolder,
                                                            const juce::File& documentsFolder)
{
    DawBrowserLibraryLocation location;
    location.host = host;
    location.hostDisplayName = dawBrowserHostDisplayName (host);
    // Starts in fallback state so that a host with no candidates, or none existing, ends at the
    // Music folder.
    location.libraryRoot = musicFolder;
    location.usingFallback = true;

    for (const auto& candidate : candidateRoots (host))
    {
        const auto root = childOf (candidate.base == BaseFolder::music ? musicFolder : documentsFolder,
                                   candidate.relativePath);
        // isDirectory is false both for missing paths and for plain files, so either kind of entry
        // is skipped.
        if (root.getFullPathName().isNotEmpty() && root.isDirectory())
        {
            location.libraryRoot = root;
            location.usingFallback = false;
            break;
        }
    }

    // When the Music folder is itself empty and nothing was found, targetDirectory keeps its
    // default and stays empty.
    if (location.libraryRoot.getFullPathName().isNotEmpty())
        location.targetDirectory = location.libraryRoot.getChildFile ("Tavo Records").getChildFile ("Tavo Melody");
    return location;
}

DawBrowserLibraryLocation resolveDawBrowserLibraryLocation (DawBrowserHost host)
{
    // Uses JUCE's per-user Music and Documents locations as the two bases.
    return resolveDawBrowserLibraryLocation (host,
                                             juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                             juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
}
} // namespace tavo::melody
