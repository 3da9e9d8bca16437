/*
 * Merges a finished generation's candidates into the workbench list: the new ones go in front of
 * the current ones, ids are deduplicated in list order, and the list is cut to its maximum with
 * the first entry selected.
 */
#include "workbench/CandidateMerge.h"

#include <iterator>
#include <set>
#include <utility>

namespace tavo::melody
{
void makeCandidateIdsUnique (std::vector<MidiCandidate>& candidates)
{
    std::set<juce::String> taken;
    for (auto& candidate : candidates)
    {
        const auto base = candidate.id.isEmpty() ? juce::String ("candidate") : candidate.id;
        auto id = base;
        // The suffix is added to the candidate's own id, so ids a, a, a-2 become a, a-2, a-2-2.
        for (int suffix = 2; taken.count (id) != 0; ++suffix)
            id = base + "-" + juce::String (suffix);

        taken.insert (id);
        candidate.id = std::move (id);
    }
}

MidiCandidateSession mergeGeneratedCandidates (MidiCandidateSession current, std::vector<MidiCandidate> fresh)
{
    if (fresh.empty())
        return current;

    MidiCandidateSession merged;
    merged.candidates = std::move (fresh);
    merged.candidates.insert (merged.candidates.end(),
                              std::make_move_iterator (current.candidates.begin()),
                              std::make_move_iterator (current.candidates.end()));
    makeCandidateIdsUnique (merged.candidates);

    // The cut comes after deduplication, so the oldest current candidates are the first to be
    // dropped.
    if (merged.candidates.size() > static_cast<size_t> (maxWorkbenchCandidates))
        merged.candidates.erase (merged.candidates.begin() + maxWorkbenchCandidates, merged.candidates.end());
    merged.selectedIndex = merged.candidates.empty() ? -1 : 0;
    return merged;
}
} // namespace tavo::melody
