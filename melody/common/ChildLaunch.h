#pragma once

#include "melody/common/PosixFiles.h"

#include <cstddef>

#include <sys/types.h>

namespace tavo::melody
{
// Everything a new child needs, prepared before it exists: between its start
// and its exec it only reads this and makes system calls.
struct ExecImage
{
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int input = -1;
    const char* inputBytes = nullptr;   // not null: a pipe holding these instead of `input`
    std::size_t inputSize = 0;
    int output = -1;
    int errorOutput = -1;
};

// A child launched by launchSharingMemory.
struct LaunchedChild
{
    pid_t pid = -1;
    FileDescriptor pidfd;    // closed when the kernel gave none
    int startError = 0;      // the child failed before its exec (it has ended)
    bool refused = false;    // no child: this way of starting is not to be had here
};

// Starts `image` in a child that borrows this process's memory on a stack of
// its own until its exec (clone with CLONE_VM | CLONE_VFORK | CLONE_PIDFD, as
// posix_spawn starts its children): nothing of the host's memory is copied
// and none of its pages is write-protected, so no thread of the host waits
// for the start or faults afterwards. Returns once the child runs the program
// or has failed to; the calling thread is suspended until then while the
// host's other threads run on, so the child makes only direct system calls
// on memory that nobody else changes: no C library function, no handler of
// this process (every signal stays blocked until its handlers are back at
// their defaults), no lazy symbol binding. A failure before the exec is left
// where the caller reads it (`startError`), so no pipe is needed.
//
// In the child: standard input is `input`, or a pipe the child itself makes
// and fills with `inputBytes` before its exec (no other process holds a copy
// of its write end); standard output and error are `output` and
// `errorOutput`; every other descriptor is closed at the exec; it leads a
// process group of its own; every signal has its default action and none is
// blocked. The descriptors in the image lie above the standard three.
//
// `refused` where the kernel refuses that clone for any reason, where
// close_range cannot mark descriptors close-on-exec (before Linux 5.11), on
// processors other than x86-64 and in thread-sanitizer builds (whose clone
// interceptor runs its fork bookkeeping in the child, which would share it).
LaunchedChild launchSharingMemory (const ExecImage& image) noexcept;

// Puts all `size` bytes into the pipe at once (enlarging it when they do not
// fit) and closes its write end; 0, or the errno of what failed (the end is
// closed either way).
int fillPipeAndClose (int writeEnd, const char* bytes, std::size_t size) noexcept;
} // namespace tavo::melody
