#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tavo::melody
{
// Pitch classes are 0 to 11 with C = 0.

// The pitch class of a key-root name ("C", "c#", " Bb ", "E#" ...; only '#'
// and 'b' as accidentals), or -1 when the text names no root.
int pitchClassForRoot (const juce::String& keyRoot);

// The pitch classes of a scale on a root, in the order of the scale's
// intervals (not sorted): A "minor" gives 9, 11, 0, 2, 4, 5, 7. Scale names
// are English or Chinese, compared ignoring case; "chromatic" gives all twelve
// in ascending order. Empty for an unknown root, a custom or an unknown scale.
std::vector<int> pitchClassesForScale (const juce::String& keyRoot, const juce::String& scale);

// The sharp name of a pitch class ("C" ... "B"); any int is wrapped into
// 0 to 11 first, so -1 names "B".
juce::String pitchClassName (int pitchClass);
} // namespace tavo::melody
