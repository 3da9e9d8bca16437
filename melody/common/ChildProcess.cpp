#include "melody/common/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>
#include <linux/sched.h>

extern char** environ;

namespace tavo::melody
{
namespace
{
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr Milliseconds endCheckSlice { 50 };
constexpr Milliseconds killedChildGrace { 100 };

bool moveAboveStandardStreams (FileDescriptor& descriptor)
{
    if (descriptor.get() > STDERR_FILENO)
        return true;
    const int moved = fcntl (descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return false;
    descriptor = FileDescriptor (moved);
    return true;
}

// Everything the child needs, prepared before it exists: between the clone
// and the exec it may only make system calls.
struct ExecImage
{
    const char* path = nullptr;
    std::vector<char*> argv;
    char** envp = nullptr;
    int input = -1;
    int output = -1;
    int errorOutput = -1;
};

// ---- posix_spawn, where clone3 is not to be had -----------------------------

class SpawnActions
{
public:
    SpawnActions() { valid = posix_spawn_file_actions_init (&actions) == 0; }
    ~SpawnActions()
    {
        if (valid)
            posix_spawn_file_actions_destroy (&actions);
    }
    SpawnActions (const SpawnActions&) = delete;
    SpawnActions& operator= (const SpawnActions&) = delete;

    void duplicate (int fd, int target) { add (posix_spawn_file_actions_adddup2 (&actions, fd, target)); }
    void closeFrom (int lowest) { add (posix_spawn_file_actions_addclosefrom_np (&actions, lowest)); }

    bool usable() const noexcept { return valid; }
    const posix_spawn_file_actions_t* get() const noexcept { return &actions; }

private:
    void add (int result) noexcept { valid = valid && result == 0; }

    posix_spawn_file_actions_t actions {};
    bool valid = false;
};

// The child starts with no blocked signals, every signal's default action (a
// host may ignore some, SIGPIPE or SIGCHLD say, and ignored signals would
// stay ignored in the new program) and a process group of its own.
class SpawnAttributes
{
public:
    SpawnAttributes()
    {
        valid = posix_spawnattr_init (&attributes) == 0;
        if (! valid)
            return;
        sigset_t none;
        sigemptyset (&none);
        sigset_t defaults;
        sigfillset (&defaults);
        valid = posix_spawnattr_setsigmask (&attributes, &none) == 0
                && posix_spawnattr_setsigdefault (&attributes, &defaults) == 0
                && posix_spawnattr_setpgroup (&attributes, 0) == 0
                && posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;
    }
    ~SpawnAttributes() { posix_spawnattr_destroy (&attributes); }
    SpawnAttributes (const SpawnAttributes&) = delete;
    SpawnAttributes& operator= (const SpawnAttributes&) = delete;

    bool usable() const noexcept { return valid; }
    const posix_spawnattr_t* get() const noexcept { return &attributes; }

private:
    posix_spawnattr_t attributes {};
    bool valid = false;
};

pid_t spawnWithoutPidfd (const ExecImage& image)
{
    SpawnActions actions;
    actions.duplicate (image.input, STDIN_FILENO);
    actions.duplicate (image.output, STDOUT_FILENO);
    actions.duplicate (image.errorOutput, STDERR_FILENO);
    actions.closeFrom (STDERR_FILENO + 1);

    SpawnAttributes attributes;
    if (! actions.usable() || ! attributes.usable())
        return -1;

    pid_t pid = -1;
    if (posix_spawn (&pid, image.path, actions.get(), attributes.get(), image.argv.data(), image.envp) != 0)
        return -1;
    return pid;
}

// ---- clone3 with a pidfd -----------------------------------------------------

// Runs in the new child: only system calls from here to the exec. What went
// wrong before the exec reaches the parent as an errno on `errorPipe`.
[[noreturn]] void execInChild (const ExecImage& image, int errorPipe)
{
    // Handled signals are back at their defaults already (CLONE_CLEAR_SIGHAND);
    // ignored ones would stay ignored across the exec.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction (signal, &defaultAction, nullptr);

    int failure = 0;
    if (::setpgid (0, 0) != 0 || ::dup2 (image.input, STDIN_FILENO) < 0 || ::dup2 (image.output, STDOUT_FILENO) < 0
        || ::dup2 (image.errorOutput, STDERR_FILENO) < 0
        || ::syscall (SYS_close_range, STDERR_FILENO + 1, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
    {
        failure = errno;
    }
    else
    {
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        ::execve (image.path, image.argv.data(), image.envp);
        failure = errno;
    }
    [[maybe_unused]] const auto reported = ::write (errorPipe, &failure, sizeof failure);
    ::_exit (127);
}

struct Cloned
{
    pid_t pid = -1;
    FileDescriptor pidfd;
    bool unsupported = false;   // this kernel (or a sandbox) refuses the way: spawn without a pidfd
};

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

std::optional<ChildStatus> statusKeptWithPidfd (int pidfd)
{
    PidfdInfo info;
    info.mask = pidfdInfoExit;
    if (::ioctl (pidfd, pidfdGetInfo, &info) != 0 || (info.mask & pidfdInfoExit) == 0)
        return std::nullopt;
    ChildStatus status;
    status.exited = WIFEXITED (info.exitCode);
    status.exitCode = status.exited ? WEXITSTATUS (info.exitCode) : -1;
    return status;
}

void collectPidfd (int pidfd)
{
    siginfo_t info {};
    while (waitid (P_PIDFD, id_t (pidfd), &info, WEXITED | __WALL) != 0 && errno == EINTR) {}
}

Cloned cloneWithPidfd (const ExecImage& image)
{
    Cloned cloned;
    auto errors = makePipe();
    if (! errors)
        return cloned;
    // close_range's close-on-exec mode came with Linux 5.11, after clone3.
    if (::syscall (SYS_close_range, errors->readEnd.get(), errors->readEnd.get(), CLOSE_RANGE_CLOEXEC) != 0)
    {
        cloned.unsupported = true;
        return cloned;
    }

    // The exec gives the child the usual exit signal whatever is asked here,
    // so a host that ignores SIGCHLD or reaps every child can still collect
    // it: the pidfd then keeps its status (statusKeptWithPidfd).
    int pidfd = -1;
    clone_args arguments {};
    arguments.flags = CLONE_PIDFD | CLONE_CLEAR_SIGHAND;
    arguments.pidfd = std::uint64_t (reinterpret_cast<std::uintptr_t> (&pidfd));
    arguments.exit_signal = SIGCHLD;

    // No handler of this process may run in the child before its exec.
    sigset_t all;
    sigfillset (&all);
    sigset_t previous;
    pthread_sigmask (SIG_SETMASK, &all, &previous);
    const long result = ::syscall (SYS_clone3, &arguments, sizeof arguments);
    if (result == 0)
        execInChild (image, errors->writeEnd.get());
    const int cloneError = errno;
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);

    if (result < 0)
    {
        cloned.unsupported = cloneError == ENOSYS || cloneError == EINVAL || cloneError == EPERM;
        return cloned;
    }

    FileDescriptor childPidfd (pidfd);
    errors->writeEnd.close();
    int childError = 0;
    ssize_t count = 0;
    do
        count = ::read (errors->readEnd.get(), &childError, sizeof childError);
    while (count < 0 && errno == EINTR);

    if (count != 0)
    {
        // The program did not start; the child that said so has ended.
        collectPidfd (childPidfd.get());
        return cloned;
    }
    cloned.pid = pid_t (result);
    cloned.pidfd = std::move (childPidfd);
    return cloned;
}

void collectInBackground (pid_t pid, FileDescriptor pidfd)
{
    try
    {
        std::thread ([pid, fd = pidfd.release()] {
            if (fd >= 0)
            {
                collectPidfd (fd);
                ::close (fd);
                return;
            }
            int status = 0;
            while (waitpid (pid, &status, __WALL) < 0 && errno == EINTR) {}
        }).detach();
    }
    catch (...)
    {
        // No thread to be had: the child stays a zombie until this process ends.
    }
}
} // namespace

std::optional<Pipe> makePipe()
{
    int ends[2] = { -1, -1 };
    if (pipe2 (ends, O_CLOEXEC) != 0)
        return std::nullopt;
    Pipe pipe { FileDescriptor (ends[0]), FileDescriptor (ends[1]) };
    if (! moveAboveStandardStreams (pipe.readEnd) || ! moveAboveStandardStreams (pipe.writeEnd))
        return std::nullopt;
    return pipe;
}

std::optional<ChildProcess> ChildProcess::start (const std::string& executable,
                                                 const std::vector<std::string>& arguments,
                                                 int inputFd,
                                                 int outputFd)
{
    FileDescriptor nullDevice (::open ("/dev/null", O_RDWR | O_CLOEXEC));
    if (! nullDevice.isOpen() || ! moveAboveStandardStreams (nullDevice))
        return std::nullopt;

    ExecImage image;
    image.path = executable.c_str();
    image.argv.reserve (arguments.size() + 2);
    image.argv.push_back (const_cast<char*> (executable.c_str()));
    for (const auto& argument : arguments)
        image.argv.push_back (const_cast<char*> (argument.c_str()));
    image.argv.push_back (nullptr);
    image.envp = environ;
    image.input = inputFd >= 0 ? inputFd : nullDevice.get();
    image.output = outputFd >= 0 ? outputFd : nullDevice.get();
    image.errorOutput = nullDevice.get();

    Cloned cloned = cloneWithPidfd (image);
    if (cloned.pid > 0)
        return ChildProcess (cloned.pid, std::move (cloned.pidfd));
    if (! cloned.unsupported)
        return std::nullopt;

    const pid_t pid = spawnWithoutPidfd (image);
    if (pid < 1)
        return std::nullopt;
    return ChildProcess (pid, FileDescriptor());
}

ChildProcess::ChildProcess (pid_t childPid, FileDescriptor childPidfd) noexcept
    : pid (childPid), pidfd (std::move (childPidfd))
{
}

ChildProcess::ChildProcess (ChildProcess&& other) noexcept
    : pid (std::exchange (other.pid, -1)), pidfd (std::move (other.pidfd)), collected (std::exchange (other.collected, true)),
      statusTakenElsewhere (other.statusTakenElsewhere)
{
}

ChildProcess::~ChildProcess()
{
    if (pid > 0 && ! collected)
        killAndCollect (killedChildGrace);
}

ChildProcess::State ChildProcess::state()
{
    if (collected)
        return State::lost;
    if (statusTakenElsewhere)
        return State::ended;
    for (;;)
    {
        siginfo_t info {};
        constexpr int flags = WEXITED | WNOHANG | WNOWAIT | __WALL;
        const int result = pidfd.isOpen() ? waitid (P_PIDFD, id_t (pidfd.get()), &info, flags)
                                          : waitid (P_PID, id_t (pid), &info, flags);
        if (result == 0)
            return info.si_pid == 0 ? State::running : State::ended;
        if (errno == EINTR)
            continue;
        // Collected by someone else (a host that ignores SIGCHLD or reaps
        // every child): the kernel may still have kept its status for us.
        if (errno == ECHILD && pidfd.isOpen())
            if ((statusTakenElsewhere = statusKeptWithPidfd (pidfd.get())))
                return State::ended;
        return State::lost;
    }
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
    if (pid < 1 || collected)
        return;
    if (::kill (-pid, SIGKILL) == 0)
        return;
    // No group left: the child alone, through its pidfd when it has one (its
    // pid may belong to another process once someone else collected it).
    if (pidfd.isOpen())
        ::syscall (SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0u);
    else
        ::kill (pid, SIGKILL);
}

std::optional<ChildStatus> ChildProcess::collect()
{
    if (collected)
        return std::nullopt;
    if (statusTakenElsewhere)
    {
        collected = true;
        pidfd.close();
        return statusTakenElsewhere;
    }
    siginfo_t info {};
    int result = 0;
    do
        result = pidfd.isOpen() ? waitid (P_PIDFD, id_t (pidfd.get()), &info, WEXITED | __WALL)
                                : waitid (P_PID, id_t (pid), &info, WEXITED | __WALL);
    while (result != 0 && errno == EINTR);

    collected = true;
    pidfd.close();
    if (result != 0 || info.si_pid == 0)
        return std::nullopt;
    ChildStatus status;
    status.exited = info.si_code == CLD_EXITED;
    status.exitCode = status.exited ? info.si_status : -1;
    return status;
}

void ChildProcess::killAndCollect (std::chrono::milliseconds grace)
{
    if (pid < 1 || collected)
        return;
    killGroup();
    switch (waitForEnd (grace))
    {
        case State::ended:
            collect();
            return;
        case State::lost:
            collected = true;
            pidfd.close();
            return;
        case State::running:
            collected = true;
            collectInBackground (pid, std::move (pidfd));
            return;
    }
}
} // namespace tavo::melody
