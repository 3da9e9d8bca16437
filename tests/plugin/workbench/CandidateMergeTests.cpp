// Taking the candidates of a finished generation into the workbench list.
#include "midi/ClipEvents.h"
#include "workbench/CandidateMerge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo::melody::test
{
namespace
{
using clipevents::clipOf;

// The title defaults to the id; tests that compare titles pass one explicitly to tell old and new
// candidates apart.
MidiCandidate candidateWithId (const juce::String& id, const juce::String& title = {})
{
    MidiCandidate candidate;
    candidate.id = id;
    candidate.title = title.isEmpty() ? id : title;
    return candidate;
}

std::vector<MidiCandidate> candidatesWithIds (const std::vector<const char*>& ids)
{
    std::vector<MidiCandidate> candidates;
    for (const auto* id : ids)
        candidates.push_back (candidateWithId (id));
    return candidates;
}

std::vector<std::string> idsOf (const std::vector<MidiCandidate>& candidates)
{
    std::vector<std::string> ids;
    for (const auto& candidate : candidates)
        ids.push_back (candidate.id.toStdString());
    return ids;
}

std::vector<std::string> titlesOf (const std::vector<MidiCandidate>& candidates)
{
    std::vector<std::string> titles;
    for (const auto& candidate : candidates)
        titles.push_back (candidate.title.toStdString());
    return titles;
}

TEST (CandidateIds, LaterHoldersOfAnIdAreRenumbered)
{
    struct Case
    {
        std::vector<const char*> ids;
        std::vector<std::string> expected;
    };
    // The table shows the rules: a repeat gets the first free suffix from -2 upward, skipping
    // suffixes already held ("a", "a-2", "a" gives a-3); a suffixed id is itself renumbered when
    // repeated (the original b-2 after a renamed b-2 becomes b-2-2); comparison is sensitive to
    // case and whitespace; an empty id becomes "candidate" before numbering.
    const std::vector<Case> cases {
        { { "a", "b" }, { "a", "b" } },
        { { "a", "a", "a" }, { "a", "a-2", "a-3" } },
        { { "a", "a-2", "a" }, { "a", "a-2", "a-3" } },
        { { "b", "b", "b-2" }, { "b", "b-2", "b-2-2" } },
        { { "A", "a" }, { "A", "a" } },
        { { "", "", "" }, { "candidate", "candidate-2", "candidate-3" } },
        { { "candidate", "" }, { "candidate", "candidate-2" } },
        { { " x", "x" }, { " x", "x" } },
    };
    for (const auto& c : cases)
    {
        auto candidates = candidatesWithIds (c.ids);
        makeCandidateIdsUnique (candidates);
        EXPECT_EQ (idsOf (candidates), c.expected);
    }
}

TEST (CandidateMerge, NewCandidatesComeFirstAndTheListKeepsEight)
{
    MidiCandidateSession current;
    current.candidates = candidatesWithIds ({ "o1", "o2", "o3", "o4", "o5", "o6", "o7" });
    // The selection points into the old list; after the merge it moves to the first new candidate.
    current.selectedIndex = 4;

    const auto merged = mergeGeneratedCandidates (std::move (current), candidatesWithIds ({ "n1", "n2" }));

    // Two new plus seven old makes nine, so the last old entry, o7, is dropped to keep eight.
    EXPECT_EQ (idsOf (merged.candidates), (std::vector<std::string> { "n1", "n2", "o1", "o2", "o3", "o4", "o5", "o6" }));
    EXPECT_EQ (merged.selectedIndex, 0);
}

TEST (CandidateMerge, AnOlderCandidateYieldsItsIdToANewOne)
{
    MidiCandidateSession current;
    current.candidates = { candidateWithId ("take", "old take"), candidateWithId ("take-2", "old second") };
    current.candidates[0].midi = clipOf ({ { 0, { 0x90, 64, 100 } }, { 480, { 0x80, 64, 0 } } });
    current.selectedIndex = 1;

    const auto merged = mergeGeneratedCandidates (
        std::move (current), { candidateWithId ("take", "new take"), candidateWithId ("take-2", "new second") });

    EXPECT_EQ (titlesOf (merged.candidates),
               (std::vector<std::string> { "new take", "new second", "old take", "old second" }));
    // New candidates keep their ids; the old "take" becomes take-3 because take-2 is already held
    // by a new one, and the old take-2 becomes take-2-2.
    EXPECT_EQ (idsOf (merged.candidates), (std::vector<std::string> { "take", "take-2", "take-3", "take-2-2" }));
    // The renamed old candidate keeps its clip, the two-event note.
    EXPECT_EQ (merged.candidates[2].midi.getNumEvents(), 2);
    EXPECT_EQ (merged.selectedIndex, 0);
}

TEST (CandidateMerge, MoreThanEightNewCandidatesKeepOnlyTheFirstEight)
{
    MidiCandidateSession current;
    current.candidates = candidatesWithIds ({ "old" });
    current.selectedIndex = 0;

    const auto merged = mergeGeneratedCandidates (
        std::move (current), candidatesWithIds ({ "c", "c", "c", "c", "c", "c", "c", "c", "c" }));

    // Nine new candidates fill all eight places, so the old one is dropped entirely and the ninth
    // new one is cut.
    EXPECT_EQ (idsOf (merged.candidates),
               (std::vector<std::string> { "c", "c-2", "c-3", "c-4", "c-5", "c-6", "c-7", "c-8" }));
    EXPECT_EQ (merged.selectedIndex, 0);
}

TEST (CandidateMerge, AGenerationWithoutCandidatesLeavesTheListAlone)
{
    MidiCandidateSession current;
    current.candidates = candidatesWithIds ({ "a", "a" });
    current.selectedIndex = 1;

    // With no new candidates the list comes back as it was, duplicate ids and selection included,
    // so the duplicates are not renumbered here.
    const auto merged = mergeGeneratedCandidates (current, {});

    EXPECT_EQ (idsOf (merged.candidates), (std::vector<std::string> { "a", "a" }));
    EXPECT_EQ (merged.selectedIndex, 1);

    // Merging into an empty session still applies the empty-id rule and selects the new first
    // entry.
    const auto first = mergeGeneratedCandidates (MidiCandidateSession {}, candidatesWithIds ({ "" }));
    EXPECT_EQ (idsOf (first.candidates), (std::vector<std::string> { "candidate" }));
    EXPECT_EQ (first.selectedIndex, 0);
}
} // namespace
} // namespace tavo::melody::test
