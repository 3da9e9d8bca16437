#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody::detail
{
// Every UTF-8 byte other than an ASCII letter or digit or one of "_-.~()" as
// "%" and two upper-case hexadecimal digits.
juce::String percentEncodeUrlParameter (const juce::String& text);

// origin + "/login?next=" + the encoded "/melody/connect?code=<code>".
juce::String melodyConnectLoginUrl (const juce::String& origin, const juce::String& deviceCode);
} // namespace tavo::melody::detail
