#pragma once

#include "melody/common/PosixFiles.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// How a collected child ended.
struct ChildStatus
{
    bool exited = false;   // by itself; false: by a signal
    int exitCode = -1;     // when `exited`
};

// A child process in a process group of its own.
//
// Where the kernel allows it (Linux 5.11 and later) the child is started with
// clone3 and a pidfd. A host that ignores SIGCHLD (or sets SA_NOCLDWAIT), or
// reaps every child in its own handler, may still collect it first; from
// Linux 6.15 on the kernel keeps its exit status with the pidfd, so the status
// is learnt anyway. Elsewhere (older kernels, clone3 refused by a sandbox) it
// is started with posix_spawn, and a child taken by the host is lost: its
// status is then unknown, never a success.
//
// Its status is looked at without collecting it: an ended child stays a
// zombie until collect(), so its process group id cannot be reused before
// the group has been killed.
class ChildProcess
{
public:
    // Starts `executable` (an absolute path, no PATH search) with `arguments`
    // after the program name. Standard input comes from `inputFd` and
    // standard output goes to `outputFd` (each /dev/null when -1), standard
    // error to /dev/null; no other descriptor of this process reaches it.
    // Every signal has its default action and none is blocked. Nothing when
    // it could not be started.
    static std::optional<ChildProcess> start (const std::string& executable,
                                              const std::vector<std::string>& arguments,
                                              int inputFd,
                                              int outputFd);

    ChildProcess (ChildProcess&& other) noexcept;
    ChildProcess& operator= (ChildProcess&&) = delete;
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // A child not collected yet is killed with its group and collected
    // within 100 ms or by a background thread.
    ~ChildProcess();

    enum class State
    {
        running,
        ended,   // ended and not collected yet
        lost     // its status is gone: collected by someone else
    };

    pid_t processId() const noexcept { return pid; }

    // Readable once the child has ended; -1 when there is none (the child
    // was started without a pidfd: ask state() every few milliseconds).
    int endDescriptor() const noexcept { return pidfd.get(); }

    State state();

    // Waits up to `time` for the child to end; its state at the end of it.
    State waitForEnd (std::chrono::milliseconds time);

    // SIGKILL to the child's whole process group (to the child alone when
    // the group is gone). Nothing once collected.
    void killGroup() noexcept;

    // Collects the child, waiting for it when it has not ended; nothing when
    // its status is gone.
    std::optional<ChildStatus> collect();

    // Kills the group and collects the child within `grace`; a child still
    // there after it is left to a background collector.
    void killAndCollect (std::chrono::milliseconds grace);

private:
    ChildProcess (pid_t childPid, FileDescriptor childPidfd) noexcept;

    pid_t pid = -1;
    FileDescriptor pidfd;
    bool collected = false;
    std::optional<ChildStatus> statusTakenElsewhere;   // collected by someone else; the kernel kept it
};
} // namespace tavo::melody
