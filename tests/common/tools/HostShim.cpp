// Preloaded into a test process, this stands between it and the C library's
// clone(), syscall() and ioctl() to play a host the child-process code has to
// live with:
//   TAVO_TEST_CLONE=enomem   every clone fails with ENOMEM
//   TAVO_TEST_CLONE=eagain   every clone fails with EAGAIN (a host at its
//                            process limit, a sandbox that refuses it)
//   TAVO_TEST_CLONE=fork     a helper process is forked right before each
//                            clone (a host thread forking a helper that does
//                            not exec): it holds a copy of every descriptor
//                            open at that moment and lives 30 s unless
//                            killed; its pid is appended to the file named
//                            by TAVO_TEST_HELPER_PIDS.
//   TAVO_TEST_PIDFD=old      a kernel before Linux 6.9: pidfd_send_signal
//                            takes no flags (EINVAL) and a pidfd keeps no
//                            exit status (PIDFD_GET_INFO fails with ENOTTY)
//   TAVO_TEST_PIDFD_INFO=first-esrch
//                            the first PIDFD_GET_INFO about each process
//                            fails with ESRCH, as the kernel answers when
//                            asked in the instant a collected child is
//                            released
//   TAVO_TEST_PIDFD_INFO=esrch
//                            every PIDFD_GET_INFO fails with ESRCH, as a
//                            kernel that keeps no status (6.13, 6.14)
//                            answers once the child is gone
// tavoHostShimMostInfoQuestions() tells how many PIDFD_GET_INFO questions
// the most asked-about process got (processes are told apart by their
// pidfd's inode, one per process on Linux 6.9 and later).
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{
using SyscallFunction = long (*) (long, ...);
using CloneFunction = int (*) (int (*) (void*), void*, int, void*, ...);
using IoctlFunction = int (*) (int, unsigned long, ...);

bool settingIs (const char* name, const char* value)
{
    const char* setting = std::getenv (name);
    return setting != nullptr && std::strcmp (setting, value) == 0;
}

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
    return settingIs ("TAVO_TEST_PIDFD", "old");
}

// What this process plays for clone; 0 when the call goes through untouched.
int cloneRefusal()
{
    if (settingIs ("TAVO_TEST_CLONE", "enomem"))
        return ENOMEM;
    if (settingIs ("TAVO_TEST_CLONE", "eagain"))
        return EAGAIN;
    return 0;
}

// PIDFD_GET_INFO questions per process (by the inode of its pidfd).
class InfoQuestions
{
public:
    // How many times the process behind `pidfd` has been asked about,
    // this question included.
    unsigned count (int pidfd)
    {
        struct stat status {};
        if (::fstat (pidfd, &status) != 0)
            return 1;
        const std::lock_guard lock (mutex);
        const unsigned asked = ++questions[status.st_ino];
        most = std::max (most, asked);
        return asked;
    }

    unsigned mostAsked()
    {
        const std::lock_guard lock (mutex);
        return most;
    }

private:
    std::mutex mutex;
    std::unordered_map<ino_t, unsigned> questions;
    unsigned most = 0;
};

InfoQuestions& infoQuestions()
{
    static InfoQuestions questions;
    return questions;
}

// The error this process plays for a PIDFD_GET_INFO on `pidfd`; 0 when the
// kernel answers.
int infoRefusal (int pidfd)
{
    const unsigned asked = infoQuestions().count (pidfd);
    if (playsAnOldKernel())
        return ENOTTY;
    if (settingIs ("TAVO_TEST_PIDFD_INFO", "esrch"))
        return ESRCH;
    if (settingIs ("TAVO_TEST_PIDFD_INFO", "first-esrch") && asked == 1)
        return ESRCH;
    return 0;
}
} // namespace

extern "C" unsigned tavoHostShimMostInfoQuestions()
{
    return infoQuestions().mostAsked();
}

extern "C" int clone (int (*function) (void*), void* stack, int flags, void* argument, ...)
{
    va_list list;
    va_start (list, argument);
    void* parentTid = va_arg (list, void*);
    void* tls = va_arg (list, void*);
    void* childTid = va_arg (list, void*);
    va_end (list);

    if (const int error = cloneRefusal())
    {
        errno = error;
        return -1;
    }
    if (settingIs ("TAVO_TEST_CLONE", "fork"))
        forkHelper();
    static const auto next = reinterpret_cast<CloneFunction> (::dlsym (RTLD_NEXT, "clone"));
    return next (function, stack, flags, argument, parentTid, tls, childTid);
}

extern "C" long syscall (long number, ...)
{
    va_list list;
    va_start (list, number);
    long arguments[6];
    for (long& argument : arguments)
        argument = va_arg (list, long);
    va_end (list);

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
    if (((request >> 8) & 0xFF) == 0xFF && (request & 0xFF) == 11)
    {
        if (const int error = infoRefusal (fd))
        {
            errno = error;
            return -1;
        }
    }
    static const auto next = reinterpret_cast<IoctlFunction> (::dlsym (RTLD_NEXT, "ioctl"));
    return next (fd, request, argument);
}
