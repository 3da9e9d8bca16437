#include "melody/common/ChildStart.h"

#include "melody/common/ChildLaunch.h"

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// ---- posix_spawn, where the launch is refused -------------------------------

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
    if (posix_spawn (&pid, image.path, actions.get(), attributes.get(), image.argv, image.envp) != 0)
        return -1;
    return pid;
}

// A pidfd for a child started without one (by posix_spawn, or by a kernel
// whose clone gave none), opened at once: it is taken only while it names a
// child of ours that nobody has collected (running, or ended and waiting),
// which can only be the one just started.
StartedChild adoptByNumber (pid_t pid)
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
        if (! pipe || fillPipeAndClose (pipe->writeEnd.release(), image.inputBytes, image.inputSize) != 0)
            return std::nullopt;
        inputEnd = std::move (pipe->readEnd);
        image.input = inputEnd.get();
    }
    const pid_t pid = spawn (image);
    if (pid < 1)
        return std::nullopt;
    return adoptByNumber (pid);
}

// ---- the launch ----------------------------------------------------------------

struct Launched
{
    std::optional<StartedChild> child;
    bool refused = false;   // not to be had here: posix_spawn may still work
};

Launched launch (const ExecImage& image)
{
    Launched result;
    LaunchedChild launched = launchSharingMemory (image);
    if (launched.refused)
    {
        result.refused = true;
        return result;
    }
    if (launched.startError != 0)
    {
        // The program did not start; the child that said so has ended.
        siginfo_t info {};
        waitForChild (launched.pid, launched.pidfd.get(), info, WEXITED);
        return result;
    }
    if (! launched.pidfd.isOpen())
    {
        result.child = adoptByNumber (launched.pid);
        return result;
    }
    result.child.emplace();
    result.child->pid = launched.pid;
    result.child->pidfd = std::move (launched.pidfd);
    return result;
}

// The program name and the arguments, as the exec takes them.
std::vector<char*> argumentVector (const std::string& executable, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve (arguments.size() + 2);
    argv.push_back (const_cast<char*> (executable.c_str()));
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);
    return argv;
}

// The environment as it is now. The child reads it until its exec while
// other threads run on, and a setenv of theirs may move the array (never
// the strings it points to).
std::vector<char*> environmentNow()
{
    std::vector<char*> variables;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
        variables.push_back (*variable);
    variables.push_back (nullptr);
    return variables;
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

    const auto argv = argumentVector (executable, arguments);
    const auto environment = environmentNow();
    ExecImage image;
    image.path = executable.c_str();
    image.argv = argv.data();
    image.envp = environment.data();
    if (input.bytes)
    {
        // Never a null pointer, so that empty input still gets its own (empty) pipe.
        image.inputBytes = input.bytes->empty() ? "" : input.bytes->data();
        image.inputSize = input.bytes->size();
    }
    image.input = input.descriptor >= 0 ? input.descriptor : nullDevice.get();
    image.output = outputFd >= 0 ? outputFd : nullDevice.get();
    image.errorOutput = nullDevice.get();

    Launched launched = launch (image);
    if (! launched.refused)
        return std::move (launched.child);
    return spawnAndAdopt (image);
}
} // namespace tavo::melody
