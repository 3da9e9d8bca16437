#pragma once

// Runs of this test binary of its own with the host shim (tools/HostShim.cpp)
// preloaded, for hosts a test cannot otherwise be in.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tavo::melody::test
{
// The value of a shim setting in this run ("TAVO_TEST_CLONE3", say); empty
// in a run without the shim.
inline std::string shimSetting (const char* name)
{
    const char* value = std::getenv ("TAVO_HOST_SHIM_RUN") != nullptr ? std::getenv (name) : nullptr;
    return value != nullptr ? value : "";
}

inline bool isShimmedRun()
{
    return std::getenv ("TAVO_HOST_SHIM_RUN") != nullptr;
}

// Runs the current test again in a run of this binary of its own, with the
// shim preloaded and `settings` ("NAME=value") in its environment; true when
// it passed there (its output shows in this run's output).
inline bool passesWithShim (const std::vector<std::string>& settings)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string ("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string self = "/proc/self/exe";
    std::vector<char*> argv { self.data(), filter.data(), nullptr };

    std::vector<std::string> variables { "LD_PRELOAD=" TAVO_HOST_SHIM, "TAVO_HOST_SHIM_RUN=1" };
    variables.insert (variables.end(), settings.begin(), settings.end());
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string_view (*variable).rfind ("LD_PRELOAD=", 0) != 0)
            variables.emplace_back (*variable);
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back (variable.data());
    envp.push_back (nullptr);

    pid_t pid = -1;
    if (posix_spawn (&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return false;
    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace tavo::melody::test
