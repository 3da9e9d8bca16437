#include "melody/common/EnvironmentSwitch.h"

#include <gtest/gtest.h>

namespace tavo::melody::test
{
namespace
{
TEST (EnvironmentSwitch, OnlyTheFourWordsSwitchItOnInAnyCaseAndSpacing)
{
    for (const char* on : { "1", "true", "yes", "on", " ON ", "True", "\tYES\n" })
        EXPECT_TRUE (detail::isSwitchValueOn (on)) << on;
    for (const char* off : { "", " ", "0", "no", "off", "false", "y", "2", "yes please" })
        EXPECT_FALSE (detail::isSwitchValueOn (off)) << off;
    EXPECT_FALSE (detail::isSwitchValueOn (nullptr));
}
} // namespace
} // namespace tavo::melody::test
