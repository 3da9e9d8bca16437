/*
 * Both readers pass getenv's result through textFromOutsideOrEmpty and trim it;
 * environmentSwitchIsOn hands the raw value to detail::isSwitchValueOn, which also lower-cases
 * before comparing with the four accepted words.
 */
#include "melody/common/EnvironmentSwitch.h"

#include "melody/common/Utf8.h"

#include <cstdlib>

namespace tavo::melody
{
juce::String environmentText (const char* name)
{
    return textFromOutsideOrEmpty (std::getenv (name)).trim();
}

bool environmentSwitchIsOn (const char* name)
{
    return detail::isSwitchValueOn (std::getenv (name));
}

namespace detail
{
bool isSwitchValueOn (const char* value)
{
    const auto text = textFromOutsideOrEmpty (value).trim().toLowerCase();
    return text == "1" || text == "true" || text == "yes" || text == "on";
}
} // namespace detail
} // namespace tavo::melody
