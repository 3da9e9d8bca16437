// Preloaded into a test process, this stands between it and the C library's
// syscall() and ioctl() to play a host the child-process code has to live with:
//   TAVO_TEST_CLONE3=enomem  every clone3 fails with ENOMEM (a large host
//                            under strict overcommit)
//   TAVO_TEST_CLONE3=eagain  every clone3 fails with EAGAIN
//   TAVO_TEST_CLONE3=fork    a helper process is forked right before each
//                            clone3 (a host thread forking a helper that does
//                            not exec): it holds a copy of every descriptor
//                            open at that moment and lives 30 s unless
//                            killed; its pid is appended to the file named
//                            by TAVO_TEST_HELPER_PIDS.
//   TAVO_TEST_PIDFD=old      a kernel before Linux 6.9: pidfd_send_signal
//                            takes no flags (EINVAL) and a pidfd keeps no
//                            exit status (PIDFD_GET_INFO fails with ENOTTY)
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{
using SyscallFunction = long (*) (long, ...);

void recordHelper (pid_t helper)
{
    const char* file = std::getenv ("TAVO_TEST_HELPER_PIDS");
    if (file == nullptr)
        return;
    const int fd = ::open (file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[32];
    const int length = std::snprintf (line, sizeof line, "%d\n", int (helper));
    [[maybe_unused]] const auto written = ::write (fd, line, size_t (length));
    ::close (fd);
}

void forkHelper()
{
    const pid_t helper = ::fork();
    if (helper == 0)
    {
        timespec time { 30, 0 };
        while (::nanosleep (&time, &time) != 0 && errno == EINTR) {}
        ::_exit (0);
    }
    if (helper > 0)
        recordHelper (helper);
}

bool playsAnOldKernel()
{
    const char* mode = std::getenv ("TAVO_TEST_PIDFD");
    return mode != nullptr && std::strcmp (mode, "old") == 0;
}

// What this process plays for clone3; 0 when the call goes through untouched.
int refusal (const char* mode)
{
    if (std::strcmp (mode, "enomem") == 0)
        return ENOMEM;
    if (std::strcmp (mode, "eagain") == 0)
        return EAGAIN;
    return 0;
}
} // namespace

extern "C" long syscall (long number, ...)
{
    va_list list;
    va_start (list, number);
    long arguments[6];
    for (long& argument : arguments)
        argument = va_arg (list, long);
    va_end (list);

    const char* mode = std::getenv ("TAVO_TEST_CLONE3");
    if (number == SYS_clone3 && mode != nullptr)
    {
        if (const int error = refusal (mode))
        {
            errno = error;
            return -1;
        }
        if (std::strcmp (mode, "fork") == 0)
            forkHelper();
    }
    if (number == SYS_pidfd_send_signal && arguments[3] != 0 && playsAnOldKernel())
    {
        errno = EINVAL;
        return -1;
    }
    static const auto next = reinterpret_cast<SyscallFunction> (::dlsym (RTLD_NEXT, "syscall"));
    return next (number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
}

extern "C" int ioctl (int fd, unsigned long request, ...)
{
    va_list list;
    va_start (list, request);
    void* argument = va_arg (list, void*);
    va_end (list);

    // PIDFD_GET_INFO: type 0xFF, number 11.
    if (((request >> 8) & 0xFF) == 0xFF && (request & 0xFF) == 11 && playsAnOldKernel())
    {
        errno = ENOTTY;
        return -1;
    }
    using IoctlFunction = int (*) (int, unsigned long, ...);
    static const auto next = reinterpret_cast<IoctlFunction> (::dlsym (RTLD_NEXT, "ioctl"));
    return next (fd, request, argument);
}
