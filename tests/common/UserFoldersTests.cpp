/*
 * Tests how the user's home folder is chosen, first through userHomeFolderFor with explicit HOME
 * and passwd values, then through userHomeFolder and the cache and application-support folders
 * with HOME set or unset for each case.
 */
#include "melody/common/UserFolders.h"
#include "melody/common/Utf8.h"
#include "support/GatewayTestServer.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace tavo::melody
{
namespace
{
TEST (UserHomeFolder, HomeVariableOnlyWhenAbsoluteAndNotTheRoot)
{
    struct Case
    {
        const char* home;
        const char* passwd;
        const char* expected;   // "" = no home folder
    };
    // The rows show the rule. HOME is taken when it is absolute, is not just slashes and is
    // well-formed UTF-8. Otherwise the passwd directory is taken under the same tests, and when
    // both fail there is no folder.
    const Case cases[] {
        { "/home/ada", "/home/pw", "/home/ada" },
        { nullptr, "/home/pw", "/home/pw" },
        { "", "/home/pw", "/home/pw" },
        { "relative/home", "/home/pw", "/home/pw" },
        { "~", "/home/pw", "/home/pw" },
        { "/", "/home/pw", "/home/pw" },
        { "//", "/home/pw", "/home/pw" },
        { "/", "/", "" },
        { "", nullptr, "" },
        { "", "", "" },
        { "", "relative", "" },
        // Only well-formed UTF-8 names a folder.
        { "/home/\xe4\xb8\xad", "/home/pw", "/home/\xe4\xb8\xad" },
        { "/home/caf\xe9", "/home/pw", "/home/pw" },
        { "/home/a\xc0\x80xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "/home/pw", "/home/pw" },
        { "/home/\xed\xa0\x80", "/home/\xf5\x80\x80\x80", "" },
        { nullptr, "/home/caf\xc3\xa9", "/home/caf\xc3\xa9" },
    };
    // utf8 converts the expected bytes the same way as the folder name, so the multi-byte rows
    // compare equal.
    for (const auto& [home, passwd, expected] : cases)
        EXPECT_EQ (userHomeFolderFor (home, passwd).getFullPathName(), utf8 (expected))
            << (home != nullptr ? home : "(unset)") << " / " << (passwd != nullptr ? passwd : "(none)");
}

// HOME unset, empty, relative, "/" or not well-formed UTF-8: the folders come
// from the passwd entry, never from the file system's root.
TEST (UserHomeFolder, FoldersFollowThePasswdEntryWhenHomeIsUnusable)
{
    // The real passwd entry of the effective user supplies the fallback, so the expected folder
    // depends on the machine running the test.
    const auto* entry = ::getpwuid (::geteuid());
    ASSERT_NE (entry, nullptr);
    const std::string passwdHome = entry->pw_dir;
    const auto expected = userHomeFolderFor (nullptr, passwdHome.c_str());

    for (const auto& home : std::vector<std::optional<std::string>> { std::nullopt, std::optional<std::string> (""),
                                                   std::optional<std::string> ("relative"), std::optional<std::string> ("/"),
                                                   std::optional<std::string> ("/home/a\xc0\x80" + std::string (4096, 'x')) })
    {
        // The variable holds its value only for this loop iteration; nullopt runs the case with
        // HOME unset.
        const test::ScopedEnvironmentVariable variable ("HOME", home);
        const auto label = home ? "\"" + *home + "\"" : std::string ("unset");
        EXPECT_EQ (userHomeFolder(), expected) << label;
        // When the passwd entry is unusable too, there is no home folder, so only the /Library
        // check below applies.
        if (expected != juce::File())
        {
            EXPECT_EQ (userCacheFolder(), expected.getChildFile ("Library/Caches/Tavo Melody")) << label;
            EXPECT_EQ (userApplicationSupportFolder(), expected.getChildFile ("Library/Application Support/Tavo Melody")) << label;
        }
        // Without a home folder, the support folder must still not resolve under the root's
        // /Library.
        EXPECT_FALSE (userApplicationSupportFolder().getFullPathName().startsWith ("/Library")) << label;
    }

    // With a usable HOME, the cache folder is built from HOME rather than from the passwd entry.
    const test::ScopedEnvironmentVariable variable ("HOME", std::string ("/home/someone"));
    EXPECT_EQ (userCacheFolder(), juce::File ("/home/someone/Library/Caches/Tavo Melody"));
}
} // namespace
} // namespace tavo::melody
