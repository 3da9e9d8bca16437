/*
 * Gives each candidate a whole-number quality score and reorders the set best first.
 * candidateQualityScore starts from a base that grows with note count. Drum and pad roles, and
 * clips with fewer than two extracted notes, keep only that base. Other clips go through
 * melodicScore, which adds for velocity variety, rests and an up-and-down contour, and subtracts
 * for stepwise scale runs and drones. rankAiCandidateSetByQuality moves each candidate into a
 * ScoredCandidate, stable-sorts by descending score and moves them back.
 */
#include "melody/midi/CandidateRanking.h"

#include "melody/midi/CandidateQuality.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/midi/OperationContracts.h"
#include "melody/midi/detail/CandidateQualityDetail.h"
#include "melody/midi/detail/CandidateRankingDetail.h"
#include "melody/midi/detail/OperationContractsDetail.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace tavo::melody
{
namespace
{
// Clips without note-ons get this fixed score, so they sort after any candidate scoring above it.
constexpr int emptyCandidateScore = -1000;

struct ScoredCandidate
{
    int score = 0;
    MidiCandidate candidate;
};

// What the walk over neighbouring notes finds.
struct LineShape
{
    int rests = 0;
    bool goesUp = false;
    bool goesDown = false;
    bool scaleRun = false;
};

int signOf (int value) noexcept
{
    return (value > 0) - (value < 0);
}

LineShape measureLine (const QualityNotes& notes, int ticksPerQuarter)
{
    // A gap of at least half a quarter note counts as a rest: 480 ticks at 960 per quarter, and
    // never below 1.
    const auto restTicks = (std::int64_t) std::max (1, ticksPerQuarter / 2);
    LineShape shape;
    // A scale run needs at least six notes. It is cleared by a repeated pitch, a step over two
    // semitones or a turn: 60, 62, 64, 65, 67, 69 stays a run, while 60, 62, 60 does not.
    shape.scaleRun = notes.size() >= 6;
    int lastDirection = 0;

    for (size_t i = 1; i < notes.size(); ++i)
    {
        const auto& previous = notes[i - 1];
        const auto& current = notes[i];

        // Measured from the previous note's end, so overlapping notes give a negative gap and no
        // rest.
        if ((std::int64_t) current.startTick - previous.endTick >= restTicks)
            ++shape.rests;

        const auto step = current.pitch - previous.pitch;
        const auto direction = signOf (step);
        shape.goesUp = shape.goesUp || direction > 0;
        shape.goesDown = shape.goesDown || direction < 0;

        const auto turnsBack = lastDirection != 0 && direction != 0 && direction != lastDirection;
        if (direction == 0 || std::abs (step) > 2 || turnsBack)
            shape.scaleRun = false;

        // Repeated pitches do not reset the remembered direction; they have already ended any run.
        if (direction != 0)
            lastDirection = direction;
    }

    return shape;
}

int distinctVelocities (const QualityNotes& notes)
{
    std::set<int> velocities;
    for (const auto& note : notes)
        velocities.insert (std::clamp (note.velocity, 0, 127));

    return (int) velocities.size();
}

// Notes that sound through at least three quarters of the requested clip.
int droneCount (const QualityNotes& notes, const AiCandidateQualityOptions& options)
{
    const auto length = detail::requestedClipLengthTicks (options);
    // Splits the length so it is never multiplied whole: for 30720, 7680 * 3 + 0 = 23040; for 10,
    // 2 * 3 + 2 * 3 / 4 = 7.
    const auto droneTicks = (length / 4) * 3 + (length % 4) * 3 / 4;   // 3 x length / 4 without overflow

    return (int) std::count_if (notes.begin(), notes.end(), [droneTicks] (const QualityNoteEvent& n)
                                { return detail::durationOf (n) >= droneTicks; });
}

int melodicScore (int base, const QualityNotes& notes, const AiCandidateQualityOptions& options)
{
    const auto shape = measureLine (notes, options.ticksPerQuarter);
    const auto upAndDown = shape.goesUp && shape.goesDown;

    // Example: base 24, five distinct velocities (+10), two rests (+32), rising and falling (+16)
    // with rests (+12) gives 94 before the run and drone penalties.
    auto score = base + 2 * std::min (distinctVelocities (notes), 5) + 16 * std::min (shape.rests, 2);
    if (upAndDown)
        score += 16;
    if (upAndDown && shape.rests > 0)
        score += 12;
    if (shape.scaleRun)
        score -= 36;

    // Each drone costs 32, so a clip with several drones can score below its base.
    return score - 32 * droneCount (notes, options);
}
} // namespace

namespace detail
{
int candidateQualityScore (const MidiCandidate& candidate, const AiCandidateQualityOptions& options)
{
    const auto metrics = analyzeMidiClip (candidate.midi);
    if (metrics.noteOns < 1)
        return emptyCandidateScore;

    const auto roleText = qualityRoleText (options, candidate);
    // Two points per note-on, capped at 24, so twelve or more notes reach the cap.
    const auto base = std::min (2 * metrics.noteOns, 24);

    if (isDrumRole (roleText) || isPadRole (roleText))
        return base;

    // Note events are extracted only for roles that reach the melodic scoring.
    const auto notes = extractQualityNotes (candidate.midi);
    if (notes.size() < 2)
        return base;

    return melodicScore (base, notes, options);
}
} // namespace detail

MidiCandidateSet rankAiCandidateSetByQuality (MidiCandidateSet set, const AiCandidateQualityOptions& options)
{
    std::vector<ScoredCandidate> scored;
    scored.reserve (set.candidates.size());

    for (auto& candidate : set.candidates)
    {
        const auto score = detail::candidateQualityScore (candidate, options);
        // Candidates are moved out, so set.candidates holds moved-from objects until the clear
        // below.
        scored.push_back ({ score, std::move (candidate) });
    }

    // Descending score; stable_sort keeps equal scores in their incoming order.
    std::stable_sort (scored.begin(), scored.end(), [] (const ScoredCandidate& a, const ScoredCandidate& b)
                      { return a.score > b.score; });

    set.candidates.clear();
    for (auto& entry : scored)
        set.candidates.push_back (std::move (entry.candidate));

    // The best candidate becomes the selection; an empty set gets -1.
    set.selectedIndex = set.candidates.empty() ? -1 : 0;
    return set;
}
} // namespace tavo::melody
