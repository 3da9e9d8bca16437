#pragma once

#include "melody/common/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tavo::melody
{
// One child process run under a hard time limit, its start included. The
// child gets standard input from a pipe that holds all of `input` before the
// program starts and has no writer left (or /dev/null), standard output into
// a pipe drained while it runs (or /dev/null) and standard error on
// /dev/null; no other descriptor of this process reaches it. It runs in a
// process group of its own, which is killed as a whole when the run ends,
// also when the child ended by itself: nothing it started outlives it, and
// its output is what the pipe held when it ended (bytes a descendant writes
// later are not part of it). Signals, statuses and leftovers as ChildProcess
// promises.
struct BoundedChildRun
{
    std::string executable;               // absolute path, run as it is (no PATH search)
    std::vector<std::string> arguments;   // after the program name, which is `executable`
    std::optional<std::string> input;     // bytes for standard input, at most maxChildInputBytes; nothing: /dev/null
    bool captureOutput = false;
    std::size_t outputLimit = 65536;      // more output than this ends the run
    std::chrono::milliseconds timeLimit { 5000 };   // from the call on, the start included
    std::chrono::milliseconds killGrace { 1000 };   // time a killed child gets to be collected
    std::stop_token stopToken;
    // The child hands its work to a process that leaves the group on its own
    // (a detaching starter such as `setsid --fork`): when the child ends by
    // itself its group is left alone, since that process may not have left
    // it yet. A child that is killed still takes its group with it.
    bool handsWorkToOwnSession = false;
};

enum class ChildEnd
{
    notStarted,       // the child could not be started
    exited,           // ended by itself with `exitCode`
    signalled,        // ended by a signal it did not get from us
    timedOut,         // killed at the time limit
    stopped,          // killed on a stop request
    outputTooLarge,   // killed for writing more than the output limit
    inputRefused,     // more input than a pipe holds: not started
    lost              // its status could not be collected (taken by someone else); never a success
};

struct BoundedChildResult
{
    ChildEnd end = ChildEnd::notStarted;
    int exitCode = -1;
    std::string output;

    // Only a child that took all its input and exited normally with 0.
    bool succeeded() const noexcept { return end == ChildEnd::exited && exitCode == 0; }
};

// Starts the child and returns once it has ended and been collected, or has
// been killed (at the time limit, on a stop request, or for too much
// output). A killed child that cannot be collected within the grace time is
// collected later (ChildProcess::killAndCollect). Never throws for failures
// of the child; never raises SIGPIPE.
BoundedChildResult runBoundedChild (const BoundedChildRun& run);

// A child that runs until this process ends it, talking through two pipes:
// this process writes the child's standard input and reads its standard
// output (both ends close-on-exec here); standard error goes to /dev/null and
// no other descriptor reaches the child. It runs in a process group of its
// own, which is killed as a whole when the child is ended, also when it ended
// by itself.
class PipedChild
{
public:
    // Nothing when the child could not be started.
    static std::unique_ptr<PipedChild> start (const std::string& executable, const std::vector<std::string>& arguments);

    // Ends the child as end() does with its default times.
    ~PipedChild();
    PipedChild (const PipedChild&) = delete;
    PipedChild& operator= (const PipedChild&) = delete;

    int input() const noexcept { return inputEnd; }     // -1 once closed
    int output() const noexcept { return outputEnd; }   // -1 once closed
    pid_t processId() const noexcept { return process ? process->processId() : -1; }

    // Closes the child's input (a child that quits at the end of its input
    // then ends by itself, unless another process holds a copy of that end)
    // and gives it `grace` to exit; then kills its process group, whether the
    // child is still there or not. A killed child that has not ended within
    // `killGrace` is collected later, so this returns within about
    // grace + killGrace. Closes the output last. Does nothing a second time.
    void end (std::chrono::milliseconds grace = std::chrono::milliseconds (250),
              std::chrono::milliseconds killGrace = std::chrono::milliseconds (100));

private:
    PipedChild (ChildProcess childProcess, int inputFd, int outputFd) noexcept;

    std::optional<ChildProcess> process;
    int inputEnd = -1;
    int outputEnd = -1;
};

// Blocks SIGPIPE for the calling thread only (the process's disposition stays
// as the host set it), so writing to a pipe whose reader has gone fails with
// EPIPE instead of ending the process. On destruction a SIGPIPE raised
// meanwhile is discarded and the thread's signal mask is restored.
class ThreadSigpipeBlock
{
public:
    ThreadSigpipeBlock();
    ~ThreadSigpipeBlock();
    ThreadSigpipeBlock (const ThreadSigpipeBlock&) = delete;
    ThreadSigpipeBlock& operator= (const ThreadSigpipeBlock&) = delete;

private:
    sigset_t previousMask {};
    bool wasBlocked = false;
    bool wasPending = false;
};
} // namespace tavo::melody
