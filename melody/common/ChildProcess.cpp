#include "melody/common/ChildProcess.h"

#include "melody/common/UncollectedChildren.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavo::melody
{
namespace
{
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr Milliseconds endCheckSlice { 50 };
constexpr Milliseconds killedChildGrace { 100 };
// How long a child someone else collected may take to be released, its
// status recorded, after their waitid claimed it (a collector descheduled
// in between on a loaded machine).
constexpr Milliseconds statusRecordWait { 1000 };
// Time a release that the kernel was in the middle of gets to end.
constexpr Milliseconds releaseWait { 1 };

// pidfd_send_signal's flag for the process group of the pidfd's process
// (Linux 6.9; older kernels refuse it with EINVAL).
constexpr unsigned pidfdSignalProcessGroup = 1u << 2;

// The exit status the kernel keeps with a pidfd once its process has been
// collected (Linux 6.15 and later), for a child that someone else collected.
struct PidfdInfo
{
    std::uint64_t mask = 0;
    std::uint64_t cgroupId = 0;
    std::uint32_t ids[11] {};
    std::int32_t exitCode = 0;
};
static_assert (sizeof (PidfdInfo) == 64, "the first version of the kernel's struct pidfd_info");

constexpr unsigned long pidfdGetInfo = _IOWR (0xFF, 11, PidfdInfo);
constexpr std::uint64_t pidfdInfoExit = 1u << 3;

// The kernel records the status as the collected child is released, a
// moment after the collector's waitid has claimed it (and ours has found no
// child): while the pidfd still names an unreleased process, ask again.
// Asked in the very instant of the release, the kernel answers ESRCH; asked
// again a moment later, with the status. A kernel that keeps no status
// (6.13, 6.14) answers ESRCH every time once the child is gone, so a second
// ESRCH in a row ends the asking; older kernels do not know the question.
std::optional<ChildStatus> statusKeptWithPidfd (int pidfd)
{
    const auto giveUp = Clock::now() + statusRecordWait;
    bool missedTheProcess = false;
    for (;;)
    {
        PidfdInfo info;
        info.mask = pidfdInfoExit;
        if (::ioctl (pidfd, pidfdGetInfo, &info) != 0)
        {
            if (errno != ESRCH || missedTheProcess)
                return std::nullopt;
            missedTheProcess = true;
            std::this_thread::sleep_for (releaseWait);
            continue;
        }
        missedTheProcess = false;
        if ((info.mask & pidfdInfoExit) != 0)
        {
            ChildStatus status;
            status.exited = WIFEXITED (info.exitCode);
            status.exitCode = status.exited ? WEXITSTATUS (info.exitCode) : -1;
            return status;
        }
        if (Clock::now() >= giveUp)
            return std::nullopt;
        // POLLHUP once released; nothing else is asked for.
        pollfd released { pidfd, 0, 0 };
        ::poll (&released, 1, 1);
    }
}

long sendThroughPidfd (int pidfd, int signal, unsigned flags) noexcept
{
    return ::syscall (SYS_pidfd_send_signal, pidfd, signal, nullptr, flags);
}
} // namespace

std::optional<ChildProcess> ChildProcess::start (const std::string& executable,
                                                 const std::vector<std::string>& arguments,
                                                 const ChildInput& input,
                                                 int outputFd)
{
    // Killed children that have ended since are collected now.
    collectEndedChildren();
    auto started = startChildProcess (executable, arguments, input, outputFd);
    if (! started)
        return std::nullopt;
    return ChildProcess (std::move (*started));
}

ChildProcess::ChildProcess (StartedChild started) noexcept
    : pid (started.lostAtStart ? -1 : started.pid), pidfd (std::move (started.pidfd)), collected (started.lostAtStart)
{
}

ChildProcess::ChildProcess (ChildProcess&& other) noexcept
    : pid (std::exchange (other.pid, -1)), pidfd (std::move (other.pidfd)), collected (std::exchange (other.collected, true)),
      statusTakenElsewhere (other.statusTakenElsewhere), askedForKeptStatus (other.askedForKeptStatus)
{
}

ChildProcess::~ChildProcess()
{
    if (! collected)
        killAndCollect (killedChildGrace);
}

// Collected by someone else (a host that ignores SIGCHLD or reaps every
// child): the kernel may still have kept its status with the pidfd.
std::optional<ChildStatus> ChildProcess::statusKeptElsewhere()
{
    if (errno != ECHILD || ! pidfd.isOpen())
        return std::nullopt;
    if (! askedForKeptStatus)
    {
        askedForKeptStatus = true;
        statusTakenElsewhere = statusKeptWithPidfd (pidfd.get());
    }
    return statusTakenElsewhere;
}

// Running, or ended and collected by nobody yet: its number is still its own.
bool ChildProcess::isStillOurs()
{
    siginfo_t info {};
    return ! statusTakenElsewhere && waitForChild (pid, pidfd.get(), info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

ChildProcess::State ChildProcess::state()
{
    if (collected)
        return State::lost;
    if (statusTakenElsewhere)
        return State::ended;
    siginfo_t info {};
    if (waitForChild (pid, pidfd.get(), info, WEXITED | WNOHANG | WNOWAIT) == 0)
        return info.si_pid == 0 ? State::running : State::ended;
    return statusKeptElsewhere() ? State::ended : State::lost;
}

ChildProcess::State ChildProcess::waitForEnd (std::chrono::milliseconds time)
{
    const auto giveUp = Clock::now() + std::max (Milliseconds (0), time);
    for (;;)
    {
        const State now = state();
        if (now != State::running)
            return now;
        const auto left = std::chrono::ceil<Milliseconds> (giveUp - Clock::now());
        if (left <= Milliseconds (0))
            return State::running;
        if (pidfd.isOpen())
        {
            pollfd end { pidfd.get(), POLLIN, 0 };
            ::poll (&end, 1, int (std::min (left, endCheckSlice).count()));
        }
        else
        {
            std::this_thread::sleep_for (std::min (left, Milliseconds (1)));
        }
    }
}

void ChildProcess::killGroup() noexcept
{
    if (collected)
        return;
    if (pidfd.isOpen())
    {
        const bool groupReached = sendThroughPidfd (pidfd.get(), SIGKILL, pidfdSignalProcessGroup) == 0 || errno != EINVAL;
        if (! groupReached && isStillOurs())
            ::kill (-pid, SIGKILL);
        // The child too, should it have left its group.
        sendThroughPidfd (pidfd.get(), SIGKILL, 0);
        return;
    }
    if (isStillOurs())
    {
        ::kill (-pid, SIGKILL);
        ::kill (pid, SIGKILL);
    }
}

std::optional<ChildStatus> ChildProcess::collect()
{
    if (collected)
        return std::nullopt;
    std::optional<ChildStatus> status = statusTakenElsewhere;
    if (! status)
    {
        siginfo_t info {};
        if (waitForChild (pid, pidfd.get(), info, WEXITED) == 0 && info.si_pid != 0)
        {
            status.emplace();
            status->exited = info.si_code == CLD_EXITED;
            status->exitCode = status->exited ? info.si_status : -1;
        }
        else
        {
            status = statusKeptElsewhere();
        }
    }
    collected = true;
    pidfd.close();
    return status;
}

void ChildProcess::killAndCollect (std::chrono::milliseconds grace)
{
    if (collected)
        return;
    killGroup();
    if (waitForEnd (grace) == State::ended)
    {
        collect();
        return;
    }
    // Lost, or not ended yet: a child with a pidfd is collected later.
    collected = true;
    keepUncollectedChild (std::move (pidfd));
}
} // namespace tavo::melody
