#include "editor/DesktopOpener.h"
#include "editor/detail/DesktopOpenerDetail.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavo::melody
{
namespace
{
// The program that starts the opener in a session of its own and returns at
// once, so the opener's process is never ours to reap.
const char* const detachingStarters[] = { "/usr/bin/setsid", "/bin/setsid" };

bool isExecutableFile (const juce::File& file)
{
    return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
}

bool hasUnsafeCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f))
            return true;
    }
    return false;
}

bool isPort (const juce::String& text)
{
    if (text.isEmpty())
        return true;
    if (text.length() > 5 || ! text.containsOnly ("0123456789"))
        return false;
    return text.getIntValue() <= 65535;
}

struct Authority
{
    bool hasUserInfo = false;
    juce::String host;
    bool valid = false;
};

// The host part of "scheme://authority/...". Browsers end the authority of
// http and https URLs at a backslash as well, so this does too.
Authority parseAuthority (const juce::String& afterSlashes)
{
    Authority result;
    const int end = afterSlashes.indexOfAnyOf ("/\\?#");
    auto authority = end < 0 ? afterSlashes : afterSlashes.substring (0, end);

    if (const int at = authority.lastIndexOfChar ('@'); at >= 0)
    {
        result.hasUserInfo = true;
        authority = authority.substring (at + 1);
    }

    juce::String port;
    if (authority.startsWithChar ('['))
    {
        const int close = authority.indexOfChar (']');
        if (close < 0)
            return result;
        result.host = authority.substring (0, close + 1);
        const auto rest = authority.substring (close + 1);
        if (rest.isNotEmpty() && ! rest.startsWithChar (':'))
            return result;
        port = rest.substring (1);
    }
    else
    {
        const int colon = authority.indexOfChar (':');
        result.host = colon < 0 ? authority : authority.substring (0, colon);
        port = colon < 0 ? juce::String() : authority.substring (colon + 1);
    }

    result.valid = result.host.isNotEmpty() && isPort (port);
    return result;
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "127.0.0.1" || host.equalsIgnoreCase ("localhost") || host == "[::1]";
}

pid_t spawnDetached (const char* starter, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init (&actions) != 0)
        return -1;
    if (posix_spawnattr_init (&attributes) != 0)
    {
        posix_spawn_file_actions_destroy (&actions);
        return -1;
    }

    // Standard streams on /dev/null; nothing else of this process's
    // descriptors reaches the child. Signals as a fresh program expects them.
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    const bool prepared = posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0) == 0
                          && posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0) == 0
                          && posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0) == 0
                          && posix_spawn_file_actions_addclosefrom_np (&actions, 3) == 0
                          && posix_spawnattr_setsigmask (&attributes, &noSignals) == 0
                          && posix_spawnattr_setsigdefault (&attributes, &allSignals) == 0
                          && posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    pid_t pid = -1;
    if (prepared && posix_spawn (&pid, starter, &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

// The starter returns as soon as the opener runs in its own session.
bool reap (pid_t pid)
{
    int status = 0;
    for (;;)
    {
        if (::waitpid (pid, &status, 0) == pid)
            return WIFEXITED (status) && WEXITSTATUS (status) == 0;
        if (errno == EINTR)
            continue;
        // Reaped already by a host that ignores SIGCHLD or reaps every child.
        return errno == ECHILD;
    }
}
} // namespace

namespace detail
{
juce::File findDesktopOpener()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        // Relative entries (an empty one means the working folder) are never searched.
        if (! juce::File::isAbsolutePath (folder))
            continue;
        const auto candidate = juce::File (folder).getChildFile ("xdg-open");
        if (isExecutableFile (candidate))
            return candidate;
    }
    return {};
}

bool launchDesktopOpener (const juce::String& argument)
{
    const auto opener = findDesktopOpener();
    if (opener == juce::File())
        return false;

    for (const auto* starter : detachingStarters)
    {
        if (::access (starter, X_OK) != 0)
            continue;
        const std::vector<std::string> arguments { starter, "--fork", "--", opener.getFullPathName().toStdString(),
                                                   argument.toStdString() };
        const auto pid = spawnDetached (starter, arguments);
        return pid > 0 && reap (pid);
    }
    return false;
}
} // namespace detail

bool isBrowserUrlAllowed (const juce::String& url)
{
    if (url.isEmpty() || hasUnsafeCharacter (url))
        return false;

    const bool secure = url.startsWithIgnoreCase ("https://");
    const bool plain = url.startsWithIgnoreCase ("http://");
    if (! secure && ! plain)
        return false;

    const auto authority = parseAuthority (url.fromFirstOccurrenceOf ("//", false, false));
    if (! authority.valid)
        return false;
    if (secure)
        return true;
    return ! authority.hasUserInfo && isLoopbackHost (authority.host);
}

bool openUrlInDefaultBrowser (const juce::String& url)
{
    return isBrowserUrlAllowed (url) && detail::launchDesktopOpener (url);
}

bool revealFileInFileManager (const juce::File& file)
{
    if (file == juce::File())
        return false;
    const auto folder = file.isDirectory() ? file : file.getParentDirectory();
    return folder.isDirectory() && detail::launchDesktopOpener (folder.getFullPathName());
}
} // namespace tavo::melody
