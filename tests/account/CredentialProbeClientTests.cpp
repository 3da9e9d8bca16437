// The probe client against small shell scripts standing in for the tool, and
// end to end with the real tool and the real Secret Service.

#include "CredentialProbeTestSupport.h"

#include "melody/account/CredentialProbeClient.h"
#include "melody/account/detail/CredentialProbeClientDetail.h"
#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavo::melody::test
{
namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs a read through the detail function with the fixed account "acct". The default empty stop
// token can never be signalled, so only the time bound can end the call early.
juce::String load (const FakeProbe& probe, const juce::String& service = "svc", int timeoutMs = 5000,
                   std::stop_token stop = {})
{
    return detail::loadGenericPasswordWithProbe (probe.file(), service, "acct", timeoutMs, std::move (stop));
}

// Deletes "svc"/"acct" through the given script. The result is true only when the script exits 0,
// as DeleteAndWriteSucceedOnlyOnExitZero checks.
bool erase (const FakeProbe& probe, int timeoutMs = 5000)
{
    return detail::deleteGenericPasswordWithProbe (probe.file(), "svc", "acct", timeoutMs);
}

// Writes the secret for "svc"/"acct". The secret reaches the script on its standard input, which
// is why the scripts below drain it with cat.
bool save (const FakeProbe& probe, const juce::String& secret = "secret", int timeoutMs = 5000)
{
    return detail::saveGenericPasswordWithProbe (probe.file(), "svc", "acct", secret, timeoutMs);
}

// Times the work on steady_clock, which never jumps with wall-clock changes, so the time limits
// checked below stay meaningful.
Clock::duration timeOf (const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return Clock::now() - start;
}

// Polls until `condition` holds, for at most 20 s; whether it held.
bool eventually (const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + 20s;
    while (! condition() && Clock::now() < deadline)
        std::this_thread::sleep_for (5ms);
    // Checks once more after the loop, so a condition that turns true just at the deadline still
    // counts as held.
    return condition();
}

// ---- outcomes ---------------------------------------------------------------

TEST (CredentialProbeClient, ReadIsTheTrimmedOutputOfACleanExitOnly)
{
    // Only the first case yields a value, with its blanks and newline trimmed. Output from a
    // script killed by SIGKILL or SIGTERM, or from one that exits 2, is dropped even though bytes
    // were printed. A clean exit with no output also gives "".
    const std::vector<std::pair<std::string, juce::String>> cases {
        { "printf '  token value \\n'", "token value" },
        { "printf 'partial'; kill -9 $$", "" },
        { "printf 'partial'; kill -TERM $$", "" },
        { "printf 'found'; exit 2", "" },
        { "exit 0", "" },
    };
    // Each case builds its own FakeProbe, so the scripts never share a folder or leftover files.
    for (const auto& [body, expected] : cases)
        EXPECT_EQ (load (FakeProbe (body)), expected) << body;
}

TEST (CredentialProbeClient, DeleteAndWriteSucceedOnlyOnExitZero)
{
    // The same bodies serve delete and write. cat drains the write's input first, so only the exit
    // status or signal decides the result.
    const std::vector<std::pair<std::string, bool>> cases {
        { "cat >/dev/null; exit 0", true },
        { "cat >/dev/null; exit 6", false },
        { "cat >/dev/null; kill -9 $$", false },
        { "cat >/dev/null; kill -SEGV $$", false },
    };
    for (const auto& [body, expected] : cases)
    {
        // Each call gets a fresh FakeProbe, so the delete's run leaves nothing for the write to
        // find.
        EXPECT_EQ (erase (FakeProbe (body)), expected) << body;
        EXPECT_EQ (save (FakeProbe (body)), expected) << body;
    }
}

TEST (CredentialProbeClient, OutputThatIsNotWellFormedUtf8IsNoSecret)
{
    // A lone lead byte that JUCE's trim() would take for a blank and step
    // past the end with; an overlong pair; a stray continuation byte.
    const std::vector<std::pair<std::string, juce::String>> cases {
        { "printf '\\351'", "" },
        { "printf ' key\\351'", "" },
        { "printf 'a\\300\\200'", "" },
        { "printf '\\242token'", "" },
        { "printf ' caf\\303\\251 '", utf8 ("caf\xc3\xa9") },
    };
    // Only the last case is well formed. Its blanks are trimmed and its two-byte sequence kept, so
    // any non-ASCII output is not refused on that ground alone.
    for (const auto& [body, expected] : cases)
        EXPECT_EQ (load (FakeProbe (body)), expected) << body;
}

TEST (CredentialProbeClient, WhatAProbeLeftRunningEndsWithItAndAddsNothingToTheSecret)
{
    // Left to itself, the background process would sleep for a minute.
    const FakeProbe probe ("sh -c 'sleep 60; printf garbage' & echo $! > \"$DIR/left\"; printf secret");
    // The script exits at once, but its background child still holds the output pipe. The read
    // must still return just "secret", without the child's later bytes.
    EXPECT_EQ (load (probe), "secret");

    const auto left = probe.written ("left");
    ASSERT_TRUE (left.has_value());
    const pid_t pid = pid_t (std::stol (*left));
    // The process has ended once kill(pid, 0) fails. It has also ended once /proc shows state Z
    // after the command name's closing parenthesis: a zombie runs no more and only waits to be
    // reaped.
    const auto ended = [pid]
    { return ::kill (pid, 0) != 0 || juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString().contains (") Z"); };
    EXPECT_TRUE (eventually (ended)) << "the probe's background process is still running";
}

TEST (CredentialProbeClient, ProbeCallsSucceedWhenTheHostIgnoresOrReapsSigchld)
{
    // The script answers "read" with token. For delete and write it drains its input and exits 0,
    // so every call in the loop below should succeed.
    const FakeProbe probe ("if [ \"$1\" = read ]; then printf token; else cat >/dev/null; fi");
    // Two host setups for SIGCHLD are built here. Under SIG_IGN the kernel reaps children itself
    // and discards their status. The reaping handler collects every finished child, possibly
    // before the client waits for its own.
    const std::vector<std::pair<const char*, struct sigaction>> hosts = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction reaping {};
        reaping.sa_handler = [] (int) {
            // waitpid in the handler can change errno under the interrupted code, so errno is
            // saved and put back.
            const int saved = errno;
            while (::waitpid (-1, nullptr, WNOHANG) > 0) {}
            errno = saved;
        };
        // SA_RESTART makes system calls cut short by the handler resume rather than fail with
        // EINTR.
        reaping.sa_flags = SA_RESTART;
        return std::vector<std::pair<const char*, struct sigaction>> { { "ignored", ignore }, { "reaped", reaping } };
    }();
    for (const auto& [name, action] : hosts)
    {
        struct sigaction previous {};
        sigaction (SIGCHLD, &action, &previous);
        int reads = 0, deletes = 0, writes = 0;
        // Ten rounds of each call give the handler many chances to race the client's own wait.
        for (int round = 0; round < 10; ++round)
        {
            reads += load (probe) == "token" ? 1 : 0;
            deletes += erase (probe) ? 1 : 0;
            writes += save (probe) ? 1 : 0;
        }
        // The previous disposition is restored before the expectations, so later tests run with
        // the host's original SIGCHLD handling.
        sigaction (SIGCHLD, &previous, nullptr);
        EXPECT_EQ (reads, 10) << name;
        EXPECT_EQ (deletes, 10) << name;
        EXPECT_EQ (writes, 10) << name;
    }
}

TEST (CredentialProbeClient, ChildKilledBySignalFailsEvenWhenTheHostIgnoresSigchld)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    // With SIGCHLD ignored the exit status is lost to waitpid. Even so, the client must not take
    // the killed script's partial output, or its end, as success.
    sigaction (SIGCHLD, &ignore, &previous);

    const FakeProbe crashing ("printf 'partial'; kill -9 $$");
    const juce::String read = load (crashing);
    const bool deleted = erase (crashing);
    const bool written = save (crashing);
    sigaction (SIGCHLD, &previous, nullptr);

    EXPECT_EQ (read, "");
    EXPECT_FALSE (deleted);
    EXPECT_FALSE (written);
}

TEST (CredentialProbeClient, OutputOverTheLimitFailsPromptly)
{
    // More than a pipe holds: a client that collects output only after the
    // child ends would wait for the time limit, a minute here.
    const FakeProbe flooding ("head -c 100000 /dev/zero | tr '\\0' 'a'");
    // The "unset" value shows whether load really returned "" rather than leaving the variable
    // untouched.
    juce::String read = "unset";
    // With a 60 s bound, only enforcing the output limit while the child runs can end the call
    // within the 20 s checked below.
    const auto elapsed = timeOf ([&] { read = load (flooding, "svc", 60000); });
    EXPECT_EQ (read, "");
    EXPECT_LT (elapsed, 20s);

    // Exactly 65,536 bytes come back whole. The output limit therefore lies between 65,536 and the
    // 100,000 bytes refused above.
    const FakeProbe largest ("head -c 65536 /dev/zero | tr '\\0' 'b'");
    EXPECT_EQ (load (largest).length(), 65536);
}

// ---- time bound and stop ---------------------------------------------------

TEST (CredentialProbeClient, HangingToolEndsAtTheBound)
{
    // Not `exec sleep`: the sleeping grandchild keeps the output pipe open.
    // Left to itself the tool would hang for a minute; each call waits out
    // its bound, then ends it (far sooner than the tool would end).
    const FakeProbe hanging ("cat >/dev/null; sleep 60");
    // 400 ms is the bound each of the three calls is given.
    static constexpr int bound = 400;
    // At least the bound shows the call waited its full time. Under 20 s, far short of the 60 s
    // sleep, shows it then ended the tool rather than waiting for it.
    const auto expectEndsAtTheBound = [] (const char* call, Clock::duration took)
    {
        EXPECT_GE (took, std::chrono::milliseconds (bound)) << call;
        EXPECT_LT (took, 20s) << call;
    };

    // The starting values are the opposite of the expected results, so each expectation proves the
    // call assigned.
    juce::String read = "unset";
    expectEndsAtTheBound ("read", timeOf ([&] { read = load (hanging, "svc", bound); }));
    EXPECT_EQ (read, "");

    bool deleted = true;
    expectEndsAtTheBound ("delete", timeOf ([&] { deleted = erase (hanging, bound); }));
    EXPECT_FALSE (deleted);

    bool written = true;
    expectEndsAtTheBound ("write", timeOf ([&] { written = save (hanging, "secret", bound); }));
    EXPECT_FALSE (written);
}

TEST (CredentialProbeClient, StopRequestEndsAReadLongBeforeItsTimeLimit)
{
    const FakeProbe hanging ("touch \"$DIR/started\"; sleep 120");
    std::stop_source stop;
    // The read runs on another thread so this one can request a stop. Its 60 s bound leaves the
    // stop as the only early way out.
    auto reading = std::async (std::launch::async, [&] { return load (hanging, "svc", 60000, stop.get_token()); });
    // Waiting for "started" makes the stop land while the child runs. A stop requested before the
    // call is covered in RefusalsStartNoChild.
    EXPECT_TRUE (eventually ([&] { return hanging.child ("started").exists(); })) << "the tool never started";

    const auto requested = Clock::now();
    stop.request_stop();
    const juce::String read = reading.get();
    EXPECT_LT (Clock::now() - requested, 20s);
    EXPECT_EQ (read, "");
}

TEST (CredentialProbeClient, LateReadReturnsOnTimeWhileAnotherThreadsSlowWriteRuns)
{
    // The write's child starts while the read's child runs, and goes on until
    // the read has returned: had it inherited the read's output pipe, the
    // read would wait for its own time limit.
    const FakeProbe lateReader ("touch \"$DIR/reading\"; while [ ! -e \"$DIR/writing\" ]; do sleep 0.01; done; printf 'late answer'");
    // Quotes a marker path in lateReader's folder for the shell, so both scripts watch the same
    // files.
    const auto mark = [&lateReader] (const char* name) { return "'" + lateReader.child (name).getFullPathName() + "'"; };
    // Ordering: the writer touches "writing", which releases the reader. The reader prints and
    // exits. Only after the read returns does the test create "read", which releases the writer.
    const FakeProbe slowWriter (("touch " + mark ("writing") + "; cat >/dev/null; while [ ! -e " + mark ("read") + " ]; do sleep 0.01; done")
                                    .toStdString());

    const auto start = Clock::now();
    auto reading = std::async (std::launch::async, [&] { return load (lateReader, "svc", 60000); });
    EXPECT_TRUE (eventually ([&] { return lateReader.child ("reading").exists(); })) << "the read's tool never started";
    auto writing = std::async (std::launch::async, [&] { return save (slowWriter, "secret", 60000); });

    const juce::String read = reading.get();
    EXPECT_LT (Clock::now() - start, 20s) << "the read waited for its time limit";
    EXPECT_EQ (read, "late answer");
    // Creating "read" lets the slow writer finish, so writing.get() returns instead of waiting out
    // its 60 s bound.
    EXPECT_TRUE (lateReader.child ("read").create().wasOk());
    EXPECT_TRUE (writing.get());
}

TEST (CredentialProbeClient, ChildSeesNoDescriptorOfThisProcessBeyondTheStandardThree)
{
    const int inherited = open ("/dev/null", O_RDONLY); // deliberately not close-on-exec
    ASSERT_GT (inherited, 2);
    // The shell looks under /proc for its own descriptor with the number opened above. It exits 1
    // if that descriptor was inherited, so the delete succeeds only when the child started without
    // it.
    const FakeProbe probe ("if [ -e /proc/$$/fd/" + std::to_string (inherited) + " ]; then exit 1; fi; exit 0");
    const bool deleted = erase (probe);
    close (inherited);
    EXPECT_TRUE (deleted);
}

// ---- argument vector and input ------------------------------------------------

TEST (CredentialProbeClient, ArgumentsAreExactlyTheVerbAndTheTrimmedNames)
{
    // Records the argument count and each argument, every one followed by "|", then copies
    // standard input to "input".
    const FakeProbe probe ("printf '%s|' \"$#\" \"$@\" > \"$DIR/args\"; cat > \"$DIR/input\"");
    // The names carry surrounding blanks: a leading run of spaces and a trailing tab on the
    // service, a newline and spaces around the account.
    const juce::String service = utf8 ("  com.tavorecords.\xe6\xb5\x8b\xe8\xaf\x95 v1\t");
    const juce::String account = "\n auth_state ";

    // The inner space in the service survives; only the ends are trimmed.
    const std::string expectedNames = "com.tavorecords.\xe6\xb5\x8b\xe8\xaf\x95 v1|auth_state|";
    detail::loadGenericPasswordWithProbe (probe.file(), service, account, 5000, {});
    EXPECT_EQ (probe.written ("args"), "3|read|" + expectedNames);
    // A read gives the child no input, so cat writes an empty file.
    EXPECT_EQ (probe.written ("input"), "");

    detail::deleteGenericPasswordWithProbe (probe.file(), service, account, 5000);
    EXPECT_EQ (probe.written ("args"), "3|delete|" + expectedNames);

    // The secret is trimmed too: the blanks and newlines at each end go, while the inner space
    // stays.
    EXPECT_TRUE (detail::saveGenericPasswordWithProbe (probe.file(), service, account, utf8 (" \n\xe5\xaf\x86 secret\n "), 5000));
    EXPECT_EQ (probe.written ("args"), "3|write|" + expectedNames);
    EXPECT_EQ (probe.written ("input"), "\xe5\xaf\x86 secret");
}

TEST (CredentialProbeClient, RefusalsStartNoChild)
{
    const FakeProbe probe ("touch \"$DIR/started\"; cat >/dev/null");
    // 65,537 bytes is one more than the 65,536 accepted in LargestSecretsAreCountedInUtf8Bytes.
    const juce::String tooLong = juce::String::repeatedString ("a", 65537);
    const juce::String tooLongInUtf8 = juce::String::repeatedString (utf8 ("\xe9\x9f\xb3"), 21846); // 65,538 bytes

    // Blank or empty names, a blank or over-long secret, and an empty tool path are all refused
    // before any spawn. The missing "started" file proves no script ran.
    EXPECT_EQ (detail::loadGenericPasswordWithProbe (probe.file(), " \t", "acct", 5000, {}), "");
    EXPECT_FALSE (detail::deleteGenericPasswordWithProbe (probe.file(), "svc", "  ", 5000));
    EXPECT_FALSE (detail::saveGenericPasswordWithProbe (probe.file(), "", "acct", "secret", 5000));
    EXPECT_FALSE (save (probe, " \n "));
    EXPECT_FALSE (save (probe, tooLong));
    EXPECT_FALSE (save (probe, tooLongInUtf8));
    EXPECT_FALSE (detail::deleteGenericPasswordWithProbe (juce::File(), "svc", "acct", 5000));
    EXPECT_FALSE (probe.child ("started").exists());

    std::stop_source stopped;
    // A stop requested before the call refuses the read outright, again without starting the
    // script.
    stopped.request_stop();
    EXPECT_EQ (load (probe, "svc", 5000, stopped.get_token()), "");
    EXPECT_FALSE (probe.child ("started").exists());
}

TEST (CredentialProbeClient, LargestSecretsAreCountedInUtf8Bytes)
{
    const FakeProbe probe ("cat > \"$DIR/input\"");
    // 65,536 one-byte characters make exactly the largest accepted secret.
    EXPECT_TRUE (save (probe, juce::String::repeatedString ("a", 65536)));
    EXPECT_EQ (probe.written ("input")->size(), 65536u);

    // 21,845 three-byte characters make 65,535 bytes and pass. 21,846 make 65,538 bytes and are
    // refused, though that is far fewer characters than 65,537.
    EXPECT_TRUE (save (probe, juce::String::repeatedString (utf8 ("\xe9\x9f\xb3"), 21845))); // 65,535 bytes
    EXPECT_EQ (probe.written ("input")->size(), 65535u);
}

TEST (CredentialProbeClient, ToolThatExitsWithoutReadingFailsAndThisProcessSurvives)
{
    // The script closes its input and exits without reading. Writing 64 KiB into a pipe with no
    // reader would raise SIGPIPE in this process by default. Five passes show each save fails and
    // the test process lives on.
    const FakeProbe probe ("exec 0<&-; exit 3");
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_FALSE (save (probe, juce::String::repeatedString ("s", 65536)));
}

// ---- locating the tool --------------------------------------------------------

class ProbeLocation : public ::testing::Test
{
protected:
    // Makes a shebang-only script at the path inside the bundle, creating its folders, with the
    // execute bit set or cleared as asked.
    juce::File makeFile (const juce::String& relativePath, bool executable)
    {
        const juce::File file = bundle.child (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("#!/bin/sh\n");
        file.setExecutePermission (executable);
        return file;
    }

    TemporaryFolder bundle;
    // Members start in declaration order, so bundle exists before this non-executable module file
    // is made in it.
    juce::File module = makeFile ("Contents/x86_64-linux/Tavo Melody.so", false);
};

TEST_F (ProbeLocation, NoToolInAnyPlaceGivesTheEmptyFile)
{
    // Both a module with no tool near it and an empty file give the empty file.
    EXPECT_EQ (detail::locateCredentialProbeNear (module), juce::File());
    EXPECT_EQ (detail::locateCredentialProbeNear (juce::File()), juce::File());
}

TEST_F (ProbeLocation, CandidatesAreTriedInOrder)
{
    // Each newer candidate wins over the previous one. The order of preference is: the module's
    // own folder, then Contents, then Contents/Resources.
    const auto resources = makeFile ("Contents/Resources/TavoMelodyCredentialProbe", true);
    EXPECT_EQ (detail::locateCredentialProbeNear (module), resources);

    const auto contents = makeFile ("Contents/TavoMelodyCredentialProbe", true);
    EXPECT_EQ (detail::locateCredentialProbeNear (module), contents);

    const auto beside = makeFile ("Contents/x86_64-linux/TavoMelodyCredentialProbe", true);
    EXPECT_EQ (detail::locateCredentialProbeNear (module), beside);
}

TEST_F (ProbeLocation, FolderOrNonExecutableCandidateIsSkipped)
{
    // A folder with the tool's name and a non-executable file are both passed over, which leaves
    // the Resources candidate.
    bundle.child ("Contents/x86_64-linux/TavoMelodyCredentialProbe").createDirectory();
    makeFile ("Contents/TavoMelodyCredentialProbe", false);
    const auto resources = makeFile ("Contents/Resources/TavoMelodyCredentialProbe", true);
    EXPECT_EQ (detail::locateCredentialProbeNear (module), resources);
}

TEST (ProbeModulePath, ReportedPathsBecomeAbsolute)
{
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    // A relative path that does not exist is joined onto the working directory.
    EXPECT_EQ (detail::absoluteModuleFile ("no-such-folder/Tavo Melody.so"),
               cwd.getChildFile ("no-such-folder/Tavo Melody.so"));
    // A bare name with no folder maps to the running executable's file.
    EXPECT_EQ (detail::absoluteModuleFile ("account_tests"),
               juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    EXPECT_EQ (detail::absoluteModuleFile (""), juce::File());

    // A module reached through a link resolves to the folder it lives in.
    TemporaryFolder folder;
    const juce::File real = folder.child ("bundle/Tavo Melody.so");
    real.getParentDirectory().createDirectory();
    real.create();
    const juce::File link = folder.child ("link.so");
    // Passing true replaces anything already at the link's path.
    ASSERT_TRUE (real.createSymbolicLink (link, true));
    EXPECT_EQ (detail::absoluteModuleFile (link.getFullPathName().toRawUTF8()), real);
}

TEST (ProbeModulePath, ThisBinaryFindsTheToolTheBuildPlacedBesideIt)
{
    const juce::File found = findTavoCredentialProbeExecutable();
    EXPECT_EQ (found, juce::File (credentialProbePath()));
    // A second lookup gives the same file.
    EXPECT_EQ (findTavoCredentialProbeExecutable(), found);
}

// ---- end to end -----------------------------------------------------------------

TEST (CredentialProbeClientWithKeychain, SaveLoadAndDeleteThroughTheRealTool)
{
    TAVO_NEEDS_SECRET_SERVICE();
    const juce::String service = juce::String (testServiceName());
    const juce::String session = utf8 ("{\"token\":\"t\xc3\xa9st\",\"email\":\"a@b.c\"}");

    // Deleting first clears anything left from an earlier run. Deleting a missing item counts as
    // success.
    EXPECT_TRUE (deleteMacKeychainGenericPasswordBounded (service, "auth_state", credentialProbeTimeoutMs));
    EXPECT_EQ (loadMacKeychainGenericPasswordBounded (service, "auth_state", credentialProbeTimeoutMs, {}), "");

    // Blanks on the service, and newlines on the account and secret, are trimmed on write. The
    // plain-named load then returns the session exactly.
    EXPECT_TRUE (saveMacKeychainGenericPasswordBounded (" " + service, "auth_state\n", session + "\n", credentialProbeTimeoutMs));
    EXPECT_EQ (loadMacKeychainGenericPasswordBounded (service, "auth_state", credentialProbeTimeoutMs, {}), session);

    EXPECT_TRUE (deleteMacKeychainGenericPasswordBounded (service, "auth_state", credentialProbeTimeoutMs));
    EXPECT_EQ (loadMacKeychainGenericPasswordBounded (service, "auth_state", credentialProbeTimeoutMs, {}), "");
}
} // namespace
} // namespace tavo::melody::test
