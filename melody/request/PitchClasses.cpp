/*
 * Turns key-root and scale names into pitch classes, and pitch classes back into names. Roots and
 * scales are matched against fixed tables, ignoring case and surrounding spaces. A Chinese scale
 * name is first mapped to its English name, which then selects a seven-step interval pattern added
 * to the root modulo 12. The only shared state is the list of Chinese names, decoded once on first
 * use.
 */
#include "melody/request/PitchClasses.h"

#include "melody/common/Utf8.h"

#include <array>
#include <numeric>

namespace tavo::melody
{
namespace
{
struct RootAlias
{
    const char* name;
    int pitchClass;
};

// Enharmonic spellings share a class, and some wrap across the C boundary: "Cb" is 11 and "B#" is
// 0.
constexpr std::array<RootAlias, 21> rootAliases { {
    { "C", 0 },   { "C#", 1 },  { "Db", 1 },  { "D", 2 },   { "D#", 3 },  { "Eb", 3 },  { "E", 4 },
    { "F", 5 },   { "F#", 6 },  { "Gb", 6 },  { "G", 7 },   { "G#", 8 },  { "Ab", 8 },  { "A", 9 },
    { "A#", 10 }, { "Bb", 10 }, { "B", 11 },  { "Cb", 11 }, { "B#", 0 },  { "E#", 5 },  { "Fb", 4 },
} };

struct ScaleAlias
{
    const char* chineseName; // UTF-8 bytes
    const char* scaleName;
};

// Two Chinese names may map to one English name. "custom" is never a pattern; pitchClassesForScale
// turns it into an empty result.
constexpr std::array<ScaleAlias, 12> scaleAliases { {
    { "大调", "major" },
    { "自然大调", "major" },
    { "小调", "minor" },
    { "自然小调", "natural minor" },
    { "多利亚", "dorian" },
    { "弗里几亚", "phrygian" },
    { "利底亚", "lydian" },
    { "混合利底亚", "mixolydian" },
    { "和声小调", "harmonic minor" },
    { "旋律小调", "melodic minor" },
    { "半音阶", "chromatic" },
    { "自定义", "custom" },
} };

struct ScalePattern
{
    const char* name;
    std::array<int, 7> intervals;
};

// "minor" and "natural minor" share intervals. "chromatic" has no row here and is handled
// separately after the lookup fails.
constexpr std::array<ScalePattern, 9> scalePatterns { {
    { "major", { 0, 2, 4, 5, 7, 9, 11 } },
    { "minor", { 0, 2, 3, 5, 7, 8, 10 } },
    { "natural minor", { 0, 2, 3, 5, 7, 8, 10 } },
    { "harmonic minor", { 0, 2, 3, 5, 7, 8, 11 } },
    { "melodic minor", { 0, 2, 3, 5, 7, 9, 11 } },
    { "dorian", { 0, 2, 3, 5, 7, 9, 10 } },
    { "phrygian", { 0, 1, 3, 5, 7, 8, 10 } },
    { "lydian", { 0, 2, 4, 6, 7, 9, 11 } },
    { "mixolydian", { 0, 2, 4, 5, 7, 9, 10 } },
} };

// The Chinese names decoded once, in table order.
const std::array<juce::String, scaleAliases.size()>& chineseScaleNames()
{
    // The lambda runs once, during the first call's static initialisation; later calls reuse the
    // decoded array.
    static const auto names = []
    {
        std::array<juce::String, scaleAliases.size()> decoded;
        for (size_t i = 0; i < scaleAliases.size(); ++i)
            decoded[i] = utf8 (scaleAliases[i].chineseName);
        return decoded;
    }();
    return names;
}

juce::String englishScaleName (const juce::String& scale)
{
    const auto trimmed = scale.trim();
    const auto& chineseNames = chineseScaleNames();

    // A Chinese match returns the English name, which is already lower-case. Otherwise the trimmed
    // text is lower-cased, so "Dorian" still finds the "dorian" pattern.
    for (size_t i = 0; i < scaleAliases.size(); ++i)
        if (trimmed.equalsIgnoreCase (chineseNames[i]))
            return scaleAliases[i].scaleName;

    return trimmed.toLowerCase();
}

const ScalePattern* findScalePattern (const juce::String& scaleName)
{
    for (const auto& pattern : scalePatterns)
        if (scaleName.equalsIgnoreCase (pattern.name))
            return &pattern;

    return nullptr;
}
} // namespace

int pitchClassForRoot (const juce::String& keyRoot)
{
    const auto trimmed = keyRoot.trim();

    // Linear scan, ignoring case: "bb" matches "Bb" (10) and "b" matches "B" (11).
    for (const auto& alias : rootAliases)
        if (trimmed.equalsIgnoreCase (alias.name))
            return alias.pitchClass;

    return -1;
}

std::vector<int> pitchClassesForScale (const juce::String& keyRoot, const juce::String& scale)
{
    const auto root = pitchClassForRoot (keyRoot);
    if (root < 0)
        return {};

    const auto scaleName = englishScaleName (scale);
    // Returns before the pattern lookup. A custom scale has no fixed pitch classes, so the result
    // is empty.
    if (scaleName == "custom")
        return {};

    if (const auto* pattern = findScalePattern (scaleName))
    {
        std::vector<int> pitchClasses;
        pitchClasses.reserve (pattern->intervals.size());
        for (const auto interval : pattern->intervals)
            pitchClasses.push_back ((root + interval) % 12);
        return pitchClasses;
    }

    if (scaleName == "chromatic")
    {
        // Fills 0..11 in ascending order, whatever the root.
        std::vector<int> all (12);
        std::iota (all.begin(), all.end(), 0);
        return all;
    }

    return {};
}

juce::String pitchClassName (int pitchClass)
{
    static const std::array<const char*, 12> names { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // C++ `%` keeps the dividend's sign, so negatives need the shift: -13 % 12 is -1, which
    // becomes 11 ("B"), while 14 gives 2 ("D").
    auto index = pitchClass % 12;
    if (index < 0)
        index += 12;
    return names[(size_t) index];
}
} // namespace tavo::melody
