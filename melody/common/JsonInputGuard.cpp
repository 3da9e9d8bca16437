#include "melody/common/JsonInputGuard.h"

namespace tavo::melody
{
bool jsonTextWithinLimits (std::string_view, JsonInputLimits) { return true; }
bool jsonTextWithinLimits (const juce::String&, JsonInputLimits) { return true; }

bool parseGuardedJson (const juce::String& text, juce::var& result, JsonInputLimits)
{
    return juce::JSON::parse (text, result).wasOk();
}

juce::var parseGuardedJson (const juce::String& text, JsonInputLimits limits)
{
    juce::var result;
    parseGuardedJson (text, result, limits);
    return result;
}
} // namespace tavo::melody
