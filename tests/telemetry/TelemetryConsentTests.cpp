/*
 * Checks the privacy-consent store from three sides: which text grants consent, which files on
 * disk are read at all, and how consent is written and later seen by new processes. The
 * ConsentHome fixture points HOME at a temporary folder for each test, so the privacy file and its
 * application folder resolve under it and the real home is never touched. Parsing and file-reading
 * tests call the detail functions directly, while writing tests go through the public setter and
 * getter. The process tests spawn a separate probe program through runProbe, because consent is
 * read once per process and only a new process can show a changed file.
 */
#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/detail/TelemetryConsentDetail.h"
#include "support/GatewayTestServer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

// Passed to posix_spawn so the probe inherits this process's environment, including the HOME the
// fixture has redirected.
extern char** environ;

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;
using test::ScopedEnvironmentVariable;

// The exact bytes the writer must produce (one line, keys in this order, no trailing newline); the
// parser cases also use it as the granting input.
const std::string grantedText = R"({"schemaVersion": 2, "policyRevision": "2026-08-19-melody-1", "telemetryEnabled": true})";
// Differs from grantedText only in the boolean, so comparing the two isolates the value that was
// written.
const std::string refusedText = R"({"schemaVersion": 2, "policyRevision": "2026-08-19-melody-1", "telemetryEnabled": false})";

// Reads raw bytes rather than text lines so that comparisons also catch extra whitespace or a
// trailing newline in the written file.
std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString().toStdString();
}

// Returns JUCE's success flag so setup writes can be wrapped in ASSERT_TRUE.
bool writeBytes (const juce::File& file, const std::string& bytes)
{
    return file.replaceWithData (bytes.data(), bytes.size());
}

// A temporary home for the consent file.
class ConsentHome : public ::testing::Test
{
protected:
    juce::File privacyFile() const { return getTavoTelemetryPrivacyFile(); }
    // The folder the writer is expected to create under the temporary home; the privacy file must
    // sit directly inside it.
    juce::File appFolder() const { return home.child ("Library/Application Support/Tavo Melody"); }

    // Lists only direct children, files and folders alike, and sorts them case-sensitively so the
    // result can be compared with a literal array regardless of directory order.
    juce::StringArray filesInAppFolder() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (appFolder(), false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        return names;
    }

    // Declared before homeVariable so the folder exists before HOME points at it; members are
    // destroyed in reverse, so HOME is restored before the folder is removed.
    test::TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.path().getFullPathName().toStdString() };
};

// ---------------------------------------------------------------------------
// What a consent file grants

struct ConsentCase
{
    const char* name;
    std::string text;
    bool consent;
};

// The three valid keys come first and the extra member is nested 100 arrays deep, so a refusal
// here can only come from the parser's depth guard, not from a missing or wrong key.
std::string nestedTooDeep()
{
    return R"({"schemaVersion": 2, "policyRevision": "2026-08-19-melody-1", "telemetryEnabled": true, "x": )"
           + std::string (100, '[') + std::string (100, ']') + "}";
}

TEST (TelemetryConsentText, OnlyTheExactSchemaRevisionAndBooleanGrantConsent)
{
    // Consent needs schemaVersion to be the integer 2, policyRevision to match exactly and
    // case-sensitively after trimming whitespace, and telemetryEnabled to be the boolean true; key
    // order and extra keys do not matter, and a non-object or unparsable text refuses.
    const std::vector<ConsentCase> cases {
        { "as written, true", grantedText, true },
        { "as written, false", refusedText, false },
        { "other key order, extra key", R"({"telemetryEnabled": true, "note": "x", "policyRevision": "2026-08-19-melody-1", "schemaVersion": 2})", true },
        { "revision with blanks", R"({"schemaVersion": 2, "policyRevision": "  2026-08-19-melody-1 \n", "telemetryEnabled": true})", true },
        { "schema 2.0", R"({"schemaVersion": 2.0, "policyRevision": "2026-08-19-melody-1", "telemetryEnabled": true})", false },
        { "schema as text", R"({"schemaVersion": "2", "policyRevision": "2026-08-19-melody-1", "telemetryEnabled": true})", false },
        { "schema true", R"({"schemaVersion": true, "policyRevision": "2026-08-19-melody-1", "telemetryEnabled": true})", false },
        { "schema 1", R"({"schemaVersion": 1, "policyRevision": "2026-08-19-melody-1", "telemetryEnabled": true})", false },
        { "schema missing", R"({"policyRevision": "2026-08-19-melody-1", "telemetryEnabled": true})", false },
        { "older revision", R"({"schemaVersion": 2, "policyRevision": "2025-01-01-melody-1", "telemetryEnabled": true})", false },
        { "revision in other case", R"({"schemaVersion": 2, "policyRevision": "2026-08-19-MELODY-1", "telemetryEnabled": true})", false },
        { "revision missing", R"({"schemaVersion": 2, "telemetryEnabled": true})", false },
        { "enabled as text", R"({"schemaVersion": 2, "policyRevision": "2026-08-19-melody-1", "telemetryEnabled": "true"})", false },
        { "enabled as 1", R"({"schemaVersion": 2, "policyRevision": "2026-08-19-melody-1", "telemetryEnabled": 1})", false },
        { "enabled null", R"({"schemaVersion": 2, "policyRevision": "2026-08-19-melody-1", "telemetryEnabled": null})", false },
        { "enabled missing", R"({"schemaVersion": 2, "policyRevision": "2026-08-19-melody-1"})", false },
        { "array", "[" + grantedText + "]", false },
        { "empty", "", false },
        { "not JSON", "telemetryEnabled=true", false },
        { "cut short", grantedText.substr (0, grantedText.size() - 1), false },
        { "nested past the input guard", nestedTooDeep(), false },
    };

    // The case name goes into the failure message because all cases share one test and would
    // otherwise be indistinguishable.
    for (const auto& testCase : cases)
        EXPECT_EQ (detail::consentFromPrivacyText (juce::String::fromUTF8 (testCase.text.c_str())), testCase.consent)
            << testCase.name;
}

TEST_F (ConsentHome, FilesThatAreMissingFoldersSpecialOrOversizedGrantNothing)
{
    const auto folder = home.child ("f");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // A missing file and a directory both read as no consent rather than as an error.
    EXPECT_FALSE (detail::readConsentFile (folder.getChildFile ("missing.json")));
    EXPECT_FALSE (detail::readConsentFile (folder));

    // The largest file read still grants consent; one byte more does not.
    const auto padded = folder.getChildFile ("padded.json");
    // Trailing spaces are still valid JSON, so the file is exactly maxPrivacyFileBytes long and
    // only its size decides the outcome; the next write adds one byte.
    ASSERT_TRUE (writeBytes (padded, grantedText + std::string (detail::maxPrivacyFileBytes - grantedText.size(), ' ')));
    EXPECT_TRUE (detail::readConsentFile (padded));
    ASSERT_TRUE (writeBytes (padded, grantedText + std::string (detail::maxPrivacyFileBytes + 1 - grantedText.size(), ' ')));
    EXPECT_FALSE (detail::readConsentFile (padded));

    // A pipe would block a reader and a device never ends: neither is read.
    const auto pipe = folder.getChildFile ("pipe.json");
    // A named pipe with no writer would block a plain open; the test returning at all shows the
    // reader refuses it without waiting for a writer.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (detail::readConsentFile (pipe));

    const auto device = folder.getChildFile ("zero.json");
    // The link has a .json name but its target is a character device that yields bytes without
    // end, so it must be refused by type, not by name.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (device, true));
    EXPECT_FALSE (detail::readConsentFile (device));

    const auto link = folder.getChildFile ("link.json");
    ASSERT_TRUE (writeBytes (folder.getChildFile ("target.json"), grantedText));
    ASSERT_TRUE (folder.getChildFile ("target.json").createSymbolicLink (link, true));
    // A link to a regular granting file is followed, which shows the device link was refused
    // because of its target, not because it is a link.
    EXPECT_TRUE (detail::readConsentFile (link));
}

// ---------------------------------------------------------------------------
// Writing the consent

TEST_F (ConsentHome, PrivacyFileLivesBesideTheLogFolder)
{
    EXPECT_EQ (privacyFile(), appFolder().getChildFile ("privacy.json"));
}

TEST_F (ConsentHome, WritesOneLineInKeyOrderThroughATemporaryFile)
{
    ASSERT_TRUE (setTavoTelemetryConsentEnabled (true));
    // Byte-for-byte equality fixes the written format, and the getter afterwards shows the setter
    // also updates the value this process holds.
    EXPECT_EQ (fileBytes (privacyFile()), grantedText);
    EXPECT_TRUE (isTavoTelemetryConsentEnabled());

    ASSERT_TRUE (setTavoTelemetryConsentEnabled (false));
    EXPECT_EQ (fileBytes (privacyFile()), refusedText);
    EXPECT_FALSE (isTavoTelemetryConsentEnabled());

    // Only the final file remains, so the temporary file used for the write was moved into place
    // and not left behind.
    EXPECT_EQ (filesInAppFolder(), juce::StringArray { "privacy.json" });
}

TEST_F (ConsentHome, TheFileAndTheFoldersMadeForItAreOwnerOnlyUnderTheUsualUmask)
{
    // Under umask 022 a plain create would give 0644 files and 0755 folders, so seeing 0600 and
    // 0700 shows the writer sets the modes itself; the mask is restored before any assertion can
    // end the test.
    const auto previousMask = ::umask (022);
    const bool written = setTavoTelemetryConsentEnabled (true);
    ::umask (previousMask);
    ASSERT_TRUE (written);
    // Walks from the privacy file up to, but not including, the temporary home, covering the file
    // and each folder created for it.
    for (auto f = privacyFile(); f != home.path(); f = f.getParentDirectory())
    {
        struct stat info {};
        ASSERT_EQ (::stat (f.getFullPathName().toRawUTF8(), &info), 0);
        // Masking with 07777 keeps permission and special bits and drops the file-type bits from
        // st_mode.
        EXPECT_EQ (info.st_mode & 07777, f == privacyFile() ? 0600u : 0700u) << f.getFullPathName();
    }
}

TEST_F (ConsentHome, StaleTemporaryFileIsSteppedAroundAndLeftAlone)
{
    ASSERT_TRUE (appFolder().createDirectory().wasOk());
    // A leftover temporary file from an interrupted write; the writer must pick another name
    // rather than overwrite or delete it.
    ASSERT_TRUE (writeBytes (appFolder().getChildFile ("privacy.json.tmp"), "stale"));

    ASSERT_TRUE (setTavoTelemetryConsentEnabled (true));
    EXPECT_EQ (fileBytes (privacyFile()), grantedText);
    EXPECT_EQ (fileBytes (appFolder().getChildFile ("privacy.json.tmp")), "stale");
    EXPECT_EQ (filesInAppFolder(), (juce::StringArray { "privacy.json", "privacy.json.tmp" }));
}

TEST_F (ConsentHome, FailedWriteKeepsThePreviousConsentAndLeavesNoTemporaryFile)
{
    ASSERT_TRUE (setTavoTelemetryConsentEnabled (true));

    // A folder where the file should be cannot be replaced.
    ASSERT_TRUE (privacyFile().deleteFile());
    // With a folder in the file's place the final replace cannot succeed.
    ASSERT_TRUE (privacyFile().createDirectory().wasOk());
    EXPECT_FALSE (setTavoTelemetryConsentEnabled (false));
    // Still true: a failed set leaves the value this process holds unchanged, even though the file
    // on disk is now a folder.
    EXPECT_TRUE (isTavoTelemetryConsentEnabled());
    EXPECT_TRUE (privacyFile().isDirectory());
    // The failed write leaves no temporary file behind.
    EXPECT_EQ (filesInAppFolder(), juce::StringArray { "privacy.json" });

    // A file where the folder should be.
    const test::TemporaryFolder otherHome;
    // Declared after otherHome, so HOME is restored to the fixture's folder before otherHome is
    // removed, and before the fixture's own variable restores the original.
    const ScopedEnvironmentVariable otherHomeVariable ("HOME", otherHome.path().getFullPathName().toStdString());
    ASSERT_TRUE (otherHome.child ("Library/Application Support").createDirectory().wasOk());
    // A regular file named like the application folder blocks creating it, so the write fails
    // before any temporary file could be made.
    ASSERT_TRUE (writeBytes (otherHome.child ("Library/Application Support/Tavo Melody"), "a file"));
    EXPECT_FALSE (setTavoTelemetryConsentEnabled (false));
    EXPECT_TRUE (isTavoTelemetryConsentEnabled());
}

// ---------------------------------------------------------------------------
// Fresh processes

// Runs the probe program and waits for it at most `limit`; the wait status,
// or nullopt when it had to be killed.
std::optional<int> runProbe (const std::vector<std::string>& arguments, std::chrono::milliseconds limit,
                             std::string* output = nullptr)
{
    // The child's standard output is redirected into this file and read back only after the child
    // has exited.
    const auto outputFile = juce::File::createTempFile (".out");
    // The macro's value serves as both the program path for posix_spawn and argv[0].
    std::vector<std::string> words { TAVO_TELEMETRY_PROBE };
    words.insert (words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    pid_t child = 0;
    const auto spawned = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    // A failed spawn also yields nullopt, the same result as a timed-out child.
    if (spawned != 0)
        return std::nullopt;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;

    // Polls with WNOHANG every 5 ms instead of blocking so the deadline can be enforced.
    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            outputFile.deleteFile();
            return std::nullopt;
        }
        std::this_thread::sleep_for (5ms);
    }

    if (output != nullptr)
        *output = outputFile.loadFileAsString().trim().toStdString();

    outputFile.deleteFile();
    return status;
}

TEST_F (ConsentHome, EachProcessReadsTheConsentFileOnce)
{
    const auto granting = home.child ("granting.json");
    const auto refusing = home.child ("refusing.json");
    ASSERT_TRUE (writeBytes (granting, grantedText));
    ASSERT_TRUE (writeBytes (refusing, refusedText));
    ASSERT_TRUE (appFolder().createDirectory().wasOk());
    // The privacy file grants consent when the first probe starts.
    ASSERT_TRUE (writeBytes (privacyFile(), grantedText));

    // The file changes to "no" inside the process: the process keeps "yes".
    std::string output;
    // The probe reads consent, copies the given file over the privacy file, and reads again; the
    // second process seeing 0 confirms the copy happened.
    auto status = runProbe ({ "consent-once", refusing.getFullPathName().toStdString() }, 20s, &output);
    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0);
    EXPECT_EQ (output, "first=1 second=1");

    // The next process sees "no"; changing the file back is again unseen.
    status = runProbe ({ "consent-once", granting.getFullPathName().toStdString() }, 20s, &output);
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (output, "first=0 second=0");

    // Without a file at first there is no consent for the whole process.
    ASSERT_TRUE (privacyFile().deleteFile());
    // Without a privacy file at start, copying in a granting one mid-run still leaves both reads
    // at 0.
    status = runProbe ({ "consent-once", granting.getFullPathName().toStdString() }, 20s, &output);
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (output, "first=0 second=0");
}

TEST_F (ConsentHome, QuittingWhileAPostRunsAbortsItAndEndsNormally)
{
    test::GatewayTestServer server;
    auto silent = test::ScriptedHttpAnswer::json (200, "{\"received\": 1}");
    // The answer is held for 60 s, far past the probe's 20 s limit, so only an aborted post lets
    // the probe finish in time.
    silent.delay = 60s;
    server.enqueue (silent);

    const auto go = home.child ("go");
    std::optional<int> status;
    std::thread probe ([&] {
        // The probe posts to the server, then waits for the go file to appear before quitting.
        status = runProbe ({ "quit-while-posting", server.url ("/api/v1/telemetry"), go.getFullPathName().toStdString() }, 20s);
    });

    const auto arrived = server.waitForRequests (1, 10s);
    // Created whether or not the request arrived, so the probe is never left waiting for a signal
    // to quit.
    go.create();
    // Joined before any assertion so the thread never outlives the server and the locals it
    // captures by reference.
    probe.join();

    ASSERT_TRUE (arrived);
    ASSERT_TRUE (status.has_value()) << "the process did not end while its post was running";
    // A process killed by a signal fails here, and the message names the signal.
    EXPECT_TRUE (WIFEXITED (*status)) << "ended by signal " << (WIFSIGNALED (*status) ? WTERMSIG (*status) : 0);
    EXPECT_EQ (WEXITSTATUS (*status), 0);
}
} // namespace
} // namespace tavo::melody
