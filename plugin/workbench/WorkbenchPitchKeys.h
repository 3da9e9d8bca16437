#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace tavo::melody
{
// The twelve pitch-class keys of the workbench, C (0) to B (11): true = on.
// The keys that are on form the allowed pitch-class set of a request.
using PitchKeyStates = std::array<bool, 12>;

// True when a scale text, trimmed, is "custom" in any case or exactly "自定义".
bool isCustomScaleText (const juce::String& scaleText);

// Component name of a key: "PianoKey" + k + "Black" for the five black keys
// (1, 3, 6, 8, 10), "White" otherwise.
juce::String pianoKeyName (int pitchClass);

// The pitch classes of the keys that are on, ascending.
std::vector<int> allowedPitchClassesForKeys (const PitchKeyStates& keys);

// Keys lit for a list of pitch classes; values outside 0 to 11 are ignored.
PitchKeyStates pitchKeysForAllowedPitchClasses (const std::vector<int>& pitchClasses);

// New key states, and whether the scale selector has to show "自定义" (set
// without change notification).
struct PitchKeyUpdate
{
    PitchKeyStates keys {};
    bool scaleBecomesCustom = false;
};

// Keys after the key or scale selector changed. A custom scale keeps the
// keys; a named scale lights exactly its pitch classes, or all twelve when
// root or scale is unknown. Then settlePitchKeys runs.
PitchKeyUpdate pitchKeysForKeyScale (const PitchKeyStates& current, const juce::String& keyText, const juce::String& scaleText);

// Keeps at least one key on (the key root's, C when the root is unknown) and
// asks for the custom scale when the keys that are on no longer match the
// named scale. Unknown and chromatic scales never switch to custom.
PitchKeyUpdate settlePitchKeys (const PitchKeyStates& keys, const juce::String& keyText, const juce::String& scaleText);
} // namespace tavo::melody
