#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// File and time primitives of the structured log. Several processes (every
// host that loads the plug-in) share one log folder, so these work on POSIX
// descriptors directly: JUCE 7 appends without O_APPEND and its
// File::moveFileTo deletes an existing target. The folder and the running
// marker are written with createOwnerOnlyFolder and replaceFileContent
// (melody/common/PosixFiles.h).
namespace tavo::melody::detail
{
struct LocalTime
{
    std::tm fields {}; // local calendar time, with tm_gmtoff set
    int millis = 0;    // 0 .. 999
};

LocalTime localTimeNow();

// "YYYY-MM-DDTHH:MM:SS.mmm" then "Z" for a zero offset, else "+HH:MM" or
// "-HH:MM". Integer formatting only, so the host's locale cannot change it.
std::string formatLogTimestamp (const LocalTime& time);

// "events-YYYYMMDD-HHMMSS.jsonl" for `number` 1 and below; from 2 on the
// number follows an underscore: "events-YYYYMMDD-HHMMSS_2.jsonl".
std::string rotatedEventsFileName (const std::tm& localTime, int number);

// Size in bytes of a file that exists and is not a folder (a symbolic link
// is not followed); -1 when it is missing or a folder; 0 when its size cannot
// be read.
std::int64_t existingFileSize (const juce::File& file);

// Appends the bytes with a single write on a descriptor opened with O_APPEND
// (created owner-only, 0600, when missing; a file of ours that others could
// read is made owner-only), so lines of concurrent writers, other processes
// included, never interleave. The name is opened without following a link
// and without blocking, and only a regular file is written. False when the
// file cannot be opened or written.
bool appendToFile (const juce::File& file, std::string_view bytes);

enum class MoveResult
{
    moved,
    targetExists,  // nothing was changed
    sourceMissing, // nothing was changed (another writer moved it first)
    failed
};

// Renames `source` to `target` only when `target` does not exist, atomically
// where the file system allows it.
MoveResult moveWithoutReplacing (const juce::File& source, const juce::File& target);

// Removes a file; never a folder.
void removeFile (const juce::File& file);
} // namespace tavo::melody::detail
