#include "melody/common/BundledPrograms.h"
#include "melody/common/Utf8.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace tavo::melody
{
namespace
{
TEST (BundledProgramModule, OnlyPathsInWellFormedUtf8NameAModule)
{
    test::TemporaryFolder folder;
    const auto real = folder.child (utf8 ("\xe4\xb8\xad/Tavo Melody.so"));
    ASSERT_TRUE (real.getParentDirectory().createDirectory());
    ASSERT_TRUE (real.create());
    EXPECT_EQ (detail::absoluteModuleFile (real.getFullPathName().toRawUTF8()), real);

    const auto base = folder.path().getFullPathName().toStdString();
    for (const auto& reported : std::vector<std::string> { base + "/caf\xe9.so", base + "/a\xc0\x80" + std::string (4096, 'x'),
                                                          "relative/\xed\xa0\x80.so", "\xc0\xbc" })
        EXPECT_EQ (detail::absoluteModuleFile (reported.c_str()), juce::File()) << reported.substr (0, 24);

    // A well-formed link whose target's name is not: what the system
    // resolves it to is refused as well.
    const auto target = base + "/caf\xe9-real.so";
    const auto link = base + "/link.so";
    ASSERT_TRUE (real.copyFileTo (juce::File (utf8 (link))));
    ASSERT_EQ (::rename (link.c_str(), target.c_str()), 0);
    ASSERT_EQ (::symlink (target.c_str(), link.c_str()), 0);
    EXPECT_EQ (detail::absoluteModuleFile (link.c_str()), juce::File());
    // JUCE's folder listing cannot name it either: gone before the clean-up.
    ::unlink (target.c_str());
}
} // namespace
} // namespace tavo::melody
