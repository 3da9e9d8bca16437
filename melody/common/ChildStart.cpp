#include "melody/common/ChildStart.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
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
    const char* inputBytes = nullptr;   // with `input` -1: a pipe holding these
    std::size_t inputSize = 0;
    int output = -1;
    int errorOutput = -1;
};

// Puts every byte into the pipe at once and closes its write end; false
// (errno set) when they do not all fit. Only system calls: the new child runs
// this too.
bool fillAndClose (int writeEnd, const char* bytes, std::size_t size)
{
    bool filled = true;
    const int capacity = ::fcntl (writeEnd, F_GETPIPE_SZ);
    if (capacity < 0 || (std::size_t (capacity) < size && ::fcntl (writeEnd, F_SETPIPE_SZ, int (size)) < 0))
        filled = false;
    if (filled && ! setNonBlocking (writeEnd))
        filled = false;
    while (filled && size > 0)
    {
        const ssize_t written = ::write (writeEnd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            filled = false;
            break;
        }
        bytes += written;
        size -= std::size_t (written);
    }
    const int saved = errno;
    ::close (writeEnd);
    errno = saved;
    return filled;
}

// In the new child: the read end of a pipe that holds the input bytes and has
// no writer, above the standard streams; -1 (errno set) on failure.
int pipeHoldingInput (const ExecImage& image)
{
    int ends[2] = { -1, -1 };
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return -1;
    if (! fillAndClose (ends[1], image.inputBytes, image.inputSize))
        return -1;
    if (ends[0] > STDERR_FILENO)
        return ends[0];
    return ::fcntl (ends[0], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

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

    const int input = image.inputBytes != nullptr ? pipeHoldingInput (image) : image.input;
    int failure = 0;
    if (input < 0 || ::setpgid (0, 0) != 0 || ::dup2 (input, STDIN_FILENO) < 0 || ::dup2 (image.output, STDOUT_FILENO) < 0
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
    std::optional<StartedChild> child;
    bool refused = false;   // clone3 is not to be had here: another way may still work
};

// A fork-like clone3 that returns only once the child has run its exec or has
// ended (CLONE_VFORK): a failure to start is in the error pipe by then.
Cloned cloneAndExec (const ExecImage& image)
{
    Cloned cloned;
    auto errors = makePipe();
    if (! errors)
        return cloned;
    // close_range's close-on-exec mode came with Linux 5.11, after clone3.
    if (::syscall (SYS_close_range, errors->readEnd.get(), errors->readEnd.get(), CLOSE_RANGE_CLOEXEC) != 0)
    {
        cloned.refused = true;
        return cloned;
    }
    if (! setNonBlocking (errors->readEnd.get()))
        return cloned;

    // The exec gives the child the usual exit signal whatever is asked here,
    // so a host that ignores SIGCHLD or reaps every child can still collect
    // it: the pidfd then keeps its status.
    int pidfd = -1;
    clone_args arguments {};
    arguments.flags = CLONE_PIDFD | CLONE_CLEAR_SIGHAND | CLONE_VFORK;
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
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);

    if (result < 0)
    {
        cloned.refused = true;
        return cloned;
    }
    FileDescriptor childPidfd (pidfd);
    errors->writeEnd.close();
    // Another thread's fork may hold a copy of the write end: an empty pipe
    // (EAGAIN) says the same as its end, that the program runs.
    int childError = 0;
    ssize_t count = 0;
    do
        count = ::read (errors->readEnd.get(), &childError, sizeof childError);
    while (count < 0 && errno == EINTR);
    if (count > 0)
    {
        // The program did not start; the child that said so has ended.
        siginfo_t info {};
        waitForChild (-1, childPidfd.get(), info, WEXITED);
        return cloned;
    }
    cloned.child.emplace();
    cloned.child->pid = pid_t (result);
    cloned.child->pidfd = std::move (childPidfd);
    return cloned;
}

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

pid_t spawn (const ExecImage& image)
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

// A pidfd for a child that posix_spawn started, opened at once: it is taken
// only while it names a child of ours that nobody has collected (running, or
// ended and waiting), which can only be the one just started.
StartedChild adoptSpawned (pid_t pid)
{
    StartedChild child;
    child.pid = pid;
    FileDescriptor pidfd (int (::syscall (SYS_pidfd_open, pid, 0u)));
    if (! pidfd.isOpen())
    {
        // ESRCH: collected and gone already. Otherwise no pidfd is to be had
        // here (a kernel before 5.3, no descriptor left): the number it is.
        child.lostAtStart = errno == ESRCH;
        return child;
    }
    siginfo_t info {};
    if (waitForChild (pid, pidfd.get(), info, WEXITED | WNOHANG | WNOWAIT) != 0)
    {
        child.lostAtStart = true;
        return child;
    }
    child.pidfd = std::move (pidfd);
    return child;
}

std::optional<StartedChild> spawnAndAdopt (ExecImage image)
{
    FileDescriptor inputEnd;
    if (image.inputBytes != nullptr)
    {
        // The write end lives in this process only while the bytes go in.
        auto pipe = makePipe();
        if (! pipe || ! fillAndClose (pipe->writeEnd.release(), image.inputBytes, image.inputSize))
            return std::nullopt;
        inputEnd = std::move (pipe->readEnd);
        image.input = inputEnd.get();
    }
    const pid_t pid = spawn (image);
    if (pid < 1)
        return std::nullopt;
    return adoptSpawned (pid);
}
} // namespace

int waitForChild (pid_t pid, int pidfd, siginfo_t& info, int flags)
{
    int result = 0;
    do
        result = pidfd >= 0 ? waitid (P_PIDFD, id_t (pidfd), &info, flags | __WALL)
                            : waitid (P_PID, id_t (pid), &info, flags | __WALL);
    while (result != 0 && errno == EINTR);
    return result;
}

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

std::optional<StartedChild> startChildProcess (const std::string& executable,
                                               const std::vector<std::string>& arguments,
                                               const ChildInput& input,
                                               int outputFd)
{
    if (input.bytes && input.bytes->size() > maxChildInputBytes)
        return std::nullopt;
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
    if (input.bytes)
    {
        // Never a null pointer, so that empty input still gets its own (empty) pipe.
        image.inputBytes = input.bytes->empty() ? "" : input.bytes->data();
        image.inputSize = input.bytes->size();
    }
    image.input = input.descriptor >= 0 ? input.descriptor : nullDevice.get();
    image.output = outputFd >= 0 ? outputFd : nullDevice.get();
    image.errorOutput = nullDevice.get();

    Cloned cloned = cloneAndExec (image);
    if (! cloned.refused)
        return std::move (cloned.child);
    return spawnAndAdopt (std::move (image));
}
} // namespace tavo::melody
