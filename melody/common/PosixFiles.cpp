/*
 * POSIX helpers for private file storage: owner-only folders, size-limited reading of regular
 * files, and replacing a file's content by renaming a temporary sibling over it. FileDescriptor
 * owns one descriptor and closes it on reassignment or close. openPrivateFolder checks that a
 * folder is a real folder owned by the effective user and returns its descriptor, which then
 * anchors the *at calls of folderEntryNames and replaceThroughTemporary. Reads go openForReading,
 * then readRegularFile with its fstat checks, then readToEnd. Writes go temporaryNameFor,
 * createTemporary, writeAll, then renameat, unlinking the temporary when any step after its
 * creation fails.
 */
#include "melody/common/PosixFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace tavo::melody
{
namespace
{
// Longest part of a target's name that goes into its temporary's name: the
// rest (at most 43 bytes) then fits the 255 bytes a file name may have.
constexpr std::size_t maxTemporaryStemBytes = 200;

const char* pathOf (const juce::File& file)
{
    return file.getFullPathName().toRawUTF8();
}

// At most `maxBytes` of UTF-8 text, never ending inside a character.
std::string cutAtCharacter (std::string text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;

    auto end = maxBytes;
    // end indexes the first byte dropped. Stepping back over continuation bytes (10xxxxxx) makes
    // the cut fall at the start of a character, so that whole character is dropped.
    while (end > 0 && (static_cast<unsigned char> (text[end]) & 0xc0) == 0x80)
        --end;
    text.resize (end);
    return text;
}

std::string temporaryNameFor (const juce::File& target)
{
    static std::atomic<unsigned> counter { 0 };
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();

    // The name is stem.pid-counter-ticks.tmp. The pid sets processes apart, the counter sets calls
    // within one process apart, and the clock ticks vary the name further.
    return cutAtCharacter (target.getFileName().toStdString(), maxTemporaryStemBytes) + "." + std::to_string (::getpid())
         + "-" + std::to_string (counter.fetch_add (1)) + "-" + std::to_string (ticks) + ".tmp";
}

int createTemporary (int folderFd, const std::string& name, const TemporaryFileRules& rules)
{
    const auto open = [&]
    {
        // With O_CREAT, O_EXCL refuses any existing entry, a symbolic link included, so nothing is
        // written through someone else's file. O_NONBLOCK keeps the open from blocking.
        return ::openat (folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, rules.mode);
    };

    auto fd = open();
    // Only when the rules allow it is an existing entry of that name unlinked and the open tried
    // once more. A second failure returns -1 with its errno.
    if (fd < 0 && errno == EEXIST && rules.removeLeftover && ::unlinkat (folderFd, name.c_str(), 0) == 0)
        fd = open();
    return fd;
}

// Reads until the end, or until one byte past the limit. The buffer starts
// one byte past the size seen, so an unchanged file ends in it; a file that
// grew gets more room, never more than one byte past the limit.
FileReadResult readToEnd (int fd, std::size_t sizeSeen, std::size_t limit)
{
    // The outcome starts as read, and the buffer is sizeSeen + 1 zero bytes.
    FileReadResult result { FileReadOutcome::read, std::string (sizeSeen + 1, '\0') };
    auto& bytes = result.bytes;
    std::size_t used = 0;

    for (;;)
    {
        if (used == bytes.size())
        {
            if (used > limit)
                break;
            // Reaching this resize means used <= limit, and the buffer doubles up to limit + 1.
            // For example, with sizeSeen 10 and limit 100, a file grown to 30 bytes goes from 11
            // to 22 to 44 bytes, then hits end of file.
            bytes.resize (std::min (2 * used, limit + 1));
        }

        const auto count = ::read (fd, bytes.data() + used, bytes.size() - used);
        // A read interrupted by a signal is simply retried.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return { FileReadOutcome::failed, {} };
        if (count == 0)
            break;
        used += static_cast<std::size_t> (count);
    }

    // Holding limit + 1 bytes is proof that the file is longer than the limit.
    if (used > limit)
        return { FileReadOutcome::tooLarge, {} };

    bytes.resize (used);
    return result;
}
} // namespace

FileDescriptor& FileDescriptor::operator= (FileDescriptor&& other) noexcept
{
    // Without this check, a self-move would close the descriptor it is about to keep and leave -1.
    if (this != &other)
    {
        close();
        value = std::exchange (other.value, -1);
    }
    return *this;
}

bool FileDescriptor::close() noexcept
{
    if (value < 0)
        return true;
    // The value is set to -1 before ::close, so the descriptor is never closed twice, even when
    // close reports an error.
    return ::close (std::exchange (value, -1)) == 0;
}

bool isOwnedByEffectiveUser (const struct stat& info) noexcept
{
    return info.st_uid == ::geteuid();
}

bool setNonBlocking (int fd) noexcept
{
    const int flags = ::fcntl (fd, F_GETFL);
    return flags >= 0 && ::fcntl (fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool createPrivateFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

    std::error_code ignored;
    std::filesystem::create_directories (std::filesystem::path (folder.getParentDirectory().getFullPathName().toStdString()), ignored);
    // Parents are made with default permissions and their errors ignored. Only the final folder
    // gets the owner-only mode, and this returns false when it already exists.
    return ::mkdir (pathOf (folder), ownerOnlyFolderMode) == 0;
}

bool createOwnerOnlyFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

    std::vector<juce::File> missing;
    // Collects each missing folder, from the target up to the first existing one or to the root,
    // whose parent is itself.
    for (auto f = folder; ! f.isDirectory() && f.getParentDirectory() != f; f = f.getParentDirectory())
        missing.push_back (f);

    // From the outermost missing folder inwards; one made by another process
    // meanwhile (EEXIST) is fine.
    for (auto f = missing.rbegin(); f != missing.rend(); ++f)
        if (::mkdir (pathOf (*f), ownerOnlyFolderMode) != 0 && errno != EEXIST)
            return false;

    // Checks the outcome, including a case where every mkdir reported EEXIST.
    return folder.isDirectory();
}

PrivateFolder openPrivateFolder (const juce::File& folder, FolderMode mode)
{
    PrivateFolder result;
    result.descriptor = FileDescriptor (::open (pathOf (folder), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    if (! result.isOpen())
    {
        result.error = errno;
        // O_NOFOLLOW makes a symbolic link as the last component fail with ELOOP, and O_DIRECTORY
        // makes a non-folder fail with ENOTDIR.
        result.problem = result.error == ELOOP || result.error == ENOTDIR ? PrivateFolderProblem::linkOrNotFolder
                                                                          : PrivateFolderProblem::cannotOpen;
        return result;
    }

    struct stat info {};
    // The checks are made on the open descriptor, so they apply to the very folder the caller will
    // use.
    if (::fstat (result.descriptor.get(), &info) != 0 || ! S_ISDIR (info.st_mode) || ! isOwnedByEffectiveUser (info))
    {
        result.error = errno;
        result.problem = PrivateFolderProblem::notOwned;
        result.descriptor.close();
        return result;
    }

    // The 07777 mask keeps the permission, setuid, setgid and sticky bits, so any extra bit counts
    // as a mismatch.
    if (mode == FolderMode::keep || (info.st_mode & 07777) == ownerOnlyFolderMode)
        return result;

    // A failed fchmod closes the folder only under requireOwnerOnly. In any other non-keep mode,
    // the folder is returned open with its old mode.
    if (::fchmod (result.descriptor.get(), ownerOnlyFolderMode) != 0 && mode == FolderMode::requireOwnerOnly)
    {
        result.error = errno;
        result.problem = PrivateFolderProblem::modeNotSet;
        result.descriptor.close();
    }
    return result;
}

std::vector<std::string> folderEntryNames (int folderFd)
{
    std::vector<std::string> names;
    // fdopendir and closedir take the duplicate, which leaves folderFd open for the caller.
    FileDescriptor listingFd (::dup (folderFd));
    auto* listing = listingFd.isOpen() ? ::fdopendir (listingFd.get()) : nullptr;
    if (listing == nullptr)
        return names;

    listingFd.release();   // the listing owns it now
    // The duplicate shares its position with the folder's descriptor.
    ::rewinddir (listing);
    // Names come in readdir's order, with "." and ".." left out.
    while (const auto* item = ::readdir (listing))
    {
        const std::string_view name (item->d_name);
        if (name != "." && name != "..")
            names.emplace_back (name);
    }
    ::closedir (listing);
    return names;
}

FileDescriptor openForReading (const juce::File& file)
{
    return FileDescriptor (::open (pathOf (file), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

FileReadResult readRegularFile (int fd, std::size_t limit)
{
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return { FileReadOutcome::notRegularFile, {} };
    // A file larger than the limit is refused before any byte is read, as is a negative size.
    if (info.st_size < 0 || static_cast<std::uint64_t> (info.st_size) > limit)
        return { FileReadOutcome::tooLarge, {} };

    return readToEnd (fd, static_cast<std::size_t> (info.st_size), limit);
}

FileReadResult readRegularFile (const juce::File& file, std::size_t limit)
{
    const auto input = openForReading (file);
    return input.isOpen() ? readRegularFile (input.get(), limit) : FileReadResult {};
}

bool writeAll (int fd, std::string_view bytes)
{
    while (! bytes.empty())
    {
        const auto written = ::write (fd, bytes.data(), bytes.size());

        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure, so the loop cannot spin without progress.
        if (written <= 0)
            return false;

        bytes.remove_prefix (static_cast<std::size_t> (written));
    }
    return true;
}

bool replaceThroughTemporary (int folderFd, const std::string& temporaryName, const std::string& targetName,
                              std::string_view bytes, const TemporaryFileRules& rules)
{
    FileDescriptor temporary (createTemporary (folderFd, temporaryName, rules));
    if (! temporary.isOpen())
        return false;

    const auto written = writeAll (temporary.get(), bytes);
    // fchmod sets the exact mode, whatever the umask; its result is not checked.
    if (rules.exactMode)
        ::fchmod (temporary.get(), rules.mode);
    // The close result is checked as well, since a write error can first surface at close.
    const auto closed = temporary.close();

    // rename() replaces a file atomically and refuses to replace a folder.
    if (written && closed && ::renameat (folderFd, temporaryName.c_str(), folderFd, targetName.c_str()) == 0)
        return true;

    ::unlinkat (folderFd, temporaryName.c_str(), 0);
    return false;
}

bool replaceFileContent (const juce::File& target, std::string_view bytes, mode_t mode)
{
    const auto name = temporaryNameFor (target);
    const auto temporary = target.getSiblingFile (juce::String::fromUTF8 (name.data(), static_cast<int> (name.size())));
    // AT_FDCWD with full paths makes the *at calls act like their plain forms. The two false rules
    // leave the mode to the umask and leave an existing temporary in place.
    return replaceThroughTemporary (AT_FDCWD, temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString(),
                                    bytes, { mode, false, false });
}
} // namespace tavo::melody
