/*
 * Implements the structured log's file and time primitives on POSIX calls. localTimeNow captures
 * the clock once, and formatLogTimestamp and rotatedEventsFileName both render from such a
 * capture. The file functions act on paths directly. moveWithoutReplacing tries the kernel's
 * no-replace rename first and falls back to link-then-unlink when the file system does not support
 * it. No state is kept between calls.
 */
#include "melody/telemetry/detail/StructuredLogFiles.h"

#include "melody/common/PosixFiles.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo::melody::detail
{
namespace
{
const char* pathOf (const juce::File& file)
{
    return file.getFullPathName().toRawUTF8();
}

// Pads with zeros to at least `width` digits without cutting wider values: 7 at width 3 gives
// "007", and a five-digit year prints all five digits.
void appendDigits (std::string& text, int value, int width)
{
    char digits[16];
    std::snprintf (digits, sizeof (digits), "%0*d", width, value);
    text += digits;
}

// EEXIST and ENOTEMPTY both mean something already sits at the target; ENOENT means the source is
// gone; any other error is a plain failure.
MoveResult moveResultForError (int error)
{
    if (error == EEXIST || error == ENOTEMPTY)
        return MoveResult::targetExists;

    if (error == ENOENT)
        return MoveResult::sourceMissing;

    return MoveResult::failed;
}

// For file systems without an atomic no-replace rename: link() refuses an
// existing target, then the old name goes. A line appended in between lands
// in the same file under its new name.
MoveResult moveByLinking (const char* source, const char* target)
{
    // link() fails with EEXIST when the target exists, which gives the no-replace rule. The unlink
    // result is not checked.
    if (::link (source, target) != 0)
        return moveResultForError (errno);

    ::unlink (source);
    return MoveResult::moved;
}
} // namespace

LocalTime localTimeNow()
{
    using namespace std::chrono;
    // One clock reading is split into whole seconds and a remainder, so the milliseconds match the
    // seconds: 1234.567 s gives 1234 and 567.
    const auto sinceEpoch = system_clock::now().time_since_epoch();
    const auto wholeSeconds = duration_cast<seconds> (sinceEpoch);

    LocalTime time;
    const auto seconds = (std::time_t) wholeSeconds.count();
    ::localtime_r (&seconds, &time.fields);
    time.millis = (int) duration_cast<milliseconds> (sinceEpoch - wholeSeconds).count();
    return time;
}

std::string formatLogTimestamp (const LocalTime& time)
{
    const auto& t = time.fields;
    std::string text;
    text.reserve (32);
    appendDigits (text, t.tm_year + 1900, 4);
    text += '-';
    appendDigits (text, t.tm_mon + 1, 2);
    text += '-';
    appendDigits (text, t.tm_mday, 2);
    text += 'T';
    appendDigits (text, t.tm_hour, 2);
    text += ':';
    appendDigits (text, t.tm_min, 2);
    text += ':';
    appendDigits (text, t.tm_sec, 2);
    text += '.';
    appendDigits (text, time.millis, 3);

    // tm_gmtoff is seconds east of UTC: -18000 gives -300 minutes and "-05:00"; 19800 gives 330
    // and "+05:30".
    const auto offsetMinutes = (int) (t.tm_gmtoff / 60);

    if (offsetMinutes == 0)
        return text + "Z";

    text += offsetMinutes < 0 ? '-' : '+';
    const auto magnitude = std::abs (offsetMinutes);
    appendDigits (text, magnitude / 60, 2);
    text += ':';
    appendDigits (text, magnitude % 60, 2);
    return text;
}

std::string rotatedEventsFileName (const std::tm& localTime, int number)
{
    char stamp[32];
    // `length` excludes the terminator; strftime returns 0 when the stamp does not fit, and the
    // name then has no stamp.
    const auto length = std::strftime (stamp, sizeof (stamp), "%Y%m%d-%H%M%S", &localTime);
    std::string name ("events-");
    name.append (stamp, length);

    if (number >= 2)
    {
        name += '_';
        name += std::to_string (number);
    }

    name += ".jsonl";
    return name;
}

std::int64_t existingFileSize (const juce::File& file)
{
    struct stat info {};

    // lstat reports a symbolic link itself. A missing file or a path through a non-folder gives
    // -1; any other error, such as a denied permission, gives 0.
    if (::lstat (pathOf (file), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? -1 : 0;

    if (S_ISDIR (info.st_mode))
        return -1;

    return (std::int64_t) info.st_size;
}

bool appendToFile (const juce::File& file, std::string_view bytes)
{
    // Never through a link, never blocking on a FIFO, and only into a regular
    // file: anything else put there makes the line be dropped.
    FileDescriptor descriptor (::open (pathOf (file), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                                       ownerOnlyFileMode));

    if (! descriptor.isOpen())
        return false;

    struct stat info {};
    // fstat checks the file that was actually opened, so the name cannot be swapped between the
    // check and the write.
    if (::fstat (descriptor.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    // Only files owned by the effective user are tightened: any group or other bit set turns the
    // mode into 0600. A failed fchmod does not stop the write.
    if (isOwnedByEffectiveUser (info) && (info.st_mode & 077) != 0)
        ::fchmod (descriptor.get(), ownerOnlyFileMode);

    // Reports success only when the whole write and the close both succeed.
    const auto written = writeAll (descriptor.get(), bytes);
    return descriptor.close() && written;
}

MoveResult moveWithoutReplacing (const juce::File& source, const juce::File& target)
{
    const auto sourcePath = source.getFullPathName();
    const auto targetPath = target.getFullPathName();

   #if defined(__APPLE__)
    if (::renamex_np (sourcePath.toRawUTF8(), targetPath.toRawUTF8(), RENAME_EXCL) == 0)
        return MoveResult::moved;
   #else
    if (::renameat2 (AT_FDCWD, sourcePath.toRawUTF8(), AT_FDCWD, targetPath.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return MoveResult::moved;
   #endif

    const auto error = errno;

    // These errors mean the no-replace flag or call is not supported here, so the move falls back
    // to linking; any other error is mapped directly.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP)
        return moveByLinking (sourcePath.toRawUTF8(), targetPath.toRawUTF8());

    return moveResultForError (error);
}

// unlink never removes a folder; its result is ignored.
void removeFile (const juce::File& file)
{
    ::unlink (pathOf (file));
}
} // namespace tavo::melody::detail
