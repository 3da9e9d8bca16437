/*
 * Checks inferKeyScaleFromMidi, which returns an optional key holding a root name, a scale text
 * and the scale's pitch classes. From the scores in the comments, a key is proposed only when the
 * best score is at least 28 and beats the runner-up by more than 5. A score of 27, a margin of 5
 * and a tie all give nothing. Too few note-ons, only three pitch classes, drum-channel notes and
 * velocity-0 note-ons also give nothing. Roots are spelled with sharps.
 */
#include "melody/common/Utf8.h"
#include "melody/request/KeyScaleInference.h"
#include "request/TheoryClipBuilder.h"

#include <gtest/gtest.h>

#include <functional>

using tavo::melody::inferKeyScaleFromMidi;
using tavo::melody::utf8;
using tavo::melody::test::TheoryClipBuilder;

namespace
{
// A null keyRoot means no key is expected, and minor then plays no part. Otherwise minor selects
// which scale text is expected.
struct KeyCase
{
    const char* name;
    std::function<void (TheoryClipBuilder&)> build;
    const char* keyRoot; // nullptr: no key proposed
    bool minor;
};

// Scores in the comments are the best and the second-best candidate.
TEST (KeyScaleInference, ProposesOnlyAClearWinner)
{
    // Each case's comment pairs the best score with the second best, so each expectation follows
    // from those two numbers and the thresholds.
    const KeyCase cases[] = {
        // C major 55, C minor 39.
        { "C D E F G", [] (auto& b) { b.sequence ({ 60, 62, 64, 65, 67 }); }, "C", false },
        // A minor 80, C major 50.
        { "A natural minor scale up to A", [] (auto& b) { b.sequence ({ 57, 59, 60, 62, 64, 65, 67, 69 }); }, "A", true },
        { "B-flat major scale is named with a sharp", [] (auto& b) { b.sequence ({ 70, 72, 74, 75, 77, 79, 81, 82 }); }, "A#", false },
        // C# major 28, the least accepted score, against 13.
        { "best score of 28", [] (auto& b) { b.sequence ({ 62, 65, 63, 61 }); }, "C#", false },
        // F# minor 27 against 19: a clear margin, but too weak.
        { "best score of 27", [] (auto& b) { b.sequence ({ 66, 60, 61, 69 }); }, nullptr, false },
        // A# minor 33, C# major 27.
        { "margin of 6", [] (auto& b) { b.sequence ({ 60, 61, 66, 70 }); }, "A#", true },
        // C major 34, E minor 29.
        { "margin of 5", [] (auto& b) { b.sequence ({ 60, 64, 71, 66 }); }, nullptr, false },
        // C major and C minor both 34.
        { "two keys tie", [] (auto& b) { b.sequence ({ 60, 62, 64, 63 }); }, nullptr, false },

        { "three pitch classes in four note-ons", [] (auto& b) { b.sequence ({ 60, 64, 67, 72 }); }, nullptr, false },
        { "three pitch classes many times",
          [] (auto& b) { for (int i = 0; i < 20; ++i) b.sequence ({ 60, 64, 67 }); }, nullptr, false },
        { "three note-ons", [] (auto& b) { b.sequence ({ 60, 62, 64 }); }, nullptr, false },
        { "drum channel only", [] (auto& b) { b.sequence ({ 60, 62, 64, 65, 67 }, 10); }, nullptr, false },
        { "velocity-0 note-ons only",
          [] (auto& b) { for (int key : { 60, 62, 64, 65, 67 }) b.event (key, 0x90, key, 0); }, nullptr, false },
        { "drum notes do not take part",
          [] (auto& b) { b.sequence ({ 61, 63, 66, 68, 70 }, 10).sequence ({ 60, 62, 64, 65, 67 }); }, "C", false },
        { "note-ons without note-offs count",
          [] (auto& b) { for (int key : { 60, 62, 64, 65, 67 }) b.noteOn (key * 10, key); }, "C", false },
    };

    // A fresh builder per case, filled by the case's lambda.
    for (const auto& c : cases)
    {
        TheoryClipBuilder builder;
        c.build (builder);
        const auto key = inferKeyScaleFromMidi (builder.build());

        if (c.keyRoot == nullptr)
        {
            // gtest builds the streamed message only when the expectation fails, that is when key
            // does hold a value. The dereferences are reached only in that situation.
            EXPECT_FALSE (key.has_value()) << c.name << " gave " << key->keyRoot << " " << key->scale;
            continue;
        }
        // ASSERT returns from the whole test, so one missing key skips every later case.
        ASSERT_TRUE (key.has_value()) << c.name;
        EXPECT_EQ (key->keyRoot, juce::String (c.keyRoot)) << c.name;
        EXPECT_EQ (key->scale, utf8 (c.minor ? "小调" : "大调")) << c.name;
    }
}

TEST (KeyScaleInference, PitchClassesAreTheKeysScaleInIntervalOrder)
{
    // Pitch classes run from the root in scale-step order rather than sorted: A minor starts at 9
    // and B-flat major at 10.
    const auto aMinor = inferKeyScaleFromMidi (TheoryClipBuilder().sequence ({ 57, 59, 60, 62, 64, 65, 67, 69 }).build());
    ASSERT_TRUE (aMinor.has_value());
    EXPECT_EQ (aMinor->pitchClasses, (std::vector<int> { 9, 11, 0, 2, 4, 5, 7 }));

    const auto bFlatMajor = inferKeyScaleFromMidi (TheoryClipBuilder().sequence ({ 70, 72, 74, 75, 77, 79, 81, 82 }).build());
    ASSERT_TRUE (bFlatMajor.has_value());
    EXPECT_EQ (bFlatMajor->pitchClasses, (std::vector<int> { 10, 0, 2, 3, 5, 7, 9 }));
}

TEST (KeyScaleInference, OnlyNoteOnsAndTheirOrderMatter)
{
    // The same note-ons with and without their note-offs and controllers.
    TheoryClipBuilder bare;
    TheoryClipBuilder dressed;
    // The dressed clip adds a note-off, a controller message (status 0xB0) and a note-off for a
    // key never struck. The inferred key must not change.
    for (const int key : { 57, 59, 60, 62, 64, 65, 67, 69 })
    {
        bare.noteOn (key * 100, key);
        dressed.noteOn (key * 100, key).noteOff (key * 100 + 50, key).event (key * 100 + 60, 0xB0, 1, 64).noteOff (key * 100 + 70, key + 1);
    }
    const auto fromBare = inferKeyScaleFromMidi (bare.build());
    const auto fromDressed = inferKeyScaleFromMidi (dressed.build());
    ASSERT_TRUE (fromBare.has_value() && fromDressed.has_value());
    EXPECT_EQ (fromBare->keyRoot, fromDressed->keyRoot);
    EXPECT_EQ (fromBare->scale, fromDressed->scale);

    // Relative keys share their notes: the first, last and lowest note decide.
    const auto startingOnC = inferKeyScaleFromMidi (TheoryClipBuilder().sequence ({ 60, 64, 67, 65, 62, 69, 71, 60 }).build());
    const auto startingOnA = inferKeyScaleFromMidi (TheoryClipBuilder().sequence ({ 57, 64, 67, 65, 62, 60, 71, 69 }).build());
    ASSERT_TRUE (startingOnC.has_value() && startingOnA.has_value());
    EXPECT_EQ (startingOnC->keyRoot + " " + startingOnC->scale, utf8 ("C 大调"));
    EXPECT_EQ (startingOnA->keyRoot + " " + startingOnA->scale, utf8 ("A 小调"));
}
} // namespace
