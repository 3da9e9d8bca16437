#include "melody/common/EnvironmentSwitch.h"
#include "melody/common/Utf8.h"
#include "support/GatewayTestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo::melody::test
{
namespace
{
// Ill-formed UTF-8 as the environment may hold it: an overlong NUL, an
// overlong '<', a surrogate, a lead byte past U+10FFFF, a lone Latin-1 "e
// acute" (which JUCE's decoder reads as a blank) and a lone continuation
// byte, each followed by a long text.
std::vector<std::string> illFormedValues()
{
    const std::string tail (4096, 'k');
    return { "a\xc0\x80" + tail, "\xc0\xbc" + tail, "\xed\xa0\x80" + tail, "\xf5\x80\x80\x80" + tail,
             tail + "\xe9", "\xe9" + tail, "\x80" + tail, " on\xc0\x80" };
}

TEST (EnvironmentSwitch, OnlyTheFourWordsSwitchItOnInAnyCaseAndSpacing)
{
    for (const char* on : { "1", "true", "yes", "on", " ON ", "True", "\tYES\n" })
        EXPECT_TRUE (detail::isSwitchValueOn (on)) << on;
    for (const char* off : { "", " ", "0", "no", "off", "false", "y", "2", "yes please" })
        EXPECT_FALSE (detail::isSwitchValueOn (off)) << off;
    EXPECT_FALSE (detail::isSwitchValueOn (nullptr));
    for (const auto& value : illFormedValues())
        EXPECT_FALSE (detail::isSwitchValueOn (value.c_str()));
}

TEST (EnvironmentText, WellFormedValuesAreTrimmedAndIllFormedOnesReadAsUnset)
{
    const char* const name = "TAVO_MELODY_TEST_ENVIRONMENT_TEXT";
    {
        const ScopedEnvironmentVariable variable (name, std::string (" caf\xc3\xa9 \xe4\xb8\xad \t"));
        EXPECT_EQ (environmentText (name), utf8 ("caf\xc3\xa9 \xe4\xb8\xad"));
    }
    {
        const ScopedEnvironmentVariable variable (name, std::nullopt);
        EXPECT_TRUE (environmentText (name).isEmpty());
    }
    for (const auto& value : illFormedValues())
    {
        const ScopedEnvironmentVariable variable (name, value);
        EXPECT_TRUE (environmentText (name).isEmpty()) << value.substr (0, 8);
        EXPECT_FALSE (environmentSwitchIsOn (name));
    }
}
} // namespace
} // namespace tavo::melody::test
