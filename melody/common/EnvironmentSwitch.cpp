#include "melody/common/EnvironmentSwitch.h"

#include <cstdlib>

namespace tavo::melody
{
juce::String environmentText (const char* name)
{
    const char* value = std::getenv (name);
    return value == nullptr ? juce::String() : juce::String::fromUTF8 (value).trim();
}

bool environmentSwitchIsOn (const char* name)
{
    return detail::isSwitchValueOn (std::getenv (name));
}

namespace detail
{
bool isSwitchValueOn (const char* value)
{
    if (value == nullptr)
        return false;

    const auto text = juce::String::fromUTF8 (value).trim().toLowerCase();
    return text == "1" || text == "true" || text == "yes" || text == "on";
}
} // namespace detail
} // namespace tavo::melody
