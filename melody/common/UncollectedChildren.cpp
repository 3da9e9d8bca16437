/*
 * Keeps the pidfds of killed children in one process-wide KeptChildren guarded by a mutex.
 * keepUncollectedChild adds one; collectEndedChildren drops those that have ended, polling the
 * rest until its wait runs out. The static's destructor makes a last pass of up to 100 ms.
 */
#include "melody/common/UncollectedChildren.h"

#include "melody/common/ChildStart.h"
#include "melody/common/detail/UncollectedChildrenDetail.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/wait.h>

namespace tavo::melody
{
namespace
{
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr Milliseconds lastWait { 100 };

// True once the child is no longer there to collect: collected now, or by
// someone else before.
bool collectIfEnded (int pidfd) noexcept
{
    siginfo_t info {};
    // A failing wait counts as the child being gone, and a nonzero si_pid as collected now; with
    // WNOHANG a running child leaves si_pid at zero.
    return waitForChild (-1, pidfd, info, WEXITED | WNOHANG) != 0 || info.si_pid != 0;
}

class KeptChildren
{
public:
    KeptChildren() = default;
    ~KeptChildren() { collect (lastWait); }
    KeptChildren (const KeptChildren&) = delete;
    KeptChildren& operator= (const KeptChildren&) = delete;

    void keep (FileDescriptor pidfd) noexcept
    {
        const std::lock_guard lock (mutex);
        // When memory runs out the pidfd is closed on return and the child is no longer kept.
        try
        {
            pidfds.push_back (std::move (pidfd));
        }
        catch (...)
        {
        }
    }

    void collect (Milliseconds wait) noexcept
    {
        const std::lock_guard lock (mutex);
        const auto giveUp = Clock::now() + wait;
        for (;;)
        {
            // Erasing a descriptor closes its pidfd, so each child that has gone is forgotten at
            // once.
            pidfds.erase (std::remove_if (pidfds.begin(), pidfds.end(), [] (const FileDescriptor& fd) { return collectIfEnded (fd.get()); }),
                          pidfds.end());
            const auto left = std::chrono::ceil<Milliseconds> (giveUp - Clock::now());
            // Stops once none are left, the time is up, or the poll list could not be built.
            if (pidfds.empty() || left <= Milliseconds (0) || ! waitForAnyEnd (left))
                return;
        }
    }

    std::size_t count() noexcept
    {
        const std::lock_guard lock (mutex);
        return pidfds.size();
    }

private:
    bool waitForAnyEnd (Milliseconds time) noexcept
    {
        std::vector<pollfd> ends;
        try
        {
            for (const auto& fd : pidfds)
                ends.push_back (pollfd { fd.get(), POLLIN, 0 });
        }
        catch (...)
        {
            return false;
        }
        ::poll (ends.data(), nfds_t (ends.size()), int (time.count()));
        return true;
    }

    std::mutex mutex;
    std::vector<FileDescriptor> pidfds;
};

KeptChildren& keptChildren()
{
    // Made on first use and destroyed when the library is unloaded or the process ends, which runs
    // the last collect.
    static KeptChildren children;
    return children;
}
} // namespace

void keepUncollectedChild (FileDescriptor pidfd) noexcept
{
    if (pidfd.isOpen())
        keptChildren().keep (std::move (pidfd));
}

void collectEndedChildren (std::chrono::milliseconds wait) noexcept
{
    keptChildren().collect (wait);
}

namespace detail
{
std::size_t uncollectedChildCount() noexcept
{
    return keptChildren().count();
}
} // namespace detail
} // namespace tavo::melody
