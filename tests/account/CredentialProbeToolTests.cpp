// TavoMelodyCredentialProbe as a black box against the real Secret Service
// (a private gnome-keyring session) and, for its failure codes, against none.

#include "CredentialProbeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace tavo::melody::test
{
namespace
{
// Fills the buffer so that each 256-byte block holds every byte value once, NUL included. 7 is
// odd, so index*7 runs through all residues mod 256, and index/256 shifts each block by one.
// Worked values: index 1 gives 7, index 256 gives 1793 & 0xff = 1.
std::string everyByteValue (std::size_t size)
{
    std::string bytes (size, '\0');
    for (std::size_t index = 0; index < size; ++index)
        bytes[index] = char ((index * 7 + index / 256) & 0xff);
    return bytes;
}

class CredentialProbeTool : public ::testing::Test
{
protected:
    void SetUp() override { TAVO_NEEDS_SECRET_SERVICE(); }

    // TearDown runs even after SetUp skips, so it checks again and starts no tool when the private
    // session is absent.
    void TearDown() override
    {
        if (! secretServiceSkipReason())
            runProbe ({ "delete", service, account });
    }

    // Asserts that the write exited 0 and printed nothing, standard error included.
    void store (const std::string& secret)
    {
        const auto written = runProbe ({ "write", service, account }, secret);
        ASSERT_EQ (written.exitCode, 0) << written.output;
        ASSERT_EQ (written.output, "");
    }

    // A failed exit code is only an EXPECT, so the output still comes back for the caller to
    // compare.
    std::string readBack()
    {
        const auto read = runProbe ({ "read", service, account });
        EXPECT_EQ (read.exitCode, 0);
        return read.output;
    }

    std::string service = testServiceName();
    std::string account = "auth_state";
};

struct ArgumentShape
{
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
};

TEST_F (CredentialProbeTool, ArgumentShapesGiveTheirExitCodesAndPrintNothing)
{
    const std::string missing = service + ".missing";
    const std::string notUtf8 = "\xff\xfe";
    // Wrong counts and any verb not spelled exactly in lower case give 64. Two arguments act as a
    // read of a missing item and give 2. A name that is not UTF-8 gives 66.
    const std::vector<ArgumentShape> shapes {
        { "no arguments", {}, 64 },
        { "one argument", { "read" }, 64 },
        { "four arguments", { "read", missing, "auth_state", "extra" }, 64 },
        { "verb in capitals", { "READ", missing, "auth_state" }, 64 },
        { "verb with a trailing blank", { "read ", missing, "auth_state" }, 64 },
        { "verb with more letters", { "deleted", missing, "auth_state" }, 64 },
        { "read of a missing item", { "read", missing, "auth_state" }, 2 },
        { "two-argument read of a missing item", { missing, "auth_state" }, 2 },
        { "service not UTF-8, two arguments", { notUtf8, "auth_state" }, 66 },
        { "service not UTF-8, read", { "read", notUtf8, "auth_state" }, 66 },
        { "account not UTF-8, delete", { "delete", missing, notUtf8 }, 66 },
    };
    for (const auto& shape : shapes)
    {
        const auto run = runProbe (shape.arguments);
        EXPECT_EQ (run.exitCode, shape.exitCode) << shape.what;
        // No shape prints anything, on either output stream.
        EXPECT_EQ (run.output, "") << shape.what;
    }

    const auto write = runProbe ({ "write", service, "\xc3\x28" }, std::string ("secret"));
    EXPECT_EQ (write.exitCode, 66) << "write with an account that is not UTF-8";
    EXPECT_EQ (write.output, "");
}

TEST_F (CredentialProbeTool, TwoArgumentsReadEvenWhenTheFirstSpellsAVerb)
{
    // The item's service is the word "read" itself.
    const auto written = runProbe ({ "write", "read", service }, std::string ("verb-service"));
    ASSERT_EQ (written.exitCode, 0);

    const auto read = runProbe ({ "read", service });
    // Deleting before the expectations removes the item even when they fail.
    runProbe ({ "delete", "read", service });
    EXPECT_EQ (read.exitCode, 0);
    EXPECT_EQ (read.output, "verb-service");
}

TEST_F (CredentialProbeTool, SecretsRoundTripAsOpaqueBytes)
{
    // Secrets come back untouched: no trimming, NUL bytes kept, and the largest, built by
    // everyByteValue, covers every byte value.
    const std::vector<std::pair<const char*, std::string>> secrets {
        { "trailing newline", "x\n" },
        { "surrounding blanks", "  padded\t" },
        { "NUL bytes", std::string ("a\0b\0\n", 5) },
        { "largest secret", everyByteValue (65536) },
    };
    for (const auto& [what, secret] : secrets)
    {
        store (secret);
        const std::string read = readBack();
        // The size is checked apart and the bytes compared with ==, so a failure names a count
        // instead of printing up to 64 KiB.
        EXPECT_EQ (read.size(), secret.size()) << what;
        EXPECT_TRUE (read == secret) << what;
    }
}

TEST_F (CredentialProbeTool, WriteReplacesOnlyTheData)
{
    store ("first");
    store ("second");
    EXPECT_EQ (readBack(), "second");

    // One item, not two: after one delete nothing is left.
    ASSERT_EQ (runProbe ({ "delete", service, account }).exitCode, 0);
    // A read after one delete gives 2, as for an item never stored, so the two writes made a
    // single item.
    EXPECT_EQ (runProbe ({ "read", service, account }).exitCode, 2);
}

TEST_F (CredentialProbeTool, RefusedInputLeavesTheStoredSecretAlone)
{
    store ("old value");
    const juce::File inputFile = juce::File::createTempFile ("probe-input");
    inputFile.replaceWithText ("from a file");

    struct Refusal
    {
        const char* what;
        std::optional<std::string> pipedInput;
        std::string shellTail;
    };
    // A secret over the limit, empty input, and input from a regular file or /dev/null each exit
    // 67 with no output, and the old value stays.
    const std::vector<Refusal> refusals {
        { "one byte over the limit", std::string (65537, 'z'), {} },
        { "empty input", std::string(), {} },
        { "input from a regular file", std::nullopt, "< '" + inputFile.getFullPathName().toStdString() + "'" },
        { "input from /dev/null", std::nullopt, "< /dev/null" },
    };
    for (const auto& refusal : refusals)
    {
        const auto run = runProbeThroughShell ({ "write", service, account }, refusal.shellTail, refusal.pipedInput);
        EXPECT_EQ (run.exitCode, 67) << refusal.what;
        EXPECT_EQ (run.output, "") << refusal.what;
        EXPECT_EQ (readBack(), "old value") << refusal.what;
    }
    inputFile.deleteFile();
}

TEST_F (CredentialProbeTool, DeletingAMissingItemSucceeds)
{
    // Deleting an item that never existed still exits 0.
    EXPECT_EQ (runProbe ({ "delete", service, account }).exitCode, 0);

    store ("to delete");
    EXPECT_EQ (runProbe ({ "delete", service, account }).exitCode, 0);
    const auto read = runProbe ({ "read", service, account });
    EXPECT_EQ (read.exitCode, 2);
    EXPECT_EQ (read.output, "");
}

TEST_F (CredentialProbeTool, ItemsAreSharedWithSecretTool)
{
    store ("from the tool\n");
    BoundedChildRun lookup;
    lookup.executable = "/usr/bin/secret-tool";
    // secret-tool finds the item by the attributes service and account and returns its trailing
    // newline intact.
    lookup.arguments = { "lookup", "service", service, "account", account };
    lookup.captureOutput = true;
    lookup.timeLimit = std::chrono::milliseconds (30000);
    const auto found = runBoundedChild (lookup);
    EXPECT_TRUE (found.succeeded());
    EXPECT_EQ (found.output, "from the tool\n");

    BoundedChildRun storeWithSecretTool;
    storeWithSecretTool.executable = "/usr/bin/secret-tool";
    storeWithSecretTool.arguments = { "store", "--label=other program", "service", service + ".other", "account", account };
    storeWithSecretTool.input = "stored by secret-tool";
    storeWithSecretTool.timeLimit = std::chrono::milliseconds (30000);
    ASSERT_TRUE (runBoundedChild (storeWithSecretTool).succeeded());

    // The item stored by secret-tool is read through the two-argument form.
    const auto read = runProbe ({ service + ".other", account });
    runProbe ({ "delete", service + ".other", account });
    EXPECT_EQ (read.exitCode, 0);
    EXPECT_EQ (read.output, "stored by secret-tool");
}

TEST_F (CredentialProbeTool, EmptyItemOrUnwritableOutputExitsThree)
{
    // Output that cannot be delivered: /dev/full takes the buffered bytes
    // only to fail them when they are flushed.
    store ("secret");
    // Sending a stored secret's output to /dev/full gives 3.
    const auto full = runProbeThroughShell ({ "read", service, account }, "> /dev/full");
    EXPECT_EQ (full.exitCode, 3);

    BoundedChildRun storeEmpty;
    storeEmpty.executable = "/usr/bin/secret-tool";
    storeEmpty.arguments = { "store", "--label=empty", "service", service + ".empty", "account", account };
    // An empty secret stored by secret-tool also gives 3, with no output.
    storeEmpty.input = std::string();
    storeEmpty.timeLimit = std::chrono::milliseconds (30000);
    ASSERT_TRUE (runBoundedChild (storeEmpty).succeeded());
    const auto empty = runProbe ({ service + ".empty", account });
    runProbe ({ "delete", service + ".empty", account });
    EXPECT_EQ (empty.exitCode, 3);
    EXPECT_EQ (empty.output, "");
}

TEST_F (CredentialProbeTool, LockedKeyringIsAnErrorWithoutAPrompt)
{
    // A keyring session of its own: locking the shared one would disturb
    // the tests running beside this one.
    const std::string script =
        "probe=\"$0\"\n"
        "printf old | \"$probe\" write S A || exit 10\n"
        "dbus-send --session --dest=org.freedesktop.secrets --print-reply /org/freedesktop/secrets "
        "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null || exit 11\n"
        "\"$probe\" read S A; r=$?\n"
        "printf new | \"$probe\" write S A; w=$?\n"
        "printf new | \"$probe\" write S2 A; a=$?\n"
        "\"$probe\" delete S A; d=$?\n"
        "echo \"$r $w $a $d\"\n";
    BoundedChildRun run;
    run.executable = "/bin/bash";
    // with-secret-service.sh starts a separate session and runs sh -c on the script, with $0 as
    // the tool. Exit 10 or 11 marks a failed setup. After the login collection is locked, read,
    // overwrite, new write and delete give 2, 5, 5 and 6.
    run.arguments = { testSourceFile ("../scripts/with-secret-service.sh").getFullPathName().toStdString(),
                      "sh", "-c", script, credentialProbePath() };
    run.captureOutput = true;
    run.timeLimit = std::chrono::milliseconds (60000);
    const auto result = runBoundedChild (run);
    ASSERT_TRUE (result.succeeded()) << result.output;
    EXPECT_EQ (result.output, "2 5 5 6\n");
}

TEST (CredentialProbeToolInput, PipeOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as another user";

    // The pipe comes from this (root) process; the tool runs as nobody.
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    // This root process makes the pipe, while the tool runs as uid 65534 and refuses it with 67.
    const auto foreign = runProbeThroughShell ({ "write", "com.tavorecords.tavomelody.test", "A" }, {},
                                              std::string ("secret"), asNobody);
    EXPECT_EQ (foreign.exitCode, 67);
    EXPECT_EQ (foreign.output, "");

    // The same user with a pipe of its own gets past the input checks (to
    // the keychain, which is not reachable here).
    BoundedChildRun own;
    own.executable = "/usr/bin/setpriv";
    // Here printf runs in the same lowered shell, so the pipe is the tool's own user's. The tool
    // then gets as far as the unreachable bus and exits 5, as a failed write does below.
    own.arguments = { "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                      "printf secret | env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \"$0\" write S A; echo $?",
                      credentialProbePath() };
    own.captureOutput = true;
    own.timeLimit = std::chrono::milliseconds (30000);
    EXPECT_EQ (runBoundedChild (own).output, "5\n");
}

TEST (CredentialProbeToolWithoutService, FailsWithItsErrorCodes)
{
    // No bus at that address, and no X display to start one through.
    const std::string noService = "env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tavo-test-bus";
    // With no bus, read, write and delete give 2, 5 and 6 and print nothing. 2 is the same code a
    // missing item gives.
    const auto read = runProbeThroughShell ({ "read", "com.tavorecords.tavomelody.test", "A" }, {}, std::nullopt, noService);
    const auto write = runProbeThroughShell ({ "write", "com.tavorecords.tavomelody.test", "A" }, {}, std::string ("s"), noService);
    const auto erase = runProbeThroughShell ({ "delete", "com.tavorecords.tavomelody.test", "A" }, {}, std::nullopt, noService);
    EXPECT_EQ (read.exitCode, 2);
    EXPECT_EQ (write.exitCode, 5);
    EXPECT_EQ (erase.exitCode, 6);
    EXPECT_EQ (read.output + write.output + erase.output, "");
}
} // namespace
} // namespace tavo::melody::test
