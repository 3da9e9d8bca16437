#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>

namespace tavo::melody
{
// Every JSON text from outside (gateway answers, cache entries, account
// answers, configuration and consent files, MIDI metadata) is parsed only
// through here. JUCE's parser recurses once per nesting level and inserts
// object members in quadratic time, so a linear pre-scan refuses text that is
// nested too deeply or has too many members in one object before JUCE sees it.
struct JsonInputLimits
{
    int maxDepth = 64;
    int maxMembersPerObject = 4096;
};

// True when the text stays within the limits (strings and escapes are skipped
// correctly; the scan does not otherwise validate the grammar).
bool jsonTextWithinLimits (std::string_view utf8Text, JsonInputLimits limits = {});
bool jsonTextWithinLimits (const juce::String& text, JsonInputLimits limits = {});

// Parses with juce::JSON::parse after the pre-scan. Returns false (and leaves
// `result` void) when the text is refused or is not JSON: refused text counts
// as "not JSON".
bool parseGuardedJson (const juce::String& text, juce::var& result, JsonInputLimits limits = {});

// Convenience: the parsed value, or a void var.
juce::var parseGuardedJson (const juce::String& text, JsonInputLimits limits = {});
} // namespace tavo::melody
