/*
 * Checks how resolveDawBrowserLibraryLocation picks a library folder for each host. Every case
 * builds folders, plain files and symbolic links inside a fresh temporary folder, then resolves
 * with that folder's Music and Documents as the two bases. It compares the chosen root, the
 * fallback flag, the display name and the export target below the root. The remaining tests cover
 * bases with no path and the overload that uses the user's own music folder.
 */
#include "melody/midi/DawLibraryLocation.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavo::melody::test
{
namespace
{
// A symbolic link created at link and pointing at target, both paths below the temporary folder.
struct Link
{
    const char* link;
    const char* target;
};

struct LibraryCase
{
    const char* name;
    DawBrowserHost host;
    std::vector<const char*> folders;   // below the temporary folder; "Music" and "Documents" are the bases
    std::vector<const char*> files;
    std::vector<Link> links;
    const char* expectedRoot;           // below the temporary folder
    bool expectedFallback;
    const char* expectedName;
};

// For each host, candidate folders are tried in a fixed order and the first existing directory
// wins; plain files and links to files or to missing targets are skipped, while a link to a
// directory is accepted under its own path. When nothing fits, the Music base becomes the root and
// usingFallback is set, even if Music itself was never created; unknown hosts, including the casts
// to 9 and -1, take that fallback with the generic name.
const std::vector<LibraryCase> libraryCases {
    { "Ableton: the inner user library wins", DawBrowserHost::ableton,
      { "Music/Ableton/User Library/User Library", "Documents" }, {}, {},
      "Music/Ableton/User Library/User Library", false, "Ableton Live" },
    { "Ableton: the outer user library alone", DawBrowserHost::ableton,
      { "Music/Ableton/User Library" }, {}, {},
      "Music/Ableton/User Library", false, "Ableton Live" },
    { "Logic: the bundle folder first", DawBrowserHost::logic,
      { "Music/Logic Pro Library.bundle", "Music/Audio Music Apps", "Music/Logic" }, {}, {},
      "Music/Logic Pro Library.bundle", false, "Logic Pro" },
    { "Logic: a plain file is passed over", DawBrowserHost::logic,
      { "Music/Logic" }, { "Music/Logic Pro Library.bundle", "Music/Audio Music Apps" }, {},
      "Music/Logic", false, "Logic Pro" },
    { "Cubase: documents before music", DawBrowserHost::cubase,
      { "Documents/Steinberg/Content", "Music/Steinberg/Cubase" }, {}, {},
      "Documents/Steinberg/Content", false, "Cubase" },
    { "Cubase: the music folder last", DawBrowserHost::cubase,
      { "Music/Steinberg/Cubase", "Documents/Steinberg" }, {}, {},
      "Music/Steinberg/Cubase", false, "Cubase" },
    { "FL Studio: a linked folder counts and keeps its own path", DawBrowserHost::flStudio,
      { "Music", "Documents/Image-Line", "Elsewhere/FL" }, {}, { { "Documents/Image-Line/FL Studio", "Elsewhere/FL" } },
      "Documents/Image-Line/FL Studio", false, "FL Studio" },
    { "FL Studio: a dangling link is passed over", DawBrowserHost::flStudio,
      { "Music/Image-Line/FL Studio", "Documents/Image-Line" }, {}, { { "Documents/Image-Line/FL Studio", "Gone" } },
      "Music/Image-Line/FL Studio", false, "FL Studio" },
    { "FL Studio: a link to a file is passed over", DawBrowserHost::flStudio,
      { "Music", "Documents/Image-Line" }, { "notes.txt" }, { { "Documents/Image-Line/FL Studio", "notes.txt" } },
      "Music", true, "FL Studio" },
    { "Studio One: none of its folders", DawBrowserHost::studioOne,
      { "Music/Ableton/User Library", "Documents/Steinberg/Cubase" }, {}, {},
      "Music", true, "Studio One" },
    { "Studio One: found in documents without a music folder", DawBrowserHost::studioOne,
      { "Documents/Studio One" }, {}, {},
      "Documents/Studio One", false, "Studio One" },
    { "no music folder at all", DawBrowserHost::ableton,
      { "Documents" }, {}, {},
      "Music", true, "Ableton Live" },
    { "unknown host ignores every library", DawBrowserHost::unknown,
      { "Music/Ableton/User Library", "Music/Logic", "Documents/Studio One" }, {}, {},
      "Music", true, "Unknown DAW" },
    { "a value outside the known hosts", static_cast<DawBrowserHost> (9),
      { "Music/Ableton/User Library", "Documents/Studio One" }, {}, {},
      "Music", true, "Unknown DAW" },
    { "a negative value", static_cast<DawBrowserHost> (-1),
      { "Music/Logic" }, {}, {},
      "Music", true, "Unknown DAW" },
};

// Folders are made before files and links so that link targets exist; the dangling-link case
// points at a target that is never created.
void buildLayout (const TemporaryFolder& root, const LibraryCase& c)
{
    for (const auto* folder : c.folders)
        ASSERT_TRUE (root.child (folder).createDirectory().wasOk()) << folder;
    for (const auto* file : c.files)
        ASSERT_TRUE (root.child (file).replaceWithText ("not a folder")) << file;
    for (const auto& link : c.links)
        std::filesystem::create_symlink (root.child (link.target).getFullPathName().toStdString(),
                                         root.child (link.link).getFullPathName().toStdString());
}

TEST (DawLibraryLocation, EachHostAgainstFolderLayouts)
{
    for (const auto& c : libraryCases)
    {
        SCOPED_TRACE (c.name);
        // A fresh temporary folder per case keeps one layout from leaking into the next.
        const TemporaryFolder root;
        buildLayout (root, c);

        const auto location = resolveDawBrowserLibraryLocation (c.host, root.child ("Music"), root.child ("Documents"));

        EXPECT_EQ (location.host, c.host);
        EXPECT_EQ (location.hostDisplayName, c.expectedName);
        EXPECT_EQ (location.libraryRoot, root.child (c.expectedRoot));
        EXPECT_EQ (location.usingFallback, c.expectedFallback);
        // In every case the target is the chosen root plus a fixed two-level subfolder, whether or
        // not the fallback was used.
        EXPECT_EQ (location.targetDirectory, root.child (c.expectedRoot).getChildFile ("Tavo Records/Tavo Melody"));
        EXPECT_FALSE (location.targetDirectory.exists()) << "the target is created by the export, not here";
    }
}

TEST (DawLibraryLocation, BaseFoldersWithoutAPathGiveNoCandidatesAndNoTarget)
{
    // Without a path for a base folder its candidates are skipped, not
    // looked up below the file-system root.
    const TemporaryFolder root;
    ASSERT_TRUE (root.child ("Music/Steinberg/Cubase").createDirectory().wasOk());

    // An empty Documents path leaves only the Music candidates, and the Music-side folder is still
    // found.
    const auto noDocuments = resolveDawBrowserLibraryLocation (DawBrowserHost::cubase, root.child ("Music"), juce::File());
    EXPECT_EQ (noDocuments.libraryRoot, root.child ("Music/Steinberg/Cubase"));
    EXPECT_FALSE (noDocuments.usingFallback);

    // With neither base, the root and target are empty paths, yet the host's display name is still
    // filled in.
    const auto nothing = resolveDawBrowserLibraryLocation (DawBrowserHost::studioOne, juce::File(), juce::File());
    EXPECT_TRUE (nothing.libraryRoot.getFullPathName().isEmpty());
    EXPECT_TRUE (nothing.targetDirectory.getFullPathName().isEmpty());
    EXPECT_TRUE (nothing.usingFallback);
    EXPECT_EQ (nothing.hostDisplayName, "Studio One");
}

TEST (DawLibraryLocation, UsesTheUsersOwnFoldersByDefault)
{
    // The default overload resolves against the user's music directory, which an unknown host
    // falls back to.
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    const auto location = resolveDawBrowserLibraryLocation (DawBrowserHost::unknown);
    EXPECT_EQ (location.libraryRoot, music);
    EXPECT_TRUE (location.usingFallback);
    EXPECT_EQ (location.targetDirectory, music.getChildFile ("Tavo Records").getChildFile ("Tavo Melody"));
}
} // namespace
} // namespace tavo::melody::test
