#pragma once

#include "melody/common/ProcessSpawn.h"
#include "support/TestFiles.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tavo::melody::test
{
// Why a test that needs the real Secret Service cannot run here. It runs only
// inside the private keyring session that scripts/with-secret-service.sh
// starts (scripts/test.sh runs the suite in one), never against a
// developer's own keyring.
inline std::optional<std::string> secretServiceSkipReason()
{
    const char* bus = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0')
        return "no D-Bus session bus: run under scripts/with-secret-service.sh (scripts/test.sh does) "
               "for a private Secret Service";
    const char* marker = std::getenv ("TAVO_TEST_SECRET_SERVICE");
    if (marker == nullptr || std::string (marker) != "1")
        return "this session bus is not the private test keyring session, and these tests keep away from your own "
               "keyring: run under scripts/with-secret-service.sh";
    return std::nullopt;
}

#define TAVO_NEEDS_SECRET_SERVICE()                                                         \
    do                                                                                     \
    {                                                                                      \
        if (const auto reason = ::tavo::melody::test::secretServiceSkipReason())           \
            GTEST_SKIP() << *reason;                                                       \
    } while (false)

// The built tool, as the build placed it next to the test binaries.
inline std::string credentialProbePath()
{
    return TAVO_CREDENTIAL_PROBE;
}

// A service name of the running test's own, so tests running side by side in
// one keyring never meet.
inline std::string testServiceName (const std::string& suffix = {})
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string ("com.tavorecords.tavomelody.test.") + info->test_suite_name() + "." + info->name() + suffix;
}

struct ProbeRun
{
    int exitCode = -1;       // -1 when the tool did not exit normally
    std::string output;      // standard output and standard error together
};

// Runs the tool through /bin/sh with `shellTail` appended to the command (a
// redirection of standard input, say) and `environment` before it (an `env`
// command); standard error joins standard output.
inline ProbeRun runProbeThroughShell (const std::vector<std::string>& arguments,
                                      const std::string& shellTail,
                                      std::optional<std::string> input = std::nullopt,
                                      const std::string& environment = {})
{
    BoundedChildRun run;
    run.executable = "/bin/sh";
    run.arguments = { "-c", "exec " + environment + " \"$0\" \"$@\" 2>&1 " + shellTail, credentialProbePath() };
    run.arguments.insert (run.arguments.end(), arguments.begin(), arguments.end());
    run.input = std::move (input);
    run.captureOutput = true;
    run.outputLimit = 1 << 20;
    run.timeLimit = std::chrono::milliseconds (30000);
    const auto result = runBoundedChild (run);
    return { result.end == ChildEnd::exited ? result.exitCode : -1, result.output };
}

// Runs the tool with a pipe on standard input when `input` is given.
inline ProbeRun runProbe (const std::vector<std::string>& arguments, std::optional<std::string> input = std::nullopt)
{
    return runProbeThroughShell (arguments, {}, std::move (input));
}

// A stand-in for the tool: a shell script with the given body, in a folder
// of its own that the body reaches as "$DIR".
class FakeProbe
{
public:
    explicit FakeProbe (const std::string& body)
    {
        const auto text = "#!/bin/sh\nDIR='" + folder.path().getFullPathName() + "'\n" + juce::String::fromUTF8 (body.c_str()) + "\n";
        script.replaceWithText (text, false, false, "\n");
        script.setExecutePermission (true);
    }

    const juce::File& file() const noexcept { return script; }
    juce::File child (const juce::String& name) const { return folder.child (name); }
    // What the script wrote into "$DIR/<name>"; nothing when it wrote no such file.
    std::optional<std::string> written (const juce::String& name) const
    {
        const juce::File file = child (name);
        if (! file.existsAsFile())
            return std::nullopt;
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }

private:
    TemporaryFolder folder;
    juce::File script { folder.child ("TavoMelodyCredentialProbe") };
};
} // namespace tavo::melody::test
