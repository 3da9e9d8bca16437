/*
 * Checks the pitch-class helpers by table. pitchClassForRoot turns a root spelling into 0–11, or
 * -1 when the text names no root. pitchClassesForScale expands a root and a scale name into pitch
 * classes in interval order from the root, and pitchClassName names any int with sharps. The last
 * test ties naming to parsing: every name pitchClassName produces must parse back to the same
 * class.
 */
#include "melody/common/Utf8.h"
#include "melody/request/PitchClasses.h"

#include <gtest/gtest.h>

using tavo::melody::pitchClassesForScale;
using tavo::melody::pitchClassForRoot;
using tavo::melody::pitchClassName;
using tavo::melody::utf8;

namespace
{
// One root spelling and the pitch class it must parse to; -1 means the text names no root.
struct RootCase
{
    const char* text; // UTF-8
    int pitchClass;
};

TEST (PitchClassForRoot, KnowsEveryTableSpellingAndNothingElse)
{
    // Enharmonic spellings wrap at the octave, so Cb gives 11 and B# gives 0. Surrounding
    // whitespace and letter case are ignored. An inner blank, a doubled accidental, the letter H,
    // other letters or digits, or trailing non-ASCII bytes all give -1.
    const RootCase cases[] = {
        { "C", 0 },   { "C#", 1 },  { "Db", 1 },  { "D", 2 },    { "D#", 3 },  { "Eb", 3 },  { "E", 4 },
        { "F", 5 },   { "F#", 6 },  { "Gb", 6 },  { "G", 7 },    { "G#", 8 },  { "Ab", 8 },  { "A", 9 },
        { "A#", 10 }, { "Bb", 10 }, { "B", 11 },  { "Cb", 11 },  { "B#", 0 },  { "E#", 5 },  { "Fb", 4 },
        // case and blanks
        { "c#", 1 },  { "DB", 1 },  { " Bb ", 10 }, { "\tf#\n", 6 }, { "e#", 5 }, { "cB", 11 },
        // no root
        { "", -1 },   { "  ", -1 }, { "H", -1 },   { "C##", -1 }, { "Cbb", -1 }, { "C #", -1 },
        { "C\xe2\x99\xaf", -1 }, { "B\xe2\x99\xad", -1 }, { "Do", -1 }, { "10", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pitchClassForRoot (utf8 (c.text)), c.pitchClass) << "root text '" << c.text << "'";
}

struct ScaleCase
{
    const char* root;
    const char* scale; // UTF-8
    std::vector<int> pitchClasses;
};

TEST (PitchClassesForScale, GivesIntervalOrderForEveryScaleName)
{
    const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };
    // Intervals are listed from the root and wrap past 11 without sorting, so D natural minor ends
    // with 0.
    const std::vector<int> dMinor { 2, 4, 5, 7, 9, 10, 0 };
    // The chromatic scale comes back as 0 to 11 whatever the root, as the F# and Cb rows show; it
    // is not rotated to start at the root.
    std::vector<int> chromatic;
    for (int pc = 0; pc < 12; ++pc)
        chromatic.push_back (pc);

    // Scale names are matched without case and trimmed, in both the Chinese and English spellings.
    // A bad root empties the result even for the chromatic scale, and unknown, empty, custom or
    // pentatonic names give an empty list.
    const ScaleCase cases[] = {
        { "C", "大调", cMajor },
        { "C", "自然大调", cMajor },
        { "C", "major", cMajor },
        { "C", "MAJOR", cMajor },
        { "B#", " Major ", cMajor },
        { "D", "小调", dMinor },
        { "D", "自然小调", dMinor },
        { "D", "minor", dMinor },
        { "D", "Natural Minor", dMinor },
        { "A", "minor", { 9, 11, 0, 2, 4, 5, 7 } },
        { "A", "和声小调", { 9, 11, 0, 2, 4, 5, 8 } },
        { "A", "harmonic minor", { 9, 11, 0, 2, 4, 5, 8 } },
        { "A", "旋律小调", { 9, 11, 0, 2, 4, 6, 8 } },
        { "D", "多利亚", { 2, 4, 5, 7, 9, 11, 0 } },
        { "E", "弗里几亚", { 4, 5, 7, 9, 11, 0, 2 } },
        { "F", "利底亚", { 5, 7, 9, 11, 0, 2, 4 } },
        { "G", "混合利底亚", { 7, 9, 11, 0, 2, 4, 5 } },
        { "gb", "mixolydian", { 6, 8, 10, 11, 1, 3, 4 } },
        { "F#", "半音阶", chromatic },
        { "Cb", "Chromatic", chromatic },
        // nothing
        { "X", "major", {} },
        { "", "major", {} },
        { "H", "半音阶", {} },
        { "C", "blues", {} },
        { "C", "", {} },
        { "C", "自定义", {} },
        { "C", "Custom", {} },
        { "C", "major pentatonic", {} },
        { "C", "大调 ", cMajor },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pitchClassesForScale (utf8 (c.root), utf8 (c.scale)), c.pitchClasses)
            << "root '" << c.root << "', scale '" << c.scale << "'";
}

TEST (PitchClassName, NamesWithSharpsAndWrapsAnyInt)
{
    // Any int wraps into 0–11 without overflow. INT_MAX = 12·178956970 + 7 names G, and INT_MIN
    // leaves a remainder of -8, which wraps to 4, E.
    const std::pair<int, const char*> cases[] = {
        { 0, "C" }, { 1, "C#" }, { 3, "D#" }, { 6, "F#" }, { 8, "G#" }, { 10, "A#" }, { 11, "B" },
        { 12, "C" }, { 14, "D" }, { -1, "B" }, { -12, "C" }, { -13, "B" },
        { std::numeric_limits<int>::min(), "E" }, { std::numeric_limits<int>::max(), "G" },
    };

    for (const auto& [pitchClass, name] : cases)
        EXPECT_EQ (pitchClassName (pitchClass), juce::String (name)) << "pitch class " << pitchClass;
}

TEST (PitchClassName, RoundTripsThroughTheRootTable)
{
    // Every sharp name from pitchClassName must be a spelling that pitchClassForRoot accepts.
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_EQ (pitchClassForRoot (pitchClassName (pc)), pc);
}
} // namespace
