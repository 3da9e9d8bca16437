#include "melody/common/UserFolders.h"
#include "support/GatewayTestServer.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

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
    };
    for (const auto& [home, passwd, expected] : cases)
        EXPECT_EQ (userHomeFolderFor (home, passwd).getFullPathName(), juce::String (expected))
            << (home != nullptr ? home : "(unset)") << " / " << (passwd != nullptr ? passwd : "(none)");
}

// HOME unset, empty, relative or "/": the folders come from the passwd entry,
// never from the file system's root.
TEST (UserHomeFolder, FoldersFollowThePasswdEntryWhenHomeIsUnusable)
{
    const auto* entry = ::getpwuid (::geteuid());
    ASSERT_NE (entry, nullptr);
    const std::string passwdHome = entry->pw_dir;
    const auto expected = userHomeFolderFor (nullptr, passwdHome.c_str());

    for (const std::optional<std::string> home : { std::optional<std::string>(), std::optional<std::string> (""),
                                                   std::optional<std::string> ("relative"), std::optional<std::string> ("/") })
    {
        const test::ScopedEnvironmentVariable variable ("HOME", home);
        const auto label = home ? "\"" + *home + "\"" : std::string ("unset");
        EXPECT_EQ (userHomeFolder(), expected) << label;
        if (expected != juce::File())
        {
            EXPECT_EQ (userCacheFolder(), expected.getChildFile ("Library/Caches/Tavo Melody")) << label;
            EXPECT_EQ (userApplicationSupportFolder(), expected.getChildFile ("Library/Application Support/Tavo Melody")) << label;
        }
        EXPECT_FALSE (userApplicationSupportFolder().getFullPathName().startsWith ("/Library")) << label;
    }

    const test::ScopedEnvironmentVariable variable ("HOME", std::string ("/home/someone"));
    EXPECT_EQ (userCacheFolder(), juce::File ("/home/someone/Library/Caches/Tavo Melody"));
}
} // namespace
} // namespace tavo::melody
