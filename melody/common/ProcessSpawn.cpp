/*
 * Runs child processes in two ways. runBoundedChild starts one through ChildProcess and hands the
 * read end of its output pipe to a ChildSession, whose loop checks end, stop request, deadline and
 * overflow before each poll; finish builds the result. PipedChild holds a started ChildProcess and
 * the two pipe ends this process keeps, and end() closes input, waits, kills the group and
 * collects. ThreadSigpipeBlock brackets the calling thread's SIGPIPE mask. The child's end of each
 * pipe is closed here only after the start, so that end of output arrives once the child side has
 * gone.
 */
#include "melody/common/ProcessSpawn.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tavo::melody
{
namespace
{
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr Milliseconds pollSlice { 50 };
constexpr Milliseconds childCheckSlice { 5 };

// Bytes waiting in a pipe; nothing when that cannot be told.
std::optional<std::size_t> bytesWaiting (int fd)
{
    int count = 0;
    // FIONREAD reports an int; a failed call or a negative count is taken as unknown, not as zero.
    if (::ioctl (fd, FIONREAD, &count) != 0 || count < 0)
        return std::nullopt;
    return std::size_t (count);
}

// ---- the running child ------------------------------------------------------

class ChildSession
{
public:
    ChildSession (const BoundedChildRun& runToUse, ChildProcess& childProcess, FileDescriptor outputEnd, Clock::time_point endOfRun)
        : run (runToUse), child (childProcess), output (std::move (outputEnd)), deadline (endOfRun)
    {
    }

    // The child's state is checked before the stop request and the deadline, so a child that ended
    // just as time ran out is reported by how it ended rather than killed.
    BoundedChildResult wait()
    {
        for (;;)
        {
            if (child.state() != ChildProcess::State::running)
                return endWhenEnded();

            if (run.stopToken.stop_requested())
                return endByKilling (ChildEnd::stopped);
            if (Clock::now() >= deadline)
                return endByKilling (ChildEnd::timedOut);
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
        int outputIndex = -1;
        if (output.isOpen())
        {
            outputIndex = int (count);
            fds[count++] = pollfd { output.get(), POLLIN, 0 };
        }
        // Without a descriptor that tells of the child's end, it is looked at
        // every few milliseconds.
        const bool endIsSignalled = child.endDescriptor() >= 0;
        if (endIsSignalled)
            fds[count++] = pollfd { child.endDescriptor(), POLLIN, 0 };

        const auto left = std::chrono::ceil<Milliseconds> (deadline - Clock::now());
        // The wait is what is left of the run, cut to one slice and at least 1 ms: with 3 ms left
        // it is 3 ms; with none left it is 1 ms, so the loop comes back to the deadline check
        // rather than spinning; with 2 s left it is 50 ms, or 5 ms without an end descriptor.
        const auto slice = std::clamp (left, Milliseconds (1), endIsSignalled ? pollSlice : childCheckSlice);
        if (count == 0)
        {
            std::this_thread::sleep_for (slice);
            return;
        }
        // On a timeout or EINTR nothing is read; errno from a failed poll is not looked at.
        if (poll (fds.data(), count, int (slice.count())) <= 0)
            return; // nothing yet, or interrupted: the loop checks again

        // Any revents, POLLHUP or POLLERR included, leads to a read that sees the end or the error
        // and closes the output, so later polls leave it out.
        if (outputIndex >= 0 && fds[size_t (outputIndex)].revents != 0)
            drainOutput();
    }

    // Reads what the pipe holds, at most `most` bytes.
    void drainOutput (std::size_t most = std::numeric_limits<std::size_t>::max())
    {
        std::array<char, 4096> buffer {};
        while (most > 0)
        {
            const ssize_t count = read (output.get(), buffer.data(), std::min (buffer.size(), most));
            if (count > 0)
            {
                // The limit is checked before appending: with a limit of 65536, 65000 bytes kept
                // and 4096 just read, 69096 is over, so those bytes are dropped and the next pass
                // of wait kills the child with outputTooLarge. Reaching the limit exactly is
                // allowed.
                if (collectedOutput.size() + size_t (count) > run.outputLimit)
                {
                    outputOverflowed = true;
                    output.close();
                    return;
                }
                collectedOutput.append (buffer.data(), size_t (count));
                most -= size_t (count);
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // A count of 0 (every writer gone) or any other error ends reading for good.
            output.close(); // end of output, or a broken pipe
            return;
        }
    }

    // The child has ended (or someone else collected it): what it left
    // running in its group is killed, and its output is what the pipe held
    // when its end was seen. A descendant that writes later adds nothing.
    BoundedChildResult endWhenEnded()
    {
        // The waiting bytes are counted before the group is killed, and only that many are read,
        // so what a descendant writes after this point is not taken. When the count is unknown,
        // reading goes on until the pipe is empty or closed.
        std::optional<std::size_t> outputLeft;
        if (output.isOpen())
            outputLeft = bytesWaiting (output.get());
        if (! run.handsWorkToOwnSession)
            child.killGroup();
        if (output.isOpen())
            drainOutput (outputLeft.value_or (std::numeric_limits<std::size_t>::max()));

        // Overflow is checked after collecting because the final drain above may itself pass the
        // limit.
        const auto status = child.collect();
        if (! status)
            return finish (ChildEnd::lost);
        if (outputOverflowed)
            return finish (ChildEnd::outputTooLarge);
        if (status->exited)
        {
            BoundedChildResult result = finish (ChildEnd::exited);
            result.exitCode = status->exitCode;
            return result;
        }
        return finish (ChildEnd::signalled);
    }

    BoundedChildResult endByKilling (ChildEnd end)
    {
        child.killAndCollect (run.killGrace);
        return finish (end);
    }

    // Only an exited child keeps its output; every other end returns it empty.
    BoundedChildResult finish (ChildEnd end)
    {
        output.close();
        BoundedChildResult result;
        result.end = end;
        if (end == ChildEnd::exited)
            result.output = std::move (collectedOutput);
        return result;
    }

    const BoundedChildRun& run;
    ChildProcess& child;
    FileDescriptor output;
    const Clock::time_point deadline;
    bool outputOverflowed = false;
    std::string collectedOutput;
};
} // namespace

// Records whether SIGPIPE was already blocked and already pending, so the destructor discards only
// a SIGPIPE raised while this object lived.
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
            // With a zero timeout this takes the pending SIGPIPE without waiting, so restoring the
            // mask cannot deliver it; EINTR is retried.
            while (sigtimedwait (&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {}
        }
    }
    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
}

std::unique_ptr<PipedChild> PipedChild::start (const std::string& executable, const std::vector<std::string>& arguments)
{
    // Both pipes are made before the start; on any failure the Pipe objects close what was opened.
    std::optional<Pipe> inputPipe = makePipe();
    std::optional<Pipe> outputPipe = makePipe();
    if (! inputPipe || ! outputPipe)
        return nullptr;

    ChildInput input;
    input.descriptor = inputPipe->readEnd.get();
    auto process = ChildProcess::start (executable, arguments, input, outputPipe->writeEnd.get());
    if (! process)
        return nullptr;

    // The child holds its own copies now; closing these lets the child see the end of its input
    // once inputEnd is closed, and lets this process see the end of output once the child side has
    // gone.
    inputPipe->readEnd.close();
    outputPipe->writeEnd.close();
    const int inputFd = inputPipe->writeEnd.get();
    const int outputFd = outputPipe->readEnd.get();
    // Owned by the new object from here on.
    std::unique_ptr<PipedChild> child (new PipedChild (std::move (*process), inputFd, outputFd));
    // Released only after the new object holds the raw descriptors, so each is closed once, by
    // end().
    static_cast<void> (inputPipe->writeEnd.release());
    static_cast<void> (outputPipe->readEnd.release());
    return child;
}

PipedChild::PipedChild (ChildProcess childProcess, int inputFd, int outputFd) noexcept
    : process (std::move (childProcess)), inputEnd (inputFd), outputEnd (outputFd)
{
}

PipedChild::~PipedChild()
{
    end();
}

void PipedChild::end (std::chrono::milliseconds grace, std::chrono::milliseconds killGrace)
{
    // Input is closed first so that a child reading to the end of its input can exit within
    // `grace`.
    if (inputEnd >= 0)
        ::close (std::exchange (inputEnd, -1));
    if (process)
    {
        if (process->waitForEnd (grace) == ChildProcess::State::ended)
        {
            // Ended by itself: what it started in its group ends with it.
            process->killGroup();
            process->collect();
        }
        else
        {
            process->killAndCollect (killGrace);
        }
        // Resetting the process makes a second call, including the one from the destructor, skip
        // this block.
        process.reset();
    }
    if (outputEnd >= 0)
        ::close (std::exchange (outputEnd, -1));
}

BoundedChildResult runBoundedChild (const BoundedChildRun& run)
{
    // A negative time limit counts as zero, so the first pass of the session kills a child that is
    // still running.
    const auto deadline = Clock::now() + std::max (Milliseconds (0), run.timeLimit);
    // Too much input is refused before any pipe is made or any child is started.
    if (run.input && run.input->size() > maxChildInputBytes)
    {
        BoundedChildResult refused;
        refused.end = ChildEnd::inputRefused;
        return refused;
    }

    std::optional<Pipe> outputPipe;
    // The read end must not block, so that drainOutput stops on EAGAIN instead of hanging; a
    // failure here returns notStarted.
    if (run.captureOutput)
        if (! (outputPipe = makePipe()) || ! setNonBlocking (outputPipe->readEnd.get()))
            return {};

    ChildInput input;
    if (run.input)
        input.bytes = *run.input;
    auto child = ChildProcess::start (run.executable, run.arguments, input, outputPipe ? outputPipe->writeEnd.get() : -1);
    if (! child)
        return {};

    // The child's end belongs to the child alone from here on.
    FileDescriptor outputEnd;
    if (outputPipe)
    {
        // Without this copy of the write end, the read end reports the end once the child and its
        // group have closed theirs.
        outputPipe->writeEnd.close();
        outputEnd = std::move (outputPipe->readEnd);
    }

    ChildSession session (run, *child, std::move (outputEnd), deadline);
    return session.wait();
}
} // namespace tavo::melody
