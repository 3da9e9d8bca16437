#pragma once

#include "melody/common/ChildStart.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tavo::melody
{
// How a collected child ended.
struct ChildStatus
{
    bool exited = false;   // by itself; false: by a signal
    int exitCode = -1;     // when `exited`
};

// A child process in a process group of its own, started by
// startChildProcess.
//
// What is promised, whatever the host does with its children (ignore
// SIGCHLD, set SA_NOCLDWAIT, reap every child from a handler or a thread):
// - No signal goes to a number that may have passed to another process. The
//   child is signalled through its pidfd, and so is its process group from
//   Linux 6.9 on (PIDFD_SIGNAL_PROCESS_GROUP reaches the members of the group
//   the child made, also after someone else collected the child, and never a
//   later group that took its number). Before Linux 6.9 the group is reached
//   by its number only right after the child, its leader, was seen still
//   there and collected by nobody; a host that collects it in that instant,
//   with every other member gone and the number taken again at once, is the
//   one case not covered. A child that had no pidfd (posix_spawn on a
//   kernel before 5.3) is signalled by number on the same terms.
// - The exit status is learnt at every step: from waitid while nobody else
//   has collected the child, then from the status the kernel keeps with the
//   pidfd (Linux 6.15 on). Where neither is to be had the child is lost: its
//   status unknown, never a success.
// - No thread is left behind: a killed child that has not ended within the
//   grace is kept by its pidfd and collected at a later start or when this
//   library is unloaded (a child without a pidfd is then left to whoever
//   collects this process's children).
class ChildProcess
{
public:
    // Starts the child as startChildProcess does. Nothing when it could not
    // be started.
    static std::optional<ChildProcess> start (const std::string& executable,
                                              const std::vector<std::string>& arguments,
                                              const ChildInput& input,
                                              int outputFd);

    ChildProcess (ChildProcess&& other) noexcept;
    ChildProcess& operator= (ChildProcess&&) = delete;
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // A child not collected yet is killed with its group and collected
    // within 100 ms, or kept for later as killAndCollect says.
    ~ChildProcess();

    enum class State
    {
        running,
        ended,   // ended, its status known (not collected by us yet)
        lost     // its status is gone, or we collected it already
    };

    // -1 when the child was lost at its start.
    pid_t processId() const noexcept { return pid; }

    // Readable once the child has ended; -1 when there is none (ask state()
    // every few milliseconds then).
    int endDescriptor() const noexcept { return pidfd.get(); }

    State state();

    // Waits up to `time` for the child to end; its state at the end of it.
    State waitForEnd (std::chrono::milliseconds time);

    // SIGKILL to the child and its process group, on the terms above.
    // Nothing once we collected it.
    void killGroup() noexcept;

    // Collects the child, waiting for it when it has not ended; nothing when
    // its status is gone.
    std::optional<ChildStatus> collect();

    // Kills the group and collects the child within `grace`; a child still
    // there after it is kept by its pidfd and collected later (at a later
    // start, or when this library is unloaded), never by a thread.
    void killAndCollect (std::chrono::milliseconds grace);

private:
    ChildProcess (StartedChild started) noexcept;

    bool isStillOurs();
    std::optional<ChildStatus> statusKeptElsewhere();

    pid_t pid = -1;
    FileDescriptor pidfd;
    bool collected = false;
    std::optional<ChildStatus> statusTakenElsewhere;   // collected by someone else; the kernel kept it
    bool askedForKeptStatus = false;                   // its answer, once there is one, is final
};
} // namespace tavo::melody
