#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// The environment variable's value, trimmed; empty when unset or when the
// value is not well-formed UTF-8 (such a value counts as unset).
juce::String environmentText (const char* name);

// True when the environment variable `name` is set to "1", "true", "yes" or
// "on" (any case, blanks around it ignored); ill-formed UTF-8 is off.
bool environmentSwitchIsOn (const char* name);

namespace detail
{
// The same rule for one value (null when unset).
bool isSwitchValueOn (const char* value);
} // namespace detail
} // namespace tavo::melody
