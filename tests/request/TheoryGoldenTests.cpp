/*
 * Checks role, chord and key inference against answers from an external reference script, stored
 * one clip per tab-separated line with six fields: name, events, role, key root, scale and chords.
 * Each line becomes a GoldenClip whose event text is rebuilt into a MidiBuffer. A second test
 * reruns the script and requires its output to equal the checked-in file, so file and script
 * cannot drift apart.
 */
#include "melody/common/Utf8.h"
#include "melody/request/ChordInference.h"
#include "melody/request/KeyScaleInference.h"
#include "melody/request/PitchClasses.h"
#include "melody/request/SourceRoleInference.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace tavo::melody;

namespace
{
// Generated clips with the answers of an independent reference script
// (golden/make_theory_golden.py): progressions, melodies, bass lines, pads,
// drum mixes and messy clips with overlapping repeats and stray note-offs.
const char* goldenPath = "request/golden/theory_golden.tsv";

struct GoldenClip
{
    juce::String name;
    juce::MidiBuffer clip;
    juce::String role;
    juce::String keyRoot;
    juce::String scale;
    juce::String chords;
};

// Each space-separated item reads tick:byte:byte:byte. The event size is the number of byte
// fields, so an item with fewer bytes gives a truncated event, as in the messy clips.
juce::MidiBuffer parseEvents (const juce::String& text)
{
    juce::MidiBuffer clip;
    for (const auto& item : juce::StringArray::fromTokens (text, " ", ""))
    {
        const auto fields = juce::StringArray::fromTokens (item, ":", "");
        juce::uint8 bytes[3] {};
        for (int i = 1; i < fields.size() && i <= 3; ++i)
            bytes[i - 1] = (juce::uint8) fields[i].getIntValue();
        clip.addEvent (bytes, fields.size() - 1, fields[0].getIntValue());
    }
    return clip;
}

juce::StringArray loadGoldenLines()
{
    juce::StringArray lines;
    lines.addLines (test::testSourceFile (goldenPath).loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

std::vector<GoldenClip> loadGoldenClips()
{
    std::vector<GoldenClip> clips;
    const auto lines = loadGoldenLines();

    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        // Lines without exactly six fields are skipped here, and the count check in the test then
        // reports the file as damaged.
        if (fields.size() != 6)
            continue;

        const auto orEmpty = [] (const juce::String& field) { return field == "-" ? juce::String() : field; };
        // Only "major" and "minor" map to the scale strings the key inference reports. Any other
        // word, including "-", expects an empty scale.
        const auto scale = fields[4] == "major" ? utf8 ("大调") : fields[4] == "minor" ? utf8 ("小调") : juce::String();
        clips.push_back ({ fields[0], parseEvents (fields[1]), fields[2], orEmpty (fields[3]), scale, orEmpty (fields[5]) });
    }
    return clips;
}

TEST (TheoryGolden, InferencesMatchTheReferenceOnGeneratedClips)
{
    const auto clips = loadGoldenClips();
    ASSERT_GT (clips.size(), 0u) << "golden file missing";
    ASSERT_EQ ((int) clips.size(), loadGoldenLines().size()) << "golden file damaged";

    for (const auto& golden : clips)
    {
        EXPECT_EQ (inferMidiSourceRole (golden.clip), golden.role) << golden.name;
        EXPECT_EQ (inferChordProgressionFromMidi (golden.clip), golden.chords) << golden.name;

        const auto key = inferKeyScaleFromMidi (golden.clip);
        EXPECT_EQ (key ? key->keyRoot : juce::String(), golden.keyRoot) << golden.name;
        EXPECT_EQ (key ? key->scale : juce::String(), golden.scale) << golden.name;
        // When a key is found, its pitch classes must equal those derived from its own root and
        // scale.
        if (key)
        {
            EXPECT_EQ (key->pitchClasses, pitchClassesForScale (key->keyRoot, key->scale)) << golden.name;
        }
    }
}

TEST (TheoryGolden, CheckedInAnswersAreWhatTheScriptPrints)
{
    bool ok = false;
    // The script runs with no arguments. If it cannot run, ok stays false and the test stops
    // before comparing output.
    const auto printed = test::runSystemPython ("request/golden/make_theory_golden.py", {}, ok);
    ASSERT_TRUE (ok);
    EXPECT_TRUE (printed == test::testSourceFile (goldenPath).loadFileAsString()) << "rerun the script and check in its output";
}
} // namespace
