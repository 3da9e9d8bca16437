#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

// File primitives on POSIX descriptors, for the per-user files several
// processes share (log, consent, replay cache, locks) and for the files the
// user reads and writes (MIDI, configuration, onboarding page). JUCE 7 opens
// files without O_NOFOLLOW or O_NONBLOCK, appends without O_APPEND and its
// File::moveFileTo deletes an existing target first, so these work below it.
namespace tavo::melody
{
// Per-user files and folders: readable by their owner alone. Created with
// these modes, which the umask can only take bits away from.
inline constexpr mode_t ownerOnlyFileMode = 0600;
inline constexpr mode_t ownerOnlyFolderMode = 0700;

// An owned file descriptor, closed on destruction.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor (int fd) noexcept : value (fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor (FileDescriptor&& other) noexcept : value (std::exchange (other.value, -1)) {}
    FileDescriptor& operator= (FileDescriptor&& other) noexcept;
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const noexcept { return value; }
    int release() noexcept { return std::exchange (value, -1); }
    bool isOpen() const noexcept { return value >= 0; }

    // Closes it now; false when closing reported an error (a file system that
    // writes late may report a lost write only here). True when nothing was open.
    bool close() noexcept;

private:
    int value = -1;
};

bool isOwnedByEffectiveUser (const struct stat& info) noexcept;

// Adds O_NONBLOCK to the descriptor's status flags.
bool setNonBlocking (int fd) noexcept;

// ---------------------------------------------------------------------------
// Folders

// Creates the folder's missing parents (as ordinary folders: 0777 less the
// umask) and then the folder itself, owner-only. True when this call made the
// folder; false when it existed already or could not be made.
bool createPrivateFolder (const juce::File& folder);

// Creates the folder and each missing folder above it owner-only (0700),
// whatever the umask; folders that exist are left as they are. True when the
// folder exists afterwards (also when another process made it meanwhile).
bool createOwnerOnlyFolder (const juce::File& folder);

enum class PrivateFolderProblem
{
    none,
    cannotOpen,        // missing, or no access
    linkOrNotFolder,   // a symbolic link, or something that is not a folder
    notOwned,          // not a folder of the effective user
    modeNotSet         // FolderMode::requireOwnerOnly: the mode could not be set
};

enum class FolderMode
{
    keep,
    setOwnerOnly,       // set to 0700 when it is not; a failure is ignored
    requireOwnerOnly    // set to 0700 when it is not; a failure is a problem
};

struct PrivateFolder
{
    FileDescriptor descriptor;   // open only without a problem
    PrivateFolderProblem problem = PrivateFolderProblem::none;
    int error = 0;               // errno of the call that failed, if one did

    bool isOpen() const noexcept { return descriptor.isOpen(); }
};

// Opens a folder that only its user may use: without following a link at its
// last component, and only when it is a folder owned by the effective user.
// Its mode is changed through the descriptor, as `mode` says.
PrivateFolder openPrivateFolder (const juce::File& folder, FolderMode mode);

// The names in the folder open at `folderFd`, without "." and "..", read
// through a descriptor of its own (the folder's stays usable). Empty when the
// folder cannot be listed.
std::vector<std::string> folderEntryNames (int folderFd);

// ---------------------------------------------------------------------------
// Reading

enum class FileReadOutcome
{
    read,
    notRegularFile,   // a folder, FIFO, device or socket; or its status cannot be read
    tooLarge,         // over the limit when opened, or grown past it while read
    failed            // not opened, or a read failed
};

struct FileReadResult
{
    FileReadOutcome outcome = FileReadOutcome::failed;
    std::string bytes;   // the whole content when read

    bool wasRead() const noexcept { return outcome == FileReadOutcome::read; }
};

// Opens the file for reading, following links, without blocking: a FIFO or a
// device put where a file is expected must not hold the caller in open().
// Closed when it cannot be opened, with errno telling why.
FileDescriptor openForReading (const juce::File& file);

// The whole content of an open regular file of at most `limit` bytes. The
// size is checked before reading; a file that grows meanwhile is read at most
// one byte past the limit, and is then too large.
FileReadResult readRegularFile (int fd, std::size_t limit);

// The same for a file opened with openForReading.
FileReadResult readRegularFile (const juce::File& file, std::size_t limit);

// ---------------------------------------------------------------------------
// Writing

// Writes every byte, going on after interruptions and short writes.
bool writeAll (int fd, std::string_view bytes);

struct TemporaryFileRules
{
    mode_t mode = ownerOnlyFileMode;   // the umask applies, unless `exactMode`
    bool exactMode = false;            // set to `mode` through the descriptor once written
    bool removeLeftover = false;       // a file of the temporary's name is removed first
};

// Writes the bytes to a fresh temporary file `temporaryName` in the folder
// open at `folderFd` (AT_FDCWD for names that are paths), created exclusively,
// without following a link and without blocking, then renames it onto
// `targetName` there: the target is either replaced whole or left as it was,
// and a folder of that name is never replaced. False on any failure; the
// temporary file is then removed. A leftover of the temporary's name makes
// the write fail unless the rules remove it.
bool replaceThroughTemporary (int folderFd, const std::string& temporaryName, const std::string& targetName,
                              std::string_view bytes, const TemporaryFileRules& rules);

// The same beside `target`, through a temporary file of a name no other
// writer uses: "<target's name>.<process id>-<count>-<clock ticks>.tmp" (the
// target's name cut to 200 bytes). Created with `mode`, less the umask.
bool replaceFileContent (const juce::File& target, std::string_view bytes, mode_t mode = ownerOnlyFileMode);
} // namespace tavo::melody
