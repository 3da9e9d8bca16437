#pragma once

#include "melody/common/ProcessSpawn.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

#include <poll.h>
#include <unistd.h>

namespace tavo::melody::test
{
// One of the user's inter-process locks (an InterProcessFileLock's
// "<name>.lock" in `folder`) held by another process, flock(1), from the
// constructor until destruction. held() tells whether it took it within 5 s.
class OtherProcessLock
{
public:
    OtherProcessLock (const juce::File& folder, const juce::String& name)
    {
        folder.createDirectory();
        const auto file = folder.getChildFile (name + ".lock").getFullPathName().toStdString();
        holder = PipedChild::start ("/usr/bin/flock", { "--exclusive", file, "/bin/sh", "-c", "echo held; exec cat >/dev/null" });
        if (holder == nullptr)
            return;
        pollfd ready { holder->output(), POLLIN, 0 };
        char reply[5] {};
        taken = ::poll (&ready, 1, 5000) == 1 && ::read (holder->output(), reply, 4) == 4 && std::string (reply) == "held";
    }

    bool held() const noexcept { return taken; }

    // The holder quits at the end of its input, which lets the lock go.
    void release()
    {
        if (holder != nullptr)
            holder->end (std::chrono::seconds (5));
        holder.reset();
    }

    ~OtherProcessLock() { release(); }

    OtherProcessLock (const OtherProcessLock&) = delete;
    OtherProcessLock& operator= (const OtherProcessLock&) = delete;

private:
    std::unique_ptr<PipedChild> holder;
    bool taken = false;
};
} // namespace tavo::melody::test
