/*
 * Checks the ranking score against hand-worked cases, and the order in which whole candidate sets
 * are ranked. The score cases build clips from TestNote lists, set only the target role and bar
 * count, and compare detail::candidateQualityScore with sums written term by term. The order tests
 * check that rankAiCandidateSetByQuality sorts by that score and keeps ties in input order. They
 * also check that it points the selection at the first candidate and moves each candidate whole,
 * with its MIDI, articulations and seed.
 */
#include "QualityTestClips.h"

#include "melody/midi/CandidateRanking.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/midi/detail/CandidateRankingDetail.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace tavo::melody;
using tavo::melody::test::candidateWith;
using tavo::melody::test::candidateWithNotes;
using tavo::melody::test::ClipWriter;
using tavo::melody::test::TestNote;
using Notes = std::vector<TestNote>;

// Notes cycle through pitches 36, 37 and 38 on channel 10, 60 ticks long, one every 120 ticks.
// hits (5) starts its last note at 480 and ends it at 540.
Notes hits (int count)
{
    Notes notes;
    for (int i = 0; i < count; ++i)
        notes.push_back ({ 36 + i % 3, i * 120, 60, 100, 10 });
    return notes;
}

// Pitches one after another, each `length` long, a new one every `step` ticks.
Notes line (std::vector<int> pitches, int step, int length, std::vector<int> velocities = { 100 })
{
    Notes notes;
    for (size_t i = 0; i < pitches.size(); ++i)
        notes.push_back ({ pitches[i], (int) i * step, length, velocities[i % velocities.size()] });
    return notes;
}

// One worked case: the candidate, the only two options it sets, and the score it must get.
struct ScoreCase
{
    const char* name;
    juce::String targetRole;
    int bars;
    MidiCandidate candidate;
    int score;
};

std::vector<ScoreCase> scoreCases()
{
    // Three note-ons at 0, 480 and 960 with no note-offs.
    const auto openNotes = ClipWriter().noteOn (0, 60, 90).noteOn (480, 64, 91).noteOn (960, 67, 92).build();

    // Sums keep each term traceable. In every melodic and drum case here the first term is twice
    // the note count, capped at 24: one note gives 2, 8 give 16, and 13 or 30 give 24. A clip
    // without note-ons gets -1000 whatever else it holds.
    return {
        { "drums, 12 hits", "drums", 4, candidateWithNotes (hits (12)), 24 },
        { "drums, 5 hits", "drums", 4, candidateWithNotes (hits (5)), 10 },
        { "drums, 30 hits", "Percussion", 4, candidateWithNotes (hits (30)), 24 },
        { "pad, 12 notes", "Warm Pad", 4, candidateWithNotes (line ({ 60, 64, 67, 60, 64, 67, 60, 64, 67, 60, 64, 67 }, 240, 240)), 24 },
        { "drum role from the candidate's own role", "", 4, candidateWithNotes (line ({ 60, 64, 62, 67 }, 960, 480, { 90, 100 }), "drums"), 8 },
        { "one melodic note", "lead", 4, candidateWithNotes ({ { 60, 0, 480 } }), 2 },
        { "note-ons without note-offs score their count only", "lead", 4, candidateWith (openNotes), 6 },
        { "no note-ons", "lead", 4, candidateWith (ClipWriter().controller (0, 1, 64).build()), -1000 },
        { "climbing C major scale", "lead", 1, candidateWithNotes (line ({ 60, 62, 64, 65, 67, 69, 71, 72 }, 480, 480)), 16 + 2 - 36 },
        { "falling scale by steps", "lead", 1, candidateWithNotes (line ({ 72, 71, 69, 67, 65, 64 }, 480, 480)), 12 + 2 - 36 },
        { "five steps are no run", "lead", 1, candidateWithNotes (line ({ 60, 62, 64, 65, 67 }, 480, 480)), 10 + 2 },
        { "a turn breaks the run", "lead", 1, candidateWithNotes (line ({ 60, 62, 61, 63, 62, 64 }, 480, 480)), 12 + 2 + 16 },
        { "a repeat breaks the run", "lead", 1, candidateWithNotes (line ({ 60, 62, 64, 64, 65, 67 }, 480, 480)), 12 + 2 },
        { "a leap breaks the run", "lead", 1, candidateWithNotes (line ({ 60, 62, 65, 67, 69, 71 }, 480, 480)), 12 + 2 },
        { "contour with rests", "lead", 2, candidateWithNotes (line ({ 60, 64, 62, 67, 65, 69, 67, 72 }, 960, 480, { 90, 100 })), 16 + 4 + 32 + 16 + 12 },
        { "rests and velocities are capped", "lead", 4,
          candidateWithNotes (line ({ 60, 64, 62, 67, 65, 69, 67, 72, 60, 64, 62, 67, 65 }, 960, 480, { 10, 20, 30, 40, 50, 60, 70 })),
          24 + 10 + 32 + 16 + 12 },
        { "a rest shorter than an eighth", "lead", 1, candidateWithNotes (line ({ 60, 64, 62 }, 959, 480)), 6 + 2 + 16 },
        { "a drone of three quarters of the bar", "lead", 1, candidateWithNotes ({ { 60, 0, 2880, 90 }, { 64, 2880, 480, 100 } }), 4 + 4 - 32 },
        { "one tick short of a drone", "lead", 1, candidateWithNotes ({ { 60, 0, 2879, 90 }, { 64, 2879, 480, 100 } }), 4 + 4 },
        { "every drone counts", "lead", 1, candidateWithNotes ({ { 60, 0, 3000, 90 }, { 64, 0, 3000, 100 } }), 4 + 4 - 64 },
    };
}

// Only the role and bar count are set; the metre and resolution stay at their defaults. The drone
// cases show that the default bar is 3840 ticks, since 2880 is its three quarters and 2879 falls
// one tick short.
TEST (RankingScore, WorkedScores)
{
    for (const auto& c : scoreCases())
    {
        AiCandidateQualityOptions options;
        options.targetRole = c.targetRole;
        options.bars = c.bars;
        EXPECT_EQ (detail::candidateQualityScore (c.candidate, options), c.score) << c.name;
    }
}

TEST (RankingScore, DroneLengthFollowsTheMetre)
{
    // 6/8, one bar: 6 x 480 = 2880 ticks, a drone from 2160 ticks.
    AiCandidateQualityOptions options;
    options.bars = 1;
    options.timeSigNumerator = 6;
    options.timeSigDenominator = 8;
    // 2160 is three quarters of the 2880-tick 6/8 bar, so the first note is a drone and costs 32.
    // Both clips score 8 for their two notes.
    EXPECT_EQ (detail::candidateQualityScore (candidateWithNotes ({ { 60, 0, 2160, 90 }, { 64, 2160, 480, 100 } }), options), 8 - 32);
    EXPECT_EQ (detail::candidateQualityScore (candidateWithNotes ({ { 60, 0, 2159, 90 }, { 64, 2159, 480, 100 } }), options), 8);
}

//==============================================================================
MidiCandidateSet setOf (std::vector<MidiCandidate> candidates, int selectedIndex)
{
    // selectedIndex is stored as given, even when it is out of range, so the tests can check that
    // ranking rewrites it.
    MidiCandidateSet set;
    set.candidates = std::move (candidates);
    set.selectedIndex = selectedIndex;
    return set;
}

std::vector<juce::String> idsOf (const MidiCandidateSet& set)
{
    std::vector<juce::String> ids;
    for (const auto& candidate : set.candidates)
        ids.push_back (candidate.id);
    return ids;
}

TEST (RankingOrder, BestFirstWithTiesInAnswerOrder)
{
    const auto contour = line ({ 60, 64, 62, 67, 65, 69, 67, 72 }, 960, 480, { 90, 100 });
    const auto scale = line ({ 60, 62, 64, 65, 67, 69, 71, 72 }, 480, 480);

    // Named for its score: the "contour with rests" sum over two bars is 16 + 4 + 32 + 16 + 12 =
    // 80. The legato articulation and seed 7 mark it so the test can check that it moves whole.
    auto scored80 = candidateWithNotes (contour, "", "b");
    scored80.articulations.push_back ({ 0, 480, "legato", 1 });
    scored80.seed = 7;
    // Taken before the set is moved into the ranking and compared against the ranked front
    // afterwards.
    const auto fingerprint = midiReplayFingerprint (scored80.midi);

    // The expected order puts "b" first and ties "a", "d" and "f", single notes, in input order.
    // The scale "c" comes after them, and the pitch-bend-only "e", with no note-ons, comes last.
    // The input selection of 3 points at "d" but does not follow it.
    auto set = setOf ({ candidateWithNotes ({ { 60, 0, 480 } }, "", "a"),
                        scored80,
                        candidateWithNotes (scale, "", "c"),
                        candidateWithNotes ({ { 67, 0, 480 } }, "", "d"),
                        candidateWith (ClipWriter().pitchBend (0, 8192).build(), "", "e"),
                        candidateWithNotes ({ { 72, 0, 480 } }, "", "f") },
                      3);

    AiCandidateQualityOptions options;
    options.bars = 2;
    const auto ranked = rankAiCandidateSetByQuality (std::move (set), options);

    EXPECT_EQ (idsOf (ranked), (std::vector<juce::String> { "b", "a", "d", "f", "c", "e" }));
    EXPECT_EQ (ranked.selectedIndex, 0);

    const auto& best = ranked.candidates.front();
    EXPECT_EQ (midiReplayFingerprint (best.midi), fingerprint);
    EXPECT_EQ (best.articulations, scored80.articulations);
    EXPECT_EQ (best.seed, 7);
}

// An empty set comes back with selectedIndex -1 even though 0 was given. A single candidate gets 0
// even though the given 4 is out of range.
TEST (RankingOrder, EmptyAndSingleSets)
{
    const AiCandidateQualityOptions options;

    const auto empty = rankAiCandidateSetByQuality (setOf ({}, 0), options);
    EXPECT_TRUE (empty.candidates.empty());
    EXPECT_EQ (empty.selectedIndex, -1);

    const auto single = rankAiCandidateSetByQuality (setOf ({ candidateWith ({}, "", "only") }, 4), options);
    EXPECT_EQ (idsOf (single), (std::vector<juce::String> { "only" }));
    EXPECT_EQ (single.selectedIndex, 0);
}
} // namespace
