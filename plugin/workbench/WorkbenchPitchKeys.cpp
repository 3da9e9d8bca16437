/*
 * Converts between the twelve on/off pitch-class keys, lists of pitch classes and the key and
 * scale selector texts. pitchKeysForKeyScale derives keys from a named scale and then passes them
 * through settlePitchKeys. settlePitchKeys keeps at least one key on and decides whether the scale
 * selector must switch to the custom scale.
 */
#include "workbench/WorkbenchPitchKeys.h"

#include "melody/common/Utf8.h"
#include "melody/request/PitchClasses.h"

#include <algorithm>

namespace tavo::melody
{
namespace
{
int clampedPitchClass (int pitchClass) noexcept
{
    // Moves an out-of-range value to the nearer end so indexing stays inside the array.
    // keysForScale relies on this, while pitchKeysForAllowedPitchClasses drops such values
    // instead.
    return std::clamp (pitchClass, 0, 11);
}

PitchKeyStates keysForScale (const std::vector<int>& pitchClasses)
{
    PitchKeyStates keys {};
    for (const auto pitchClass : pitchClasses)
        keys[(size_t) clampedPitchClass (pitchClass)] = true;
    return keys;
}
} // namespace

bool isCustomScaleText (const juce::String& scaleText)
{
    const auto trimmed = scaleText.trim();
    return trimmed.equalsIgnoreCase ("custom") || trimmed == utf8 ("自定义");
}

juce::String pianoKeyName (int pitchClass)
{
    const bool black = pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
    return "PianoKey" + juce::String (pitchClass) + (black ? "Black" : "White");
}

std::vector<int> allowedPitchClassesForKeys (const PitchKeyStates& keys)
{
    std::vector<int> pitchClasses;
    for (int k = 0; k < (int) keys.size(); ++k)
        if (keys[(size_t) k])
            pitchClasses.push_back (k);
    return pitchClasses;
}

PitchKeyStates pitchKeysForAllowedPitchClasses (const std::vector<int>& pitchClasses)
{
    PitchKeyStates keys {};
    for (const auto pitchClass : pitchClasses)
        if (pitchClass >= 0 && pitchClass < (int) keys.size())
            keys[(size_t) pitchClass] = true;
    return keys;
}

PitchKeyUpdate pitchKeysForKeyScale (const PitchKeyStates& current, const juce::String& keyText, const juce::String& scaleText)
{
    if (isCustomScaleText (scaleText))
        return settlePitchKeys (current, keyText, scaleText);

    const auto pitchClasses = pitchClassesForScale (keyText, scaleText);
    PitchKeyStates keys {};
    if (pitchClasses.empty())
        keys.fill (true);
    else
        keys = keysForScale (pitchClasses);
    return settlePitchKeys (keys, keyText, scaleText);
}

PitchKeyUpdate settlePitchKeys (const PitchKeyStates& keys, const juce::String& keyText, const juce::String& scaleText)
{
    PitchKeyUpdate update { keys, false };
    // When every key is off, the root's key is lit, with its pitch class clamped into 0 to 11.
    if (std::none_of (keys.begin(), keys.end(), [] (bool on) { return on; }))
        update.keys[(size_t) clampedPitchClass (pitchClassForRoot (keyText))] = true;

    if (isCustomScaleText (scaleText))
        return update;

    const auto pitchClasses = pitchClassesForScale (keyText, scaleText);
    // Example: C minor lights {0,2,3,5,7,8,10}, so switching B (11) on makes the keys differ and
    // the selector switches to custom. An empty scale list never causes the switch.
    update.scaleBecomesCustom = ! pitchClasses.empty() && update.keys != keysForScale (pitchClasses);
    return update;
}
} // namespace tavo::melody
