/*
 * Finds the user's home folder, trying the HOME value first and the effective user's passwd entry
 * second. Both candidates must pass isUsableHome, which also requires well-formed UTF-8 so that
 * the path can become a juce::String. The cache and application-support folders are built below
 * that home. When no candidate qualifies, every function returns the empty file.
 */
#include "melody/common/UserFolders.h"

#include "melody/common/Utf8.h"

#include <pwd.h>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include <vector>

namespace tavo::melody
{
namespace
{
// An absolute path in well-formed UTF-8 that names more than the root.
bool isUsableHome (const char* path)
{
    // Null, relative and ill-formed paths are refused here, so the loop below only sees absolute
    // paths.
    if (path == nullptr || path[0] != '/' || ! isWellFormedUtf8 (path))
        return false;

    // "/", "//" and the like all name the root.
    for (const auto* p = path; *p != '\0'; ++p)
        if (*p != '/')
            return true;
    // Reached only when every character was '/'.
    return false;
}

juce::File childOfHome (const char* relativePath)
{
    const auto home = userHomeFolder();
    // Without a home this gives the empty file rather than a child path.
    return home == juce::File() ? juce::File() : home.getChildFile (relativePath);
}
} // namespace

juce::File userHomeFolderFor (const char* homeVariable, const char* passwdHome)
{
    // HOME wins whenever it qualifies; the passwd value matters only when it does not.
    if (isUsableHome (homeVariable))
        return juce::File (textFromOutsideOrEmpty (homeVariable));
    if (isUsableHome (passwdHome))
        return juce::File (textFromOutsideOrEmpty (passwdHome));
    return {};
}

juce::File userHomeFolder()
{
    const auto* homeVariable = std::getenv ("HOME");
    // A usable HOME skips the passwd lookup entirely; passing null reuses the shared rule.
    if (isUsableHome (homeVariable))
        return userHomeFolderFor (homeVariable, nullptr);

    auto bufferSize = ::sysconf (_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, so 16384 bytes is used then.
    std::vector<char> buffer ((std::size_t) (bufferSize > 0 ? bufferSize : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;

    // ERANGE means the buffer was too small, so it doubles: 16384, 32768, up to 1 MiB. After a
    // last ERANGE at that size, found stays null.
    while (::getpwuid_r (::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize (buffer.size() * 2);

    // homeVariable is known to be unusable here, so only the passwd home can qualify.
    return userHomeFolderFor (homeVariable, found != nullptr ? found->pw_dir : nullptr);
}

juce::File userCacheFolder()
{
    return userCacheFolderBelow (userHomeFolder());
}

juce::File userCacheFolderBelow (const juce::File& homeFolder)
{
    return homeFolder == juce::File() ? juce::File() : homeFolder.getChildFile ("Library/Caches/Tavo Melody");
}

juce::File userApplicationSupportFolder()
{
    return childOfHome ("Library/Application Support/Tavo Melody");
}
} // namespace tavo::melody
