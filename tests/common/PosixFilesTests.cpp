/*
 * Checks the POSIX file helpers: reading a regular file up to a limit, replacing a file's content
 * through a temporary file beside it, and making or opening owner-only folders. Each test works
 * inside a test::TemporaryFolder and checks results through lstat permission bits and file
 * contents. ScopedUmask sets the process umask for one scope and restores it, so mode checks do
 * not depend on the caller's umask. The ReplaceFolder fixture lists the folder after each write,
 * so a temporary file left behind shows up as an extra name.
 */
#include "melody/common/PosixFiles.h"
#include "melody/common/Utf8.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;

// Another user's id for folders the tests hand over (skipped for a user who
// cannot chown).
constexpr uid_t otherUser = 65534;

// lstat reports a link's own mode rather than its target's; only the permission bits 07777 are
// kept, and -1 means the path does not exist.
int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

// "<missing>" keeps an unreadable file distinct from an empty one.
std::string contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    return file.loadFileAsData (block) ? block.toString().toStdString() : std::string ("<missing>");
}

void writeText (const juce::File& file, const std::string& text)
{
    // JUCE deletes the file for empty data.
    ASSERT_TRUE (text.empty() ? file.create().wasOk() : file.replaceWithData (text.data(), text.size()));
}

// The umask for the scope of one test.
struct ScopedUmask
{
    // umask returns the old mask, which the destructor puts back; the mask is process-wide, so it
    // holds for every thread while the scope lasts.
    explicit ScopedUmask (mode_t mask) : previous (::umask (mask)) {}
    ~ScopedUmask() { ::umask (previous); }
    mode_t previous;
};

// ---------------------------------------------------------------------------
// Reading

TEST (PosixFilesRead, OnlyRegularFilesWithinTheLimitAreRead)
{
    const test::TemporaryFolder folder;
    writeText (folder.child ("four"), "abcd");
    writeText (folder.child ("empty"), "");
    // A FIFO opened for reading with no writer can block, hence the timed wait below.
    ASSERT_EQ (::mkfifo (folder.child ("fifo").getFullPathName().toRawUTF8(), 0600), 0);
    // The link resolves to a device, so following it must still end in notRegularFile.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (folder.child ("device"), true));
    ASSERT_TRUE (folder.child ("four").createSymbolicLink (folder.child ("link"), true));
    ASSERT_TRUE (folder.child ("sub").createDirectory().wasOk());

    const struct
    {
        const char* name;
        std::size_t limit;
        FileReadOutcome outcome;
        const char* bytes;
    } cases[] = {
        { "four", 4, FileReadOutcome::read, "abcd" },
        { "four", 3, FileReadOutcome::tooLarge, "" },
        { "empty", 4, FileReadOutcome::read, "" },
        { "link", 4, FileReadOutcome::read, "abcd" },   // a link is followed
        { "fifo", 4, FileReadOutcome::notRegularFile, "" },
        { "device", 4, FileReadOutcome::notRegularFile, "" },
        { "sub", 4, FileReadOutcome::notRegularFile, "" },
        { "missing", 4, FileReadOutcome::failed, "" },
    };

    for (const auto& c : cases)
    {
        // A FIFO without a writer must not hold the reader: bounded here.
        auto reading = std::async (std::launch::async, [&] { return readRegularFile (folder.child (c.name), c.limit); });
        // Ten seconds bound each read; a hang fails the case instead of stopping the run.
        ASSERT_EQ (reading.wait_for (10s), std::future_status::ready) << c.name;
        const auto result = reading.get();
        EXPECT_EQ (result.outcome, c.outcome) << c.name << " limit " << c.limit;
        EXPECT_EQ (result.bytes, c.bytes) << c.name;
    }
}

// /proc files report size 0 yet have content, as a file does that grows after
// its size was taken: read whole within the limit, and refused once past it
// (without reading more than one byte beyond it).
TEST (PosixFilesRead, ContentBeyondTheSizeSeenIsReadOnlyUpToTheLimit)
{
    const juce::File maps ("/proc/self/maps");
    struct stat info {};
    ASSERT_EQ (::stat ("/proc/self/maps", &info), 0);
    // The reported size of 0 is asserted, so the test really checks content beyond the size seen.
    ASSERT_EQ (info.st_size, 0);

    // The 16 MiB limit (1 << 24) is far above what the file holds, so it is read whole.
    const auto whole = readRegularFile (maps, 1 << 24);
    ASSERT_TRUE (whole.wasRead());
    EXPECT_GT (whole.bytes.size(), 100u);
    EXPECT_NE (whole.bytes.find ("[stack]"), std::string::npos);

    const auto limited = readRegularFile (maps, 100);
    // Past the limit the outcome is tooLarge and no partial bytes are returned.
    EXPECT_EQ (limited.outcome, FileReadOutcome::tooLarge);
    EXPECT_TRUE (limited.bytes.empty());
}

// ---------------------------------------------------------------------------
// Writing through a temporary file

struct ReplaceFolder : ::testing::Test
{
    test::TemporaryFolder temporary;
    juce::File target = temporary.child ("target.json");

    juce::StringArray namesInFolder() const
    {
        juce::StringArray names;
        // Only direct children are listed, which is where a temporary file would be left.
        for (const auto& file : temporary.path().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (file.getFileName());
        // Sorted case-sensitively so the comparison does not depend on listing order.
        names.sort (false);
        return names;
    }
};

TEST_F (ReplaceFolder, ReplacedFileHasTheGivenModeLessTheUmask)
{
    // The expected mode is mode & ~umask: 0644 under 077 gives 0600, and under 022 it stays 0644.
    const struct
    {
        mode_t umask;
        mode_t mode;
        int expected;
    } cases[] = {
        { 022, ownerOnlyFileMode, 0600 },
        { 022, 0644, 0644 },
        { 077, 0644, 0600 },
        { 0, 0644, 0644 },
    };

    for (const auto& c : cases)
    {
        writeText (target, "old content");
        // The old file gets an execute bit, so a result without it shows the new mode did not come
        // from the old file.
        ASSERT_TRUE (target.setExecutePermission (true));
        {
            const ScopedUmask mask (c.umask);
            ASSERT_TRUE (replaceFileContent (target, "new", c.mode));
        }
        EXPECT_EQ (contentOf (target), "new");
        EXPECT_EQ (modeOf (target), c.expected) << std::oct << c.umask << " " << c.mode;
    }
    // Four replacements leave only the target: no temporary file remains.
    EXPECT_EQ (namesInFolder(), juce::StringArray { "target.json" });
}

// Under umask 0277, true in the second field gives exactly 0600, while false lets the umask apply:
// 0600 & ~0277 = 0400.
TEST_F (ReplaceFolder, ExactModeHoldsWhateverTheUmask)
{
    const ScopedUmask mask (0277);
    // O_DIRECTORY makes the open fail unless the path is a folder; the helpers take the folder's
    // descriptor and names within it.
    const auto folder = FileDescriptor (::open (temporary.path().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE (folder.isOpen());

    ASSERT_TRUE (replaceThroughTemporary (folder.get(), "entry.tmp", "entry", "bytes", { ownerOnlyFileMode, true, false }));
    EXPECT_EQ (modeOf (temporary.child ("entry")), 0600);

    ASSERT_TRUE (replaceThroughTemporary (folder.get(), "other.tmp", "other", "bytes", { ownerOnlyFileMode, false, false }));
    EXPECT_EQ (modeOf (temporary.child ("other")), 0400);
}

TEST_F (ReplaceFolder, FailureLeavesTheTargetAndNoTemporaryFile)
{
    // A folder in the target's place is never replaced.
    ASSERT_TRUE (target.createDirectory().wasOk());
    ASSERT_TRUE (target.getChildFile ("kept").replaceWithText ("x"));
    EXPECT_FALSE (replaceFileContent (target, "new"));
    // The folder and its contents survive the failed replace.
    EXPECT_TRUE (target.getChildFile ("kept").existsAsFile());
    EXPECT_EQ (namesInFolder(), juce::StringArray { "target.json" });

    // A missing folder is not made.
    const auto missingFolder = temporary.child ("missing/target.json");
    // The write fails rather than creating "missing", and the listing shows nothing new.
    EXPECT_FALSE (replaceFileContent (missingFolder, "new"));
    EXPECT_EQ (namesInFolder(), juce::StringArray { "target.json" });
}

// A leftover of the temporary's name (or a link put there) makes the write
// fail and stays as it was, unless the rules remove it; a link's target is
// never written.
TEST_F (ReplaceFolder, LeftoverTemporaryIsKeptOrRemovedAsTheRulesSay)
{
    // A link named like the temporary file points at a real file outside, to show that a write
    // never lands there.
    const auto folder = FileDescriptor (::open (temporary.path().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
    const auto outside = temporary.child ("outside");
    writeText (outside, "outside");
    ASSERT_TRUE (outside.createSymbolicLink (temporary.child ("entry.tmp"), true));

    // With the third field false the leftover link is kept and the write fails, so the target is
    // never made.
    EXPECT_FALSE (replaceThroughTemporary (folder.get(), "entry.tmp", "entry", "new", { ownerOnlyFileMode, false, false }));
    EXPECT_TRUE (temporary.child ("entry.tmp").isSymbolicLink());
    EXPECT_FALSE (temporary.child ("entry").exists());

    // With the third field true the leftover is removed first and the write succeeds, while the
    // file the link pointed at keeps its bytes.
    EXPECT_TRUE (replaceThroughTemporary (folder.get(), "entry.tmp", "entry", "new", { ownerOnlyFileMode, false, true }));
    EXPECT_EQ (contentOf (temporary.child ("entry")), "new");
    EXPECT_EQ (contentOf (outside), "outside");
    EXPECT_EQ (namesInFolder(), (juce::StringArray { "entry", "outside" }));
}

// A target name near the 255-byte limit still gets a temporary file beside it
// (its name cut, never inside a character).
TEST_F (ReplaceFolder, LongTargetNamesAreWrittenToo)
{
    // 82 three-byte characters give 246 bytes, and ".mid" adds 4 to make 250.
    juce::String name;
    for (int i = 0; i < 82; ++i)
        name += utf8 ("旋");
    name += ".mid";   // 250 bytes
    ASSERT_EQ (name.getNumBytesAsUTF8(), 250u);

    const auto longTarget = temporary.child (name);
    // The temporary name beside a 250-byte target must be shortened to fit, yet afterwards the
    // folder holds only the target.
    EXPECT_TRUE (replaceFileContent (longTarget, "MThd", 0644));
    EXPECT_EQ (contentOf (longTarget), "MThd");
    EXPECT_EQ (namesInFolder(), juce::StringArray { name });
}

// ---------------------------------------------------------------------------
// Private folders

TEST (PosixFilesFolders, PrivateFolderIsMadeOwnerOnlyBelowOrdinaryParents)
{
    const test::TemporaryFolder temporary;
    const auto folder = temporary.child ("a/b/private");
    {
        const ScopedUmask mask (022);
        // The first call creates the folder and its missing parents; the second returns false,
        // since the folder already exists.
        EXPECT_TRUE (createPrivateFolder (folder));
        EXPECT_FALSE (createPrivateFolder (folder));
    }
    // Only the last folder is owner-only; the parents get 0777 less umask 022, i.e. 0755.
    EXPECT_EQ (modeOf (folder), 0700);
    EXPECT_EQ (modeOf (temporary.child ("a/b")), 0755);
    EXPECT_EQ (modeOf (temporary.child ("a")), 0755);
}

TEST (PosixFilesFolders, OnlyAFolderOfThisUserOpensAndItsModeIsSetAsAsked)
{
    const test::TemporaryFolder temporary;
    const auto open = temporary.child ("open");
    ASSERT_TRUE (open.createDirectory().wasOk());
    ASSERT_EQ (::chmod (open.getFullPathName().toRawUTF8(), 0755), 0);
    // A link to a real folder must be refused, not followed.
    ASSERT_TRUE (open.createSymbolicLink (temporary.child ("link"), true));
    writeText (temporary.child ("file"), "x");

    const struct
    {
        const char* name;
        PrivateFolderProblem problem;
    } refusals[] = {
        { "link", PrivateFolderProblem::linkOrNotFolder },
        { "file", PrivateFolderProblem::linkOrNotFolder },
        { "missing", PrivateFolderProblem::cannotOpen },
    };
    for (const auto& c : refusals)
    {
        const auto opened = openPrivateFolder (temporary.child (c.name), FolderMode::setOwnerOnly);
        EXPECT_FALSE (opened.isOpen()) << c.name;
        EXPECT_EQ (opened.problem, c.problem) << c.name;
    }
    // Refusing the link left the folder it points at unchanged.
    EXPECT_EQ (modeOf (open), 0755);   // not reached through the link

    // keep opens the folder without touching its mode, while requireOwnerOnly lowers 0755 to 0700.
    EXPECT_TRUE (openPrivateFolder (open, FolderMode::keep).isOpen());
    EXPECT_EQ (modeOf (open), 0755);
    const auto opened = openPrivateFolder (open, FolderMode::requireOwnerOnly);
    ASSERT_TRUE (opened.isOpen());
    EXPECT_EQ (modeOf (open), 0700);

    // Its names, read again from the start however often it is listed.
    writeText (open.getChildFile ("one"), "1");
    writeText (open.getChildFile ("two"), "2");
    // Listing twice from one descriptor gives the same names both times, so each listing starts
    // from the beginning.
    for (int listing = 0; listing < 2; ++listing)
    {
        auto names = folderEntryNames (opened.descriptor.get());
        std::sort (names.begin(), names.end());
        EXPECT_EQ (names, (std::vector<std::string> { "one", "two" }));
    }

    // Handing the folder to another user needs rights the test may lack; without them the
    // ownership check is skipped.
    if (::chown (open.getFullPathName().toRawUTF8(), otherUser, otherUser) != 0)
        GTEST_SKIP() << "cannot hand a folder to another user";
    // The folder is otherwise acceptable, so notOwned shows the refusal is due only to the owner.
    const auto othersFolder = openPrivateFolder (open, FolderMode::keep);
    EXPECT_FALSE (othersFolder.isOpen());
    EXPECT_EQ (othersFolder.problem, PrivateFolderProblem::notOwned);
}
} // namespace
} // namespace tavo::melody
