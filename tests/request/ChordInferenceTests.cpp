/*
 * Checks how inferChordProgressionFromMidi names the chords of a clip built with
 * TheoryClipBuilder; labels are joined with " | ". runCases gives each case a fresh builder, fills
 * it with the case's lambda and compares the whole progression string. Window length and step
 * follow from the comments' numbers: window 511 spans 245,280 to 246,720, so windows start every
 * 480 ticks and last 1,440. A note counts for a window once it overlaps it by 720 ticks. The cases
 * cover chord quality, extensions, slash bass, scores that pick among readings, the overlap
 * threshold, the drum channel, repeated labels and the caps on labels and windows.
 */
#include "melody/request/ChordInference.h"
#include "request/TheoryClipBuilder.h"

#include <gtest/gtest.h>

#include <functional>

using tavo::melody::inferChordProgressionFromMidi;
using tavo::melody::test::TheoryClipBuilder;

namespace
{
// Each case has a name used in failure messages, a lambda that fills the builder, and the expected
// progression, where "" means nothing was named.
struct ChordCase
{
    const char* name;
    std::function<void (TheoryClipBuilder&)> build;
    const char* progression;
};

void runCases (const std::vector<ChordCase>& cases)
{
    for (const auto& c : cases)
    {
        // A fresh builder per case keeps notes from one case out of the next.
        TheoryClipBuilder builder;
        c.build (builder);
        EXPECT_EQ (inferChordProgressionFromMidi (builder.build()), juce::String (c.progression)) << c.name;
    }
}

// Each chord below sounds through whole windows: held from 0 to 1,440 it
// fills the first window and two thirds of the second.
TEST (ChordInference, NamesQualityExtensionAndBass)
{
    // held turns a pitch list into a builder lambda that sounds those pitches from tick 0 to
    // 1,440.
    const auto held = [] (std::initializer_list<int> pitches) {
        return [pitches] (TheoryClipBuilder& b) { b.chord (pitches, 0, 1440); };
    };

    // When several chords fit the same notes, the case names give the competing scores, and the
    // lowest counted note decides among them. A slash appears only when that bass is a triad tone
    // other than the root, never for an added tone or the seventh. Two or three pitch classes
    // without a triad name nothing.
    runCases ({
        { "C major, C lowest (38 points)", held ({ 48, 52, 55 }), "C" },
        { "C major, E lowest", held ({ 52, 55, 60 }), "C/E" },
        { "C major, G lowest", held ({ 55, 60, 64 }), "C/G" },
        { "C minor", held ({ 60, 63, 67 }), "Cm" },
        { "C E G A#", held ({ 48, 52, 55, 58 }), "C7" },
        { "C E G B", held ({ 48, 52, 55, 59 }), "Cmaj7" },
        { "C E G B with E lowest: Em 36 beats Cmaj7 34", held ({ 52, 55, 59, 60 }), "Em" },
        { "A C E G with A lowest", held ({ 57, 60, 64, 67 }), "Am7" },
        { "A C E G with C lowest: C 36 beats Am7 34", held ({ 60, 64, 67, 69 }), "C" },
        { "A C E G# with A lowest: only A minor has its triad", held ({ 57, 60, 64, 68 }), "Am" },
        { "minor chord with a major seventh takes no extension", held ({ 48, 51, 55, 59 }), "Cm" },
        { "G B D F with B lowest", held ({ 59, 62, 65, 67 }), "G7/B" },
        { "C D G with C lowest: Csus2 30 beats Gsus4 22", held ({ 48, 50, 55 }), "Csus2" },
        { "C D G with G lowest", held ({ 55, 60, 62 }), "Gsus4" },
        { "C D G with D lowest: a tie, the earlier root wins", held ({ 50, 55, 60 }), "Csus2/D" },
        { "C F G with C lowest", held ({ 48, 53, 55 }), "Csus4" },
        { "C F G with F lowest: Fsus2 30 beats Csus4 22", held ({ 53, 55, 60 }), "Fsus2" },
        { "C E G D with D lowest: no slash for a tone outside the triad", held ({ 50, 52, 55, 60 }), "C" },
        { "C E G A# with A# lowest: no slash for the seventh", held ({ 46, 52, 55, 60 }), "C7" },
        { "two pitch classes (open fifth with octave)", held ({ 48, 55, 60 }), "" },
        { "three pitch classes without a triad", held ({ 60, 61, 62 }), "" },
        { "F# major names its root with a sharp", held ({ 54, 58, 61 }), "F#" },
    });
}

TEST (ChordInference, WindowsOverlapAndSkipRepeats)
{
    // Channel 10 and notes ending at or before tick 0 are ignored. A label equal to the previous
    // one is skipped, even across silence or an unnamed window. A note held 0 to 720 overlaps
    // window 0 by exactly 720 and counts, while one held 0 to 700 does not. That note still
    // overlaps window 1 (480 to 1,920) by only 240, so window 1 names plain C.
    runCases ({
        { "empty clip", [] (auto&) {}, "" },
        { "drum channel only", [] (auto& b) { b.chord ({ 48, 52, 55 }, 0, 3840, 10); }, "" },
        { "notes that end at or before tick 0", [] (auto& b) { b.chord ({ 48, 52, 55 }, -3840, 0); }, "" },
        { "C held for a whole bar", [] (auto& b) { b.chord ({ 48, 52, 55 }, 0, 3840); }, "C" },
        { "C then F, two beats each", [] (auto& b) { b.chord ({ 48, 52, 55 }, 0, 1920).chord ({ 53, 57, 60 }, 1920, 3840); }, "C | F" },
        { "C, silence, C", [] (auto& b) { b.chord ({ 48, 52, 55 }, 0, 1440).chord ({ 48, 52, 55 }, 5760, 7200); }, "C" },
        { "C, unnamed cluster, C",
          [] (auto& b) { b.chord ({ 48, 52, 55 }, 0, 1440).chord ({ 60, 61, 62 }, 2880, 4320).chord ({ 48, 52, 55 }, 5760, 7200); }, "C" },
        { "overlap of 719 ticks", [] (auto& b) { b.chord ({ 48, 52, 55 }, 0, 719); }, "" },
        { "overlap of 720 ticks", [] (auto& b) { b.chord ({ 48, 52, 55 }, 0, 720); }, "C" },
        { "fifth 719 ticks into the window",
          [] (auto& b) { b.chord ({ 48, 52 }, 0, 1440).note (55, 721, 1440); }, "" },
        { "fifth 720 ticks into the window",
          [] (auto& b) { b.chord ({ 48, 52 }, 0, 1440).note (55, 720, 1440); }, "C" },
        { "a short low note does not set the bass",
          [] (auto& b) { b.chord ({ 48, 52, 55 }, 0, 1440).note (40, 0, 700); }, "C" },
        { "each window takes its bass from the notes it counts",
          [] (auto& b) { b.chord ({ 48, 52, 55 }, 0, 1440).note (40, 0, 720); }, "C/E | C" },
        { "notes starting before tick 0 count by their overlap",
          [] (auto& b) { b.chord ({ 48, 52, 55 }, -5000, 720); }, "C" },
    });
}

TEST (ChordInference, StopsAfterSixteenLabels)
{
    // Seventeen alternating chords of a dotted quarter each: one label per chord.
    TheoryClipBuilder builder;
    // Sixteen dotted-quarter chords alternate C and F, and a seventeenth, a G, starts at 23,040. A
    // seventeenth label would be needed to name it.
    for (int i = 0; i < 17; ++i)
    {
        if (i == 16)
            builder.chord ({ 55, 59, 62 }, i * 1440, i * 1440 + 1440);
        else if (i % 2 == 0)
            builder.chord ({ 48, 52, 55 }, i * 1440, i * 1440 + 1440);
        else
            builder.chord ({ 53, 57, 60 }, i * 1440, i * 1440 + 1440);
    }

    // The string is split on "|" and each token is trimmed, so the spaces around separators do not
    // matter.
    const auto labels = juce::StringArray::fromTokens (inferChordProgressionFromMidi (builder.build()), "|", "");
    ASSERT_EQ (labels.size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (labels[i].trim(), juce::String (i % 2 == 0 ? "C" : "F")) << "label " << i;
}

TEST (ChordInference, ReadsOnlyTheFirst512Windows)
{
    // Window 511 starts at 245,280 and ends at 246,720; a G chord from 246,000
    // overlaps it by 720 ticks, one from 246,001 only by 719 and would be named
    // by window 512.
    const auto progression = [] (int gStart) {
        // A short C at the start, then a bar-long G starting at gStart.
        return inferChordProgressionFromMidi (TheoryClipBuilder()
                                                  .chord ({ 48, 52, 55 }, 0, 1440)
                                                  .chord ({ 55, 59, 62 }, gStart, gStart + 3840)
                                                  .build());
    };

    // From 246,000 the G overlaps window 511 by 720 ticks and is named. One tick later only window
    // 512 would reach the threshold, and that window is never read.
    EXPECT_EQ (progression (246000), juce::String ("C | G"));
    EXPECT_EQ (progression (246001), juce::String ("C"));
}
} // namespace
