#pragma once

#include "melody/common/PosixFiles.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <sys/types.h>

namespace tavo::melody
{
struct Pipe
{
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

// A close-on-exec pipe whose ends both lie above the standard three
// descriptors, so that placing them on 0, 1 or 2 in a child never overwrites
// another one (a host that closed its own standard streams hands out 0, 1 and
// 2 again).
std::optional<Pipe> makePipe();

// waitid on a child of this process, through its pidfd when it has one
// (`pidfd` >= 0), else by its number; interruptions are retried. -1 with
// errno set.
int waitForChild (pid_t pid, int pidfd, siginfo_t& info, int flags);

// What a new child reads on its standard input.
struct ChildInput
{
    // This descriptor (the caller keeps the other end of its pipe), or -1.
    int descriptor = -1;
    // Or a pipe that holds exactly these bytes and has no writer left
    // anywhere, so the child sees the end of its input after the last byte
    // whatever other processes hold. Neither: /dev/null.
    std::optional<std::string_view> bytes;
};

// The most bytes a child can be handed as `ChildInput::bytes`: what a pipe
// can be made to hold without privileges (fs.pipe-max-size by default; a
// system set lower, or a user over the pipe budget, refuses the start).
inline constexpr std::size_t maxChildInputBytes = 1 << 20;

// A child just started, in a process group of its own.
struct StartedChild
{
    pid_t pid = -1;
    FileDescriptor pidfd;        // names the child for good; closed when none could be had
    bool lostAtStart = false;    // collected by someone else before a pidfd named it
};

// Starts `executable` (an absolute path, no PATH search) with `arguments`
// after the program name. Standard output goes to `outputFd` (/dev/null when
// -1), standard error to /dev/null; no other descriptor of this process
// reaches it. Every signal has its default action and none is blocked.
//
// The child is started the vfork way (launchSharingMemory): it borrows this
// process's memory on a stack of its own until its exec, so the start costs
// the host nothing that grows with its memory, and a pidfd names it from its
// first instant. The call returns once the child runs the program or has
// failed to; a failure is left in memory the caller reads, so no descriptor
// that another thread's fork copied can hold the start up. Where that start
// is refused for any reason (an old kernel, a sandbox, a thread-sanitizer
// build) the child is started with posix_spawn and a pidfd is opened for it
// right away; only in that instant does its number name it, and a child
// collected by someone else before it is lost.
//
// Nothing when it could not be started (also when `input.bytes` do not fit
// a pipe).
std::optional<StartedChild> startChildProcess (const std::string& executable,
                                               const std::vector<std::string>& arguments,
                                               const ChildInput& input,
                                               int outputFd);
} // namespace tavo::melody
