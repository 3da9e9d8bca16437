// Handing URLs and folders to the desktop's opener: which URLs may go, and
// what the opener receives, checked with a stand-in xdg-open first on PATH.
#include "support/TestFiles.h"
#include "editor/DesktopOpener.h"
#include "editor/detail/DesktopOpenerDetail.h"

#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavo::melody::test
{
namespace
{
TEST (BrowserUrls, OnlyHttpsOrLoopbackHttpMayBeOpened)
{
    const std::vector<const char*> allowed {
        "https://example.com",
        "https://example.com/feedback?from=melody&v=1#top",
        "HTTPS://Example.COM/",
        "https://user@example.com/",
        "https://[2001:db8::1]:8443/form",
        "https://example.com:443",
        "https://example.com/a;b$(c)`d`'e'\"f\"|g&h<i>",
        "http://127.0.0.1",
        "http://127.0.0.1:8080/melody/connect?code=ABC",
        "http://localhost/",
        "http://LOCALHOST:3000",
        "http://[::1]:9/x",
    };
    const std::vector<const char*> refused {
        "",
        "example.com",
        "//example.com",
        "https:example.com",
        "https://",
        "https:///path",
        "https://:443/",
        "https://example.com:99999/",
        "https://example.com:80a/",
        "https://[::1/",
        "https://exa mple.com/",
        "https://example.com/\n",
        "https://example.com/\t",
        " https://example.com/",
        "ftp://example.com/",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "tavomelody://start",
        "http://example.com/",
        "http://127.0.0.2/",
        "http://0.0.0.0/",
        "http://127.0.0.1.example.com/",
        "http://localhost.example.com/",
        "http://localhost@example.com/",
        "http://user@localhost/",
        "http://example.com\\@localhost/",
        "http://example.com#@localhost/",
        "http://example.com?@localhost/",
        "http://[::1]evil/",
    };
    // Each URL is streamed into the failure message, so a failing entry names itself.
    for (const auto* url : allowed)
        EXPECT_TRUE (isBrowserUrlAllowed (url)) << url;
    for (const auto* url : refused)
        EXPECT_FALSE (isBrowserUrlAllowed (url)) << url;

    // Non-ASCII path characters given through the utf8 helper are accepted.
    EXPECT_TRUE (isBrowserUrlAllowed (utf8 ("https://example.com/反馈")));
    // Code point 0x85, the next-line control character, makes an otherwise accepted URL refused.
    EXPECT_FALSE (isBrowserUrlAllowed (juce::String ("https://example.com/") + juce::String::charToString (0x85)));
}

// Stand-in for xdg-open: records its arguments (NUL-separated), where its
// standard streams lead, whether descriptor 77 of the test reached it and its
// session, one set of files per call, the arguments file moved in last.
constexpr const char* fakeOpenerScript = R"(#!/bin/sh
dir=$(dirname "$0")
rec="$dir/rec.$$"
fd0=$(readlink /proc/$$/fd/0)
fd1=$(readlink /proc/$$/fd/1)
fd2=$(readlink /proc/$$/fd/2)
if [ -e /proc/$$/fd/77 ]; then leak=leaked; else leak=clean; fi
printf '%s\n%s\n%s\n%s\n' "$fd0" "$fd1" "$fd2" "$leak" > "$rec.fds"
printf '%s\0' "$@" > "$rec.tmp"
set -- $(cat /proc/$$/stat)
echo "$6" > "$rec.sid"
mv "$rec.tmp" "$rec.argv"
)";

// One opener run as recorded by the script. Arguments come from the NUL-separated argv file.
// Streams holds four lines: the targets of descriptors 0, 1 and 2, then leaked or clean for
// descriptor 77. Session is field 6 of the script's /proc stat line, its session id.
struct OpenerCall
{
    std::vector<std::string> arguments;
    juce::StringArray streams;
    juce::String session;
};

// SetUp writes the script as xdg-open into a fresh temporary folder, marks it executable and puts
// that folder first on PATH. Any lookup of xdg-open then finds the script. TearDown puts the saved
// PATH string back.
class DesktopOpenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto opener = binFolder.child ("xdg-open");
        // No Unicode header bytes and LF line endings, so the shebang line is read as written.
        ASSERT_TRUE (opener.replaceWithText (fakeOpenerScript, false, false, "\n"));
        ASSERT_TRUE (opener.setExecutePermission (true));
        // If PATH is unset, the saved value is an empty string and the new PATH starts with the
        // temporary folder alone.
        savedPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
        setPath (binFolder.path().getFullPathName().toStdString() + ":" + savedPath);
    }

    void TearDown() override { setPath (savedPath); }

    static void setPath (const std::string& path) { ::setenv ("PATH", path.c_str(), 1); }

    // Lists only .argv files. The script moves its argument file into place last, so a listed call
    // already has its .fds and .sid files complete.
    juce::Array<juce::File> recordedCalls() const
    {
        return binFolder.path().findChildFiles (juce::File::findFiles, false, "rec.*.argv");
    }

    // Waits for the given number of calls to have finished recording.
    std::vector<OpenerCall> waitForCalls (int count) const
    {
        // The opener runs apart from the test, so its records appear some time after the call
        // returns. Waiting is bounded to 20 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        // Stops as soon as the count is reached or the deadline passes. What is then on disk is
        // returned, and callers check the size themselves.
        while (recordedCalls().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        std::vector<OpenerCall> calls;
        for (const auto& argv : recordedCalls())
        {
            OpenerCall call;
            juce::MemoryBlock bytes;
            argv.loadFileAsData (bytes);
            std::string current;
            // The script ends every argument with a NUL, so each argument, the last included, is
            // pushed when its NUL is reached.
            for (size_t i = 0; i < bytes.getSize(); ++i)
            {
                const char c = static_cast<const char*> (bytes.getData())[i];
                if (c == '\0')
                    call.arguments.push_back (std::exchange (current, {}));
                else
                    current.push_back (c);
            }
            // The record files of one call share this stem, which includes the script's process
            // id.
            const auto stem = argv.getFullPathName().upToLastOccurrenceOf (".argv", false, false);
            // trimEnd drops the final newline, so exactly the four written lines remain.
            call.streams = juce::StringArray::fromLines (juce::File (stem + ".fds").loadFileAsString().trimEnd());
            call.session = juce::File (stem + ".sid").loadFileAsString().trim();
            calls.push_back (std::move (call));
        }
        return calls;
    }

    // waitpid on any child without blocking fails with ECHILD only when this process has no child
    // at all, running or unreaped. So the opener was not left behind as one.
    static void expectNoChildLeft()
    {
        // Cleared so the check below reads the error of this waitpid call alone.
        errno = 0;
        EXPECT_EQ (::waitpid (-1, nullptr, WNOHANG | __WALL), -1);
        EXPECT_EQ (errno, ECHILD);
    }

    // binFolder holds the script and its records, and files holds the targets each test creates.
    // They are kept apart so recordedCalls sees only records.
    TemporaryFolder binFolder;
    TemporaryFolder files;
    std::string savedPath;
};

// The URL carries several shell forms that would create the marker file if any shell expanded it.
// The opener must receive it as exactly one unchanged argument, and the marker must not exist.
TEST_F (DesktopOpenerTest, AUrlArrivesAsOneLiteralArgument)
{
    const auto marker = files.child ("ran");
    const auto markerPath = marker.getFullPathName().toStdString();
    const auto url = "https://example.com/x?a=1&b=2;touch${IFS}" + markerPath + ";$(touch${IFS}" + markerPath
                     + ")`touch${IFS}" + markerPath + "`|x>y<z'\"*";

    // Returns once the opener is started. The recording happens later, which waitForCalls waits
    // for.
    ASSERT_TRUE (openUrlInDefaultBrowser (url));
    expectNoChildLeft();

    const auto calls = waitForCalls (1);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].arguments, std::vector<std::string> { url });
    EXPECT_FALSE (marker.exists());
}

// Descriptor 77 is opened with neither O_CLOEXEC nor close-on-exec, since dup2 does not carry the
// flag. The script can only see it if it is inherited.
TEST_F (DesktopOpenerTest, TheOpenerRunsDetachedWithNothingInherited)
{
    // A descriptor the host left open without close-on-exec.
    const int leaked = ::open ("/dev/zero", O_RDONLY);
    ASSERT_GE (leaked, 0);
    ASSERT_EQ (::dup2 (leaked, 77), 77);

    // Descriptors 77 and leaked stay open during the call and are closed only after it, so
    // inheritance is actually tested.
    const bool opened = openUrlInDefaultBrowser ("http://127.0.0.1:8080/connect");
    ::close (77);
    ::close (leaked);
    ASSERT_TRUE (opened);

    const auto calls = waitForCalls (1);
    ASSERT_EQ (calls.size(), 1u);
    // All three standard streams lead to /dev/null and descriptor 77 did not reach the opener.
    EXPECT_EQ (calls[0].streams.joinIntoString (" ").toStdString(), "/dev/null /dev/null /dev/null clean");
    EXPECT_TRUE (calls[0].session.isNotEmpty());
    // getsid (0) is the test's own session. A different id shows the opener was started in a new
    // session.
    EXPECT_NE (calls[0].session.getIntValue(), (int) ::getsid (0));
}

// The two refused URLs return false before anything starts, so the only record is the accepted one
// with its exact URL.
TEST_F (DesktopOpenerTest, ARefusedUrlStartsNothing)
{
    EXPECT_FALSE (openUrlInDefaultBrowser ("http://example.com/$(touch x)"));
    EXPECT_FALSE (openUrlInDefaultBrowser ("file:///etc/passwd"));
    ASSERT_TRUE (openUrlInDefaultBrowser ("https://example.com/ok"));

    const auto calls = waitForCalls (1);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].arguments, std::vector<std::string> { "https://example.com/ok" });
}

// Folder and file names mix shell syntax, quotes and non-ASCII text. A file, the folder itself and
// a missing file inside an existing folder each open that same folder, passed as one literal
// argument.
TEST_F (DesktopOpenerTest, RevealOpensTheFolderThatHoldsTheFile)
{
    const auto folder = files.child (utf8 ("导出 $(x) & 'y'; z"));
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("it's \"a\" `b` | c.mid");
    ASSERT_TRUE (file.replaceWithText ("MThd"));

    ASSERT_TRUE (revealFileInFileManager (file));
    ASSERT_TRUE (revealFileInFileManager (folder));
    // The file does not exist, but its folder does, which is enough for a reveal.
    ASSERT_TRUE (revealFileInFileManager (folder.getChildFile ("gone.mid")));
    // Neither the file nor its folder exists, so nothing starts and the call returns false.
    EXPECT_FALSE (revealFileInFileManager (files.child ("missing folder/take.mid")));
    // A default-constructed File also returns false without starting anything.
    EXPECT_FALSE (revealFileInFileManager (juce::File()));
    expectNoChildLeft();

    const auto calls = waitForCalls (3);
    ASSERT_EQ (calls.size(), 3u);
    const std::vector<std::string> expected { folder.getFullPathName().toStdString() };
    for (const auto& call : calls)
        EXPECT_EQ (call.arguments, expected);
}

// With PATH holding only an empty temporary folder, an empty entry and a relative entry, no opener
// is found and opening a URL fails.
TEST_F (DesktopOpenerTest, WithoutAnOpenerNothingStarts)
{
    TemporaryFolder emptyBin;
    setPath (emptyBin.path().getFullPathName().toStdString() + "::relative/bin");
    EXPECT_EQ (detail::findDesktopOpener(), juce::File());
    EXPECT_FALSE (openUrlInDefaultBrowser ("https://example.com/"));

    // An opener that is not executable is no opener.
    ASSERT_TRUE (emptyBin.child ("xdg-open").replaceWithText ("#!/bin/sh\n"));
    EXPECT_EQ (detail::findDesktopOpener(), juce::File());

    // With the fixture's folder as the only PATH entry, the lookup returns the script file itself.
    setPath (binFolder.path().getFullPathName().toStdString());
    EXPECT_EQ (detail::findDesktopOpener(), binFolder.child ("xdg-open"));
}
} // namespace
} // namespace tavo::melody::test
