/*
 * Starts programs with posix_spawn, either running one to completion under limits
 * (runBoundedChild) or handing back a child with live pipes (PipedChild). Pipe ends are
 * close-on-exec and above descriptor 2. The child's standard streams go to them or to /dev/null,
 * other descriptors close, and the child gets its own process group so that signalling -pid
 * reaches its descendants. ChildSession polls non-blocking parent ends, feeding input and draining
 * output, and checks exit, stop request, deadline and failures each round. ThreadSigpipeBlock
 * turns writes to a vanished reader into EPIPE.
 */
#include "melody/common/detail/ProcessSpawn.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, passed on to each child.
extern char** environ;

namespace tavo::melody::detail
{
namespace
{
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Caps each poll while a pipe is open. childCheckSlice caps the sleep between exit checks when no
// pipe is open.
constexpr Milliseconds pollSlice { 50 };
constexpr Milliseconds childCheckSlice { 5 };

// ---- descriptors ----------------------------------------------------------

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor (int fd) noexcept : value (fd) {}
    ~Descriptor() { close(); }
    // Moving leaves -1 behind, so only one owner ever closes the descriptor.
    Descriptor (Descriptor&& other) noexcept : value (std::exchange (other.value, -1)) {}
    Descriptor& operator= (Descriptor&& other) noexcept
    {
        if (this != &other)
        {
            close();
            value = std::exchange (other.value, -1);
        }
        return *this;
    }

    int get() const noexcept { return value; }
    // Gives up ownership without closing; the caller takes over the descriptor.
    int release() noexcept { return std::exchange (value, -1); }
    bool isOpen() const noexcept { return value >= 0; }
    void close() noexcept
    {
        if (value >= 0)
            ::close (value);
        value = -1;
    }

private:
    int value = -1;
};

// A close-on-exec descriptor above the standard three, so that placing the
// pipe ends on 0 and 1 in the child never overwrites another pipe end (a host
// that closed its own standard streams hands out 0, 1 and 2 again).
bool moveAboveStandardStreams (Descriptor& descriptor)
{
    if (descriptor.get() > STDERR_FILENO)
        return true;
    // F_DUPFD_CLOEXEC returns the lowest free descriptor of 3 or more with close-on-exec set.
    // Assigning the new Descriptor closes the original low one.
    const int moved = fcntl (descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return false;
    descriptor = Descriptor (moved);
    return true;
}

struct Pipe
{
    Descriptor readEnd;
    Descriptor writeEnd;
};

std::optional<Pipe> makePipe()
{
    int ends[2] = { -1, -1 };
    // O_CLOEXEC keeps these ends out of other programs. dup2 in the child clears the flag on the
    // copies placed on 0 and 1.
    if (pipe2 (ends, O_CLOEXEC) != 0)
        return std::nullopt;
    Pipe pipe { Descriptor (ends[0]), Descriptor (ends[1]) };
    // On failure, any Descriptors already made close themselves as pipe is destroyed.
    if (! moveAboveStandardStreams (pipe.readEnd) || ! moveAboveStandardStreams (pipe.writeEnd))
        return std::nullopt;
    return pipe;
}

bool setNonBlocking (int fd)
{
    const int flags = fcntl (fd, F_GETFL);
    return flags >= 0 && fcntl (fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// ---- spawning ---------------------------------------------------------------

class SpawnActions
{
public:
    // Every add folds its result into valid, so a single failed action makes spawnChild refuse to
    // spawn.
    SpawnActions() { valid = posix_spawn_file_actions_init (&actions) == 0; }
    ~SpawnActions()
    {
        if (valid)
            posix_spawn_file_actions_destroy (&actions);
    }
    SpawnActions (const SpawnActions&) = delete;
    SpawnActions& operator= (const SpawnActions&) = delete;

    void duplicate (int fd, int target) { add (posix_spawn_file_actions_adddup2 (&actions, fd, target)); }
    void openNull (int target, int mode) { add (posix_spawn_file_actions_addopen (&actions, target, "/dev/null", mode, 0)); }
    // Runs after the dup2s and opens, since actions apply in the order added. This leaves the
    // child only descriptors 0 to 2.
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
        // A group id of 0 makes the child lead a group numbered by its own pid, which killChild
        // relies on when it signals -pid.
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

// Returns the child's pid, or -1 when an action, an attribute or the spawn itself fails.
pid_t spawnChild (const BoundedChildRun& run, const Pipe* inputPipe, const Pipe* outputPipe)
{
    SpawnActions actions;
    if (inputPipe != nullptr)
        actions.duplicate (inputPipe->readEnd.get(), STDIN_FILENO);
    else
        actions.openNull (STDIN_FILENO, O_RDONLY);
    if (outputPipe != nullptr)
        actions.duplicate (outputPipe->writeEnd.get(), STDOUT_FILENO);
    else
        actions.openNull (STDOUT_FILENO, O_WRONLY);
    // stderr always goes to /dev/null, so nothing the child writes there is kept.
    actions.openNull (STDERR_FILENO, O_WRONLY);
    actions.closeFrom (STDERR_FILENO + 1);

    SpawnAttributes attributes;
    if (! actions.usable() || ! attributes.usable())
        return -1;

    std::vector<char*> argv;
    argv.reserve (run.arguments.size() + 2);
    // argv[0] is the executable path itself, and the array ends in a null. The const_casts only
    // satisfy posix_spawn's signature.
    argv.push_back (const_cast<char*> (run.executable.c_str()));
    for (const auto& argument : run.arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    pid_t pid = -1;
    if (posix_spawn (&pid, run.executable.c_str(), actions.get(), attributes.get(), argv.data(), environ) != 0)
        return -1;
    return pid;
}

// ---- collecting -------------------------------------------------------------

enum class Collected
{
    notYet,
    done,
    lost
};

Collected collectWithoutWaiting (pid_t pid, int& status)
{
    for (;;)
    {
        // Loops only on EINTR. Any other error, such as ECHILD when the child was already reaped
        // elsewhere, counts as lost.
        const pid_t result = waitpid (pid, &status, WNOHANG);
        if (result == pid)
            return Collected::done;
        if (result == 0)
            return Collected::notYet;
        if (errno != EINTR)
            return Collected::lost;
    }
}

void collectInBackground (pid_t pid)
{
    try
    {
        // Blocks until the child ends so that it does not linger as a zombie. Detached, the thread
        // outlives its caller.
        std::thread ([pid] {
            int status = 0;
            while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    }
    catch (...)
    {
        // No thread to be had: the child stays a zombie until this process ends.
    }
}

void killChild (pid_t pid)
{
    // Signals the whole group first; if that fails, only the child itself.
    if (kill (-pid, SIGKILL) != 0)
        kill (pid, SIGKILL);
}

// True once the child has been collected (or taken by someone else) within
// the time; false when it is still running at the end of it.
bool collectWithin (pid_t pid, Milliseconds time)
{
    // A negative time becomes zero, so the child is still checked once.
    const auto giveUp = Clock::now() + std::max (Milliseconds (0), time);
    int status = 0;
    for (;;)
    {
        if (collectWithoutWaiting (pid, status) != Collected::notYet)
            return true;
        if (Clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for (Milliseconds (1));
    }
}

// Kills the child (and anything it started) and collects it within the grace time.
void killAndCollect (pid_t pid, Milliseconds grace)
{
    killChild (pid);
    if (! collectWithin (pid, grace))
        collectInBackground (pid);
}

// ---- the running child ------------------------------------------------------

class ChildSession
{
public:
    // The deadline is fixed at construction; a negative time limit makes it immediate.
    ChildSession (const BoundedChildRun& runToUse, pid_t childPid, Descriptor inputEnd, Descriptor outputEnd)
        : run (runToUse), pid (childPid), input (std::move (inputEnd)), output (std::move (outputEnd)),
          deadline (Clock::now() + std::max (Milliseconds (0), run.timeLimit))
    {
    }

    BoundedChildResult wait()
    {
        // Non-blocking ends let feedInput and drainOutput return on EAGAIN instead of stalling
        // past the deadline.
        if ((input.isOpen() && ! setNonBlocking (input.get())) || (output.isOpen() && ! setNonBlocking (output.get())))
            return endByKilling (ChildEnd::inputRefused);

        for (;;)
        {
            int status = 0;
            // Exit is checked before the stop request and deadline, so a child that has already
            // ended reports its own status.
            const Collected collected = collectWithoutWaiting (pid, status);
            if (collected == Collected::lost)
                return finish (ChildEnd::lost);
            if (collected == Collected::done)
                return endWithStatus (status);

            if (run.stopToken.stop_requested())
                return endByKilling (ChildEnd::stopped);
            if (Clock::now() >= deadline)
                return endByKilling (ChildEnd::timedOut);
            if (inputFailed)
                return endByKilling (ChildEnd::inputRefused);
            if (outputOverflowed)
                return endByKilling (ChildEnd::outputTooLarge);

            waitForPipes();
        }
    }

private:
    void waitForPipes()
    {
        std::array<pollfd, 2> fds {};
        nfds_t count = 0;
        int inputIndex = -1;
        int outputIndex = -1;
        if (input.isOpen())
        {
            // The indices record where each descriptor went, since either pipe may be absent.
            inputIndex = int (count);
            fds[count++] = pollfd { input.get(), POLLOUT, 0 };
        }
        if (output.isOpen())
        {
            outputIndex = int (count);
            fds[count++] = pollfd { output.get(), POLLIN, 0 };
        }

        // ceil keeps a remaining 0.3 ms from becoming a 0 ms poll. The slice is then clamped to
        // 1..50 ms with pipes, 1..5 ms without, and 1 ms once the deadline has passed.
        const auto left = std::chrono::ceil<Milliseconds> (deadline - Clock::now());
        const auto slice = std::clamp (left, Milliseconds (1), count == 0 ? childCheckSlice : pollSlice);
        if (count == 0)
        {
            std::this_thread::sleep_for (slice);
            return;
        }
        if (poll (fds.data(), count, int (slice.count())) <= 0)
            return; // nothing yet, or interrupted: the loop checks again

        // Any event, including a hang-up or error, runs the handler, and the failing read or write
        // then settles the state.
        if (inputIndex >= 0 && fds[size_t (inputIndex)].revents != 0)
            feedInput();
        if (outputIndex >= 0 && fds[size_t (outputIndex)].revents != 0)
            drainOutput();
    }

    void feedInput()
    {
        // run.input is set here, because an input pipe exists only when it was given.
        const std::string& bytes = *run.input;
        while (inputOffset < bytes.size())
        {
            const ssize_t written = write (input.get(), bytes.data() + inputOffset, bytes.size() - inputOffset);
            if (written > 0)
            {
                inputOffset += size_t (written);
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            inputFailed = true; // the reader went away (EPIPE) or the pipe broke
            return;
        }
        // Every byte is in the pipe: the child now sees the end of its input.
        input.close();
    }

    void drainOutput()
    {
        std::array<char, 4096> buffer {};
        for (;;)
        {
            const ssize_t count = read (output.get(), buffer.data(), buffer.size());
            if (count > 0)
            {
                // Checked before appending, so collectedOutput never exceeds outputLimit. For
                // example, with a limit of 10000 and 8192 bytes held, a 4096-byte read overflows.
                if (collectedOutput.size() + size_t (count) > run.outputLimit)
                {
                    outputOverflowed = true;
                    // Closing the output stops further polling of it; wait then kills the child as
                    // outputTooLarge.
                    output.close();
                    return;
                }
                collectedOutput.append (buffer.data(), size_t (count));
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            output.close(); // end of output, or a broken pipe
            return;
        }
    }

    BoundedChildResult endWithStatus (int status)
    {
        // What the child wrote before ending is still in the pipe; a
        // descendant that kept the pipe open is not waited for.
        if (output.isOpen())
            drainOutput();
        if (outputOverflowed)
            return finish (ChildEnd::outputTooLarge);
        // An input end still open means the child exited before taking every byte.
        if (input.isOpen() || inputFailed)
            return finish (ChildEnd::inputRefused);
        if (WIFEXITED (status))
        {
            BoundedChildResult result = finish (ChildEnd::exited);
            result.exitCode = WEXITSTATUS (status);
            return result;
        }
        return finish (ChildEnd::signalled);
    }

    BoundedChildResult endByKilling (ChildEnd end)
    {
        // Killed before its input is closed, so a child never sees the end
        // of an input that did not reach it whole.
        killAndCollect (pid, run.killGrace);
        return finish (end);
    }

    BoundedChildResult finish (ChildEnd end)
    {
        input.close();
        output.close();
        BoundedChildResult result;
        result.end = end;
        // Output is kept only for a normal exit; every other end discards it.
        if (end == ChildEnd::exited)
            result.output = std::move (collectedOutput);
        return result;
    }

    const BoundedChildRun& run;
    const pid_t pid;
    Descriptor input;
    Descriptor output;
    const Clock::time_point deadline;
    std::size_t inputOffset = 0;
    bool inputFailed = false;
    bool outputOverflowed = false;
    std::string collectedOutput;
};
} // namespace

// Blocks SIGPIPE for this thread only, so writes to a closed pipe fail with EPIPE. Whether SIGPIPE
// was already blocked or pending is recorded for the destructor.
ThreadSigpipeBlock::ThreadSigpipeBlock()
{
    sigset_t pipeOnly;
    sigemptyset (&pipeOnly);
    sigaddset (&pipeOnly, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeOnly, &previousMask);
    wasBlocked = sigismember (&previousMask, SIGPIPE) == 1;

    sigset_t pending;
    sigemptyset (&pending);
    sigpending (&pending);
    wasPending = sigismember (&pending, SIGPIPE) == 1;
}

ThreadSigpipeBlock::~ThreadSigpipeBlock()
{
    if (wasBlocked)
        return; // the mask is as it was, and so is anything pending

    // A SIGPIPE that became pending during the block came from these writes. A zero-timeout
    // sigtimedwait consumes it before the mask is restored, so it is not delivered afterwards. One
    // already pending beforehand is left alone.
    if (! wasPending)
    {
        sigset_t pending;
        sigemptyset (&pending);
        sigpending (&pending);
        if (sigismember (&pending, SIGPIPE) == 1)
        {
            sigset_t pipeOnly;
            sigemptyset (&pipeOnly);
            sigaddset (&pipeOnly, SIGPIPE);
            const timespec none { 0, 0 };
            while (sigtimedwait (&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {}
        }
    }
    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
}

// Returns null when either pipe or the spawn fails. The parent keeps the write end of the child's
// stdin and the read end of its stdout.
std::unique_ptr<PipedChild> PipedChild::start (const std::string& executable, const std::vector<std::string>& arguments)
{
    std::optional<Pipe> inputPipe = makePipe();
    std::optional<Pipe> outputPipe = makePipe();
    if (! inputPipe || ! outputPipe)
        return nullptr;

    BoundedChildRun run;
    run.executable = executable;
    run.arguments = arguments;
    const pid_t pid = spawnChild (run, &*inputPipe, &*outputPipe);
    if (pid < 1)
        return nullptr;

    // With the child's ends closed here, each side sees end-of-file once the other closes its end.
    inputPipe->readEnd.close();
    outputPipe->writeEnd.close();
    const int inputFd = inputPipe->writeEnd.get();
    const int outputFd = outputPipe->readEnd.get();
    // Owned by the new object from here on.
    std::unique_ptr<PipedChild> child (new PipedChild (pid, inputFd, outputFd));
    // Released only after construction: if new throws, the Descriptors still close both ends.
    static_cast<void> (inputPipe->writeEnd.release());
    static_cast<void> (outputPipe->readEnd.release());
    return child;
}

PipedChild::PipedChild (pid_t childPid, int inputFd, int outputFd) noexcept
    : pid (childPid), inputEnd (inputFd), outputEnd (outputFd)
{
}

PipedChild::~PipedChild()
{
    end();
}

void PipedChild::end (std::chrono::milliseconds grace, std::chrono::milliseconds killGrace)
{
    // Closing the input first lets a child that reads to end-of-file finish by itself within grace
    // before it is killed.
    if (inputEnd >= 0)
        ::close (std::exchange (inputEnd, -1));
    if (pid > 0 && ! collectWithin (pid, grace))
        killAndCollect (pid, killGrace);
    // Resetting pid and the descriptors makes a later end(), including the destructor's, do
    // nothing.
    pid = -1;
    if (outputEnd >= 0)
        ::close (std::exchange (outputEnd, -1));
}

BoundedChildResult runBoundedChild (const BoundedChildRun& run)
{
    // Held for the whole run, so feedInput's write to a child that has gone returns EPIPE instead
    // of signalling.
    const ThreadSigpipeBlock noSigpipe;

    std::optional<Pipe> inputPipe;
    std::optional<Pipe> outputPipe;
    if (run.input)
        if (! (inputPipe = makePipe()))
            return {};
    if (run.captureOutput)
        if (! (outputPipe = makePipe()))
            return {};

    const pid_t pid = spawnChild (run, inputPipe ? &*inputPipe : nullptr, outputPipe ? &*outputPipe : nullptr);
    if (pid < 1)
        return {};

    // The child's ends belong to the child alone from here on.
    Descriptor inputEnd;
    Descriptor outputEnd;
    if (inputPipe)
    {
        // The child's ends belong to it alone; closing the parent's copies lets end-of-file
        // arrive.
        inputPipe->readEnd.close();
        inputEnd = std::move (inputPipe->writeEnd);
    }
    if (outputPipe)
    {
        outputPipe->writeEnd.close();
        outputEnd = std::move (outputPipe->readEnd);
    }

    ChildSession session (run, pid, std::move (inputEnd), std::move (outputEnd));
    // Each path ends with the child reaped, found lost, or handed to a background reaper.
    return session.wait();
}
} // namespace tavo::melody::detail
