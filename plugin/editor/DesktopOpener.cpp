#include "editor/DesktopOpener.h"
#include "editor/detail/DesktopOpenerDetail.h"

#include "melody/common/ProcessSpawn.h"

#include <unistd.h>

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
        // The starter returns as soon as the opener runs in its own session.
        BoundedChildRun run;
        run.executable = starter;
        run.arguments = { "--fork", "--", opener.getFullPathName().toStdString(), argument.toStdString() };
        run.handsWorkToOwnSession = true;
        // A starter whose status is lost (a host that collects every child,
        // on a kernel that keeps no status for us) is no success.
        return runBoundedChild (run).succeeded();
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
