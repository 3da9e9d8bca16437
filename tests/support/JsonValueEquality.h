#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody::test
{
// True when two parsed values are the same JSON value held the same way:
// the same kind of var (void, bool, int, int64, double, string, array,
// object), equal numbers (a double's sign included), byte-equal strings,
// arrays item by item, and objects member by member in the same order. Used
// to hold the JSON input guard to what JUCE's own parser makes of a text.
bool sameJsonValue (const juce::var& a, const juce::var& b);

// The member names of an object value in their order; empty for any other value.
juce::StringArray memberNames (const juce::var& object);
} // namespace tavo::melody::test
