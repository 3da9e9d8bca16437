#include "melody/common/ChildLaunch.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/close_range.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVO_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TAVO_THREAD_SANITIZER 1
#endif

#if defined(__x86_64__) && ! defined(TAVO_THREAD_SANITIZER)
#define TAVO_LAUNCH_SHARING_MEMORY 1
#endif

namespace tavo::melody
{
namespace
{
#if defined(__x86_64__)
// A system call made directly: no C library function (a lazily bound one
// would run the dynamic linker in the child), no errno, nothing a sanitizer
// or a preloaded library stands in front of. -errno on failure.
[[gnu::always_inline]] inline long directCall (long number, long first = 0, long second = 0, long third = 0, long fourth = 0) noexcept
{
    long result = 0;
    register long fourthRegister asm ("r10") = fourth;
    asm volatile ("syscall"
                  : "=a"(result)
                  : "a"(number), "D"(first), "S"(second), "d"(third), "r"(fourthRegister)
                  : "rcx", "r11", "memory");
    return result;
}
#else
long directCall (long number, long first = 0, long second = 0, long third = 0, long fourth = 0) noexcept
{
    const int saved = errno;
    long result = ::syscall (number, first, second, third, fourth);
    if (result == -1)
        result = -errno;
    errno = saved;
    return result;
}
#endif

template <typename Pointer>
[[gnu::always_inline]] inline long argument (Pointer* pointer) noexcept
{
    return long (reinterpret_cast<std::uintptr_t> (pointer));
}

// What follows runs in the new child as well: direct system calls only, and
// no instrumentation, whose bookkeeping would live in the memory it shares.
__attribute__ ((no_sanitize ("address", "thread", "undefined"))) long fillPipe (int writeEnd, const char* bytes, std::size_t size) noexcept
{
    long result = directCall (SYS_fcntl, writeEnd, F_GETPIPE_SZ);
    if (result >= 0 && std::size_t (result) < size)
        result = directCall (SYS_fcntl, writeEnd, F_SETPIPE_SZ, long (size));
    if (result >= 0)
        result = directCall (SYS_fcntl, writeEnd, F_GETFL);
    if (result >= 0)
        result = directCall (SYS_fcntl, writeEnd, F_SETFL, result | O_NONBLOCK);
    while (result >= 0 && size > 0)
    {
        const long written = directCall (SYS_write, writeEnd, argument (bytes), long (size));
        if (written == -EINTR)
            continue;
        if (written <= 0)
        {
            result = written < 0 ? written : -EIO;
            break;
        }
        bytes += written;
        size -= std::size_t (written);
    }
    directCall (SYS_close, writeEnd);
    return result < 0 ? result : 0;
}

#if defined(TAVO_LAUNCH_SHARING_MEMORY)
// The kernel's own sigaction record (x86-64): a default action, no mask.
struct KernelSigaction
{
    std::uintptr_t handler = 0;   // SIG_DFL
    unsigned long flags = 0;
    std::uintptr_t restorer = 0;
    std::uint64_t mask = 0;
};

constexpr long kernelSignals = 64;
constexpr long kernelSigsetSize = sizeof (std::uint64_t);

// In the new child: the read end of a pipe that holds the input bytes and
// has no writer, above the standard streams.
__attribute__ ((no_sanitize ("address", "thread", "undefined"))) long pipeHoldingInput (const ExecImage& image) noexcept
{
    int ends[2] = { -1, -1 };
    long result = directCall (SYS_pipe2, argument (ends), O_CLOEXEC);
    if (result >= 0)
        result = fillPipe (ends[1], image.inputBytes, image.inputSize);
    if (result < 0 || ends[0] > STDERR_FILENO)
        return result < 0 ? result : ends[0];
    return directCall (SYS_fcntl, ends[0], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

__attribute__ ((no_sanitize ("address", "thread", "undefined"))) long placeOn (int descriptor, int target) noexcept
{
    if (descriptor == target)
        return directCall (SYS_fcntl, descriptor, F_SETFD, 0);
    return directCall (SYS_dup3, descriptor, target, 0);
}

// In the new child, up to its exec; what failed as -errno.
__attribute__ ((no_sanitize ("address", "thread", "undefined"))) long prepareAndExec (const ExecImage& image) noexcept
{
    // This child has a copy of the host's signal handlers: each goes back to
    // its default before any signal is let through (ignored signals would
    // stay ignored across the exec). SIGKILL and SIGSTOP refuse, as they may.
    const KernelSigaction defaultAction;
    for (long signal = 1; signal <= kernelSignals; ++signal)
        directCall (SYS_rt_sigaction, signal, argument (&defaultAction), 0, kernelSigsetSize);

    long input = image.input;
    if (image.inputBytes != nullptr)
        input = pipeHoldingInput (image);
    long result = input;
    if (result >= 0)
        result = directCall (SYS_setpgid, 0, 0);
    if (result >= 0)
        result = placeOn (int (input), STDIN_FILENO);
    if (result >= 0)
        result = placeOn (image.output, STDOUT_FILENO);
    if (result >= 0)
        result = placeOn (image.errorOutput, STDERR_FILENO);
    if (result >= 0)
        result = directCall (SYS_close_range, STDERR_FILENO + 1, long (~0u), CLOSE_RANGE_CLOEXEC);
    if (result < 0)
        return result;
    const std::uint64_t noSignals = 0;
    directCall (SYS_rt_sigprocmask, SIG_SETMASK, argument (&noSignals), 0, kernelSigsetSize);
    return directCall (SYS_execve, argument (image.path), argument (image.argv), argument (image.envp));
}

struct Launch
{
    const ExecImage* image = nullptr;
    volatile int error = 0;   // written by the child before it ends, read once it has
};

__attribute__ ((no_sanitize ("address", "thread", "undefined"))) int runInChild (void* launchArgument) noexcept
{
    auto* launch = static_cast<Launch*> (launchArgument);
    launch->error = int (-prepareAndExec (*launch->image));
    directCall (SYS_exit_group, 127);
    return 127;
}

// The child's stack, with a guard page below it.
class ChildStack
{
public:
    ChildStack() noexcept
    {
        void* mapped = ::mmap (nullptr, guard() + usable, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        base = static_cast<char*> (mapped);
        if (::mprotect (base + guard(), usable, PROT_READ | PROT_WRITE) != 0)
        {
            ::munmap (base, guard() + usable);
            base = nullptr;
        }
    }

    ~ChildStack()
    {
        if (base != nullptr)
            ::munmap (base, guard() + usable);
    }

    ChildStack (const ChildStack&) = delete;
    ChildStack& operator= (const ChildStack&) = delete;

    bool isUsable() const noexcept { return base != nullptr; }
    void* top() const noexcept { return base + guard() + usable; }

private:
    static std::size_t guard() noexcept { return std::size_t (::sysconf (_SC_PAGESIZE)); }

    static constexpr std::size_t usable = 64 * 1024;
    char* base = nullptr;
};

// close_range's close-on-exec mode (Linux 5.11), which the child needs, on
// a descriptor that is close-on-exec already.
bool closeOnExecRangesWork (int descriptor) noexcept
{
    return directCall (SYS_close_range, descriptor, descriptor, CLOSE_RANGE_CLOEXEC) == 0;
}
#endif
} // namespace

int fillPipeAndClose (int writeEnd, const char* bytes, std::size_t size) noexcept
{
    return int (-fillPipe (writeEnd, bytes, size));
}

LaunchedChild launchSharingMemory (const ExecImage& image) noexcept
{
    LaunchedChild launched;
#if defined(TAVO_LAUNCH_SHARING_MEMORY)
    ChildStack stack;
    if (! stack.isUsable() || ! closeOnExecRangesWork (image.errorOutput))
    {
        launched.refused = true;
        return launched;
    }
    Launch launch;
    launch.image = &image;

    // Every signal blocked across the clone: the child inherits the mask and
    // lets signals through only after its handlers are back at their
    // defaults. The exit signal is the usual one, so a host that ignores
    // SIGCHLD or reaps every child can still collect it.
    sigset_t all;
    sigfillset (&all);
    sigset_t previous;
    pthread_sigmask (SIG_SETMASK, &all, &previous);
    int pidfd = -1;
    const int pid = ::clone (runInChild, stack.top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &launch, &pidfd, nullptr, nullptr);
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);

    if (pid < 0)
    {
        launched.refused = true;
        return launched;
    }
    launched.pid = pid;
    launched.pidfd = FileDescriptor (pidfd);
    launched.startError = launch.error;
#else
    static_cast<void> (image);
    launched.refused = true;
#endif
    return launched;
}
} // namespace tavo::melody
