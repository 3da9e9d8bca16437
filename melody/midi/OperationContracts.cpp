/*
 * Checks whether a candidate clip keeps what its requested operation promises about a source note
 * sketch. Clip events and sketch notes are first turned into sorted QualityNoteEvent lists.
 * operationContractSatisfied then packs both lists with their note counts into a ContractInputs,
 * and contractHolds picks one rule by the operation text. Each rule pairs notes with
 * greedyMatchCount under one of the detail predicates, or compares rhythm or harmonic signatures
 * or grid deviation. The overlap and simultaneous-note helpers work on the same lists.
 */
#include "melody/midi/OperationContracts.h"

#include "melody/midi/detail/OperationContractsDetail.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

namespace tavo::melody
{
namespace
{
// Together with keyCount this sizes the per-key tables used below: 16 x 128 = 2048 slots, one for
// each channel and pitch.
constexpr int channelCount = 16;
constexpr int keyCount = 128;

// The sum is formed in 64 bits and clamped into int range, so a tick near the top cannot wrap. For
// example, 2147483647 plus 1 stays 2147483647.
int saturatingAdd (int value, std::int64_t amount) noexcept
{
    const auto sum = (std::int64_t) value + amount;
    return (int) std::clamp<std::int64_t> (sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

int narrowed (std::int64_t value) noexcept
{
    return (int) std::clamp<std::int64_t> (value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// Channel is clamped to 1..16 and pitch to 0..127, so values out of range share the edge slots.
// For example, channel 3 and pitch 60 give 2 * 128 + 60 = 316.
int keyTableIndex (int channel, int pitch) noexcept
{
    const auto channelIndex = std::clamp (channel, 1, channelCount) - 1;
    return channelIndex * keyCount + std::clamp (pitch, 0, keyCount - 1);
}

// Under stable_sort, notes with equal start and pitch keep the order in which they were closed.
bool byStartThenPitch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    return std::tie (a.startTick, a.pitch) < std::tie (b.startTick, b.pitch);
}

bool byStartPitchChannel (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    return std::tie (a.startTick, a.pitch, a.channel) < std::tie (b.startTick, b.pitch, b.channel);
}

// Greedy first-fit pass shared by both matching functions; stops at the
// first note without a partner when `stopAtFirstMiss` is set.
int greedyMatchCount (const QualityNotes& first, const QualityNotes& second,
                      const NoteMatchPredicate& matches, bool stopAtFirstMiss)
{
    // Marks partners already used, so each note of `second` pairs with at most one note of
    // `first`.
    std::vector<bool> taken (second.size(), false);
    int found = 0;

    for (const auto& note : first)
    {
        bool matched = false;

        // Each note takes the earliest acceptable untaken partner and never gives it back. An
        // earlier note can therefore use up a partner that a later note needed, so the count
        // depends on list order.
        for (size_t i = 0; i < second.size(); ++i)
        {
            if (taken[i] || ! matches (note, second[i]))
                continue;

            taken[i] = true;
            matched = true;
            break;
        }

        if (matched)
            ++found;
        else if (stopAtFirstMiss)
            return found;
    }

    return found;
}

//==============================================================================
struct ContractInputs
{
    // Held by reference; the struct lives only inside operationContractSatisfied, while the
    // referenced lists and options are alive.
    const AiCandidateQualityOptions& options;
    const QualityNotes& source;
    const QualityNotes& candidate;
    juce::String operation;   // trimmed, lower case
    int sourceCount = 0;
    int candidateCount = 0;
    int expectedCount = 0;    // the full clip's note count when the sketch was cut
    // When set, the source holds only part of the clip's notes. Rules that would demand a visible
    // change then skip that demand, and counts are compared with expectedCount instead.
    bool sketchCut = false;
};

// Extra candidate notes are allowed here; only the source side must be covered, each note by a
// distinct partner.
bool keepsEverySourceNote (const ContractInputs& in, const NoteMatchPredicate& matches)
{
    return everyNoteMatchesUnique (in.source, in.candidate, matches);
}

// With a cut sketch the count is compared with the full clip's count, while only the visible
// sketch notes are matched.
bool keepsCountAndNotes (const ContractInputs& in, const NoteMatchPredicate& matches)
{
    return in.candidateCount == in.expectedCount && keepsEverySourceNote (in, matches);
}

// Needs at least one source note paired with a candidate note under `changed`; all other notes may
// stay as they were.
bool changesSomeNote (const ContractInputs& in, const NoteMatchPredicate& changed)
{
    return countUniqueMatches (in.source, in.candidate, changed) >= 1;
}

// Velocity, controller-expression and articulation rework: notes kept exactly.
bool keepsNotesExactly (const ContractInputs& in)
{
    // Pitch, channel, start and end must all match; velocity is left free.
    if (! keepsCountAndNotes (in, detail::exactMatch))
        return false;

    // Only humanize_velocity demands a real velocity change, and only for an uncut sketch.
    // cc_expression and articulation just keep the notes.
    const auto mustChangeVelocity = ! in.sketchCut && in.operation.contains ("humanize_velocity");
    return ! mustChangeVelocity || changesSomeNote (in, detail::velocityChangedMatch);
}

bool humanizesTiming (const ContractInputs& in)
{
    // Start and duration may each shift by up to humanizeTimingToleranceTicks, with pitch and
    // channel unchanged.
    if (! keepsCountAndNotes (in, detail::timingMatch (detail::humanizeTimingToleranceTicks)))
        return false;

    // Demands that at least one note moved in start or end, unless the sketch was cut.
    return in.sketchCut || changesSomeNote (in, detail::movedMatch);
}

bool tightensGroove (const ContractInputs& in)
{
    if (! keepsCountAndNotes (in, detail::timingMatch (detail::looseToleranceTicks)))
        return false;

    if (in.sketchCut)
        return true;

    // Distance of the starts from the sixteenth grid before and after the change. For example,
    // with 960 ticks per quarter the step is 240.
    const auto before = detail::gridDeviation (in.source, in.options.ticksPerQuarter);
    const auto after = detail::gridDeviation (in.candidate, in.options.ticksPerQuarter);
    // The deviation must drop strictly; equal values pass only when both are already 0. For
    // example, 30 before and 30 after fails.
    return after < before || (after == 0 && before == 0);
}

bool cleansOverlaps (const ContractInputs& in)
{
    // Matching only on onset lets ends move, so overlapping notes can be shortened. No same-key
    // overlap may remain in the candidate.
    return keepsCountAndNotes (in, detail::onsetMatch) && ! hasSamePitchOverlap (in.candidate);
}

bool fitsInstrumentRange (const ContractInputs& in)
{
    // Each note may change only by whole octaves; its placement stays the same.
    if (! keepsCountAndNotes (in, detail::octaveMatch))
        return false;

    const auto low = in.options.lowNote;
    const auto high = in.options.highNote;
    const auto outside = [low, high] (const QualityNoteEvent& n) { return n.pitch < low || n.pitch > high; };

    // Any candidate note outside lowNote..highNote fails the rule, whatever the source did.
    if (std::any_of (in.candidate.begin(), in.candidate.end(), outside))
        return false;

    // When the source is already in range, nothing has to move.
    if (std::none_of (in.source.begin(), in.source.end(), outside))
        return true;

    // Otherwise at least one note must have a new pitch.
    return changesSomeNote (in, detail::repitchedMatch);
}

bool reducesDensity (const ContractInputs& in)
{
    // Passes only with fewer notes than expected.
    if (in.candidateCount >= in.expectedCount)
        return false;

    // Uncut sketch: the direction is reversed, so every candidate note must be an exact, distinct
    // copy of a source note.
    if (! in.sketchCut)
        return everyNoteMatchesUnique (in.candidate, in.source, detail::exactMatch);

    // Cut sketch: at least half of the smaller count must survive exactly, and at least 1. For
    // example, 10 source and 6 candidate notes need 3.
    const auto required = std::max (1, std::min (in.sourceCount, in.candidateCount) / 2);
    return countUniqueMatches (in.source, in.candidate, detail::exactMatch) >= required;
}

bool increasesDensity (const ContractInputs& in)
{
    // Strictly more notes than expected, and every source note kept exactly.
    return in.candidateCount > in.expectedCount && keepsEverySourceNote (in, detail::exactMatch);
}

bool extendsSource (const ContractInputs& in)
{
    if (! increasesDensity (in))
        return false;

    // The latest source end. The source is never empty here, because operationContractSatisfied
    // returns earlier without a sketch.
    auto sourceEnd = std::numeric_limits<int>::min();
    for (const auto& note : in.source)
        sourceEnd = std::max (sourceEnd, note.endTick);

    // At least one candidate note must start at or after the point where the source ends.
    return std::any_of (in.candidate.begin(), in.candidate.end(),
                        [sourceEnd] (const QualityNoteEvent& n) { return n.startTick >= sourceEnd; });
}

bool variesSource (const ContractInputs& in)
{
    if (in.sketchCut)
        return false;

    const auto n = in.sourceCount;
    // The candidate count must lie between n/2 and n + n/2 + 1. For example, n = 8 allows 4 to 13
    // notes.
    if (in.candidateCount < n / 2 || in.candidateCount > n + n / 2 + 1)
        return false;

    // At least half the source notes, and at least 1, must survive loosely: same channel and pitch
    // class, close in time.
    if (countUniqueMatches (in.source, in.candidate, detail::looseMatch) < std::max (1, n / 2))
        return false;

    // Fails when every source note reappears unchanged, velocity included.
    return countUniqueMatches (in.source, in.candidate, detail::identicalMatch) < n;
}

bool reharmonizesSource (const ContractInputs& in)
{
    if (in.sketchCut || in.candidateCount != in.expectedCount)
        return false;

    // The same channel, start and duration slots, but a different multiset of pitch classes.
    return rhythmSignature (in.source) == rhythmSignature (in.candidate)
        && harmonicSignature (in.source, false) != harmonicSignature (in.candidate, false);
}

bool revoicesSource (const ContractInputs& in)
{
    if (in.sketchCut || in.candidateCount != in.expectedCount)
        return false;

    // The pitch classes stay the same, but at least one exact pitch differs: an octave move within
    // a slot.
    return harmonicSignature (in.source, false) == harmonicSignature (in.candidate, false)
        && harmonicSignature (in.source, true) != harmonicSignature (in.candidate, true);
}

// The first row whose operation test passes decides.
bool contractHolds (const ContractInputs& in)
{
    // Tests run in this order, and the first one that passes decides. For example, a text
    // containing both "clean_overlaps" and "reduce_density" is judged only by cleansOverlaps.
    // Three operations must match the whole text.
    const auto& op = in.operation;

    if (op.contains ("humanize_velocity") || op.contains ("cc_expression") || op.contains ("articulation"))
        return keepsNotesExactly (in);
    if (op.contains ("humanize_timing"))
        return humanizesTiming (in);
    if (op == "tighten_groove")
        return tightensGroove (in);
    if (op.contains ("clean_overlaps"))
        return cleansOverlaps (in);
    if (op.contains ("fit_instrument_range"))
        return fitsInstrumentRange (in);
    if (op.contains ("reduce_density"))
        return reducesDensity (in);
    if (op.contains ("increase_density"))
        return increasesDensity (in);
    if (op.contains ("extend"))
        return extendsSource (in);
    if (op == "vary")
        return variesSource (in);
    if (op == "reharmonize")
        return reharmonizesSource (in);
    if (op == "improve_voicing")
        return revoicesSource (in);

    // Operations with no rule always pass.
    return true;
}
} // namespace

//==============================================================================
namespace detail
{
int pitchClassOf (int pitch) noexcept
{
    // In C++ % keeps the sign of the dividend, so a negative pitch is lifted. For example, -1 % 12
    // is -1, which becomes 11.
    const auto remainder = pitch % 12;
    return remainder < 0 ? remainder + 12 : remainder;
}

std::int64_t durationOf (const QualityNoteEvent& note) noexcept
{
    // Formed in 64 bits, so an end and start far apart cannot overflow.
    return (std::int64_t) note.endTick - note.startTick;
}

namespace
{
bool samePlacement (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    return a.channel == b.channel && a.startTick == b.startTick && a.endTick == b.endTick;
}

bool withinTicks (std::int64_t difference, std::int64_t tolerance) noexcept
{
    // Checks |difference| <= tolerance without calling abs; the difference is 64-bit, so negating
    // it cannot overflow.
    return difference <= tolerance && -difference <= tolerance;
}

bool closeInTime (const QualityNoteEvent& a, const QualityNoteEvent& b, std::int64_t tolerance) noexcept
{
    // Start and duration are each bounded. The end can therefore move by up to twice the
    // tolerance, for example start +t and duration +t.
    return withinTicks ((std::int64_t) b.startTick - a.startTick, tolerance)
        && withinTicks (durationOf (b) - durationOf (a), tolerance);
}
} // namespace

bool exactMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    return a.pitch == b.pitch && samePlacement (a, b);
}

bool identicalMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    return exactMatch (a, b) && a.velocity == b.velocity;
}

bool velocityChangedMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    return exactMatch (a, b) && a.velocity != b.velocity;
}

bool octaveMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    // An identical pitch also counts, since it shares the pitch class.
    return pitchClassOf (a.pitch) == pitchClassOf (b.pitch) && samePlacement (a, b);
}

bool repitchedMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    return a.pitch != b.pitch && samePlacement (a, b);
}

bool onsetMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    return a.pitch == b.pitch && a.channel == b.channel && a.startTick == b.startTick;
}

bool movedMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    // Same key, but start or end differs; a note that stayed in place does not count.
    return a.pitch == b.pitch && a.channel == b.channel
        && (a.startTick != b.startTick || a.endTick != b.endTick);
}

bool looseMatch (const QualityNoteEvent& a, const QualityNoteEvent& b) noexcept
{
    return a.channel == b.channel && pitchClassOf (a.pitch) == pitchClassOf (b.pitch)
        && closeInTime (a, b, looseToleranceTicks);
}

NoteMatchPredicate timingMatch (int toleranceTicks)
{
    // The tolerance is captured by value, so the returned predicate stands on its own.
    return [toleranceTicks] (const QualityNoteEvent& a, const QualityNoteEvent& b)
    {
        return a.pitch == b.pitch && a.channel == b.channel && closeInTime (a, b, toleranceTicks);
    };
}

std::int64_t gridDeviation (const QualityNotes& notes, int ticksPerQuarter)
{
    // A sixteenth note, at least 1 tick.
    const auto step = std::max (1, ticksPerQuarter / 4);
    std::int64_t total = 0;

    for (const auto& note : notes)
    {
        // % keeps the sign, so negative starts are shifted into 0..step-1.
        auto offset = note.startTick % step;
        if (offset < 0)
            offset += step;

        // Distance to the nearer grid line. For example, with step 240, starts 250 and 470 both
        // add 10.
        total += std::min (offset, step - offset);
    }

    return total;
}
} // namespace detail

//==============================================================================
QualityNotes extractQualityNotes (const juce::MidiBuffer& clip)
{
    // One stack of open note-ons for each channel and pitch.
    std::vector<QualityNotes> open ((size_t) (channelCount * keyCount));
    QualityNotes notes;

    for (const auto event : clip)
    {
        const auto status = detail::eventByte (event, 0);
        const auto kind = status & 0xf0;
        // Only note-on (0x90) and note-off (0x80) are read; every other kind is skipped.
        if (kind != 0x90 && kind != 0x80)
            continue;

        const auto pitch = detail::eventByte (event, 1);
        const auto velocity = detail::eventByte (event, 2);
        const auto channel = (status & 0x0f) + 1;
        auto& stack = open[(size_t) keyTableIndex (channel, pitch)];
        const auto tick = event.samplePosition;

        // A note-on with velocity 0 falls through and closes a note, like a note-off.
        if (kind == 0x90 && velocity > 0)
        {
            // Start plus 1 is a provisional end, replaced when the note closes.
            stack.push_back ({ pitch, channel, tick, saturatingAdd (tick, 1), velocity });
            continue;
        }

        // A note-off with no open note of its key is ignored.
        if (stack.empty())
            continue;

        // The most recent open note of the key closes first.
        auto note = stack.back();
        stack.pop_back();
        // The end is at least one tick after the start, so a note-off at the same tick still gives
        // length 1.
        note.endTick = std::max (tick, saturatingAdd (note.startTick, 1));
        notes.push_back (note);
    }

    // Notes are pushed in closing order; notes never closed were never pushed and are dropped.
    std::stable_sort (notes.begin(), notes.end(), byStartThenPitch);
    return notes;
}

QualityNotes qualityNotesFromSourceSketch (const std::vector<InputClipNote>& sketch)
{
    QualityNotes notes;
    notes.reserve (sketch.size());

    for (const auto& note : sketch)
    {
        const auto length = std::max (1, note.durationTicks);
        notes.push_back ({ note.pitch, note.channel, note.startTick, saturatingAdd (note.startTick, length), note.velocity });
    }

    std::stable_sort (notes.begin(), notes.end(), byStartPitchChannel);
    return notes;
}

bool everyNoteMatchesUnique (const QualityNotes& first, const QualityNotes& second, const NoteMatchPredicate& matches)
{
    // More notes than partners can never all be matched.
    if (first.size() > second.size())
        return false;

    return greedyMatchCount (first, second, matches, true) == (int) first.size();
}

int countUniqueMatches (const QualityNotes& first, const QualityNotes& second, const NoteMatchPredicate& matches)
{
    if (first.empty() || second.empty())
        return 0;

    return greedyMatchCount (first, second, matches, false);
}

RhythmSignature rhythmSignature (const QualityNotes& notes)
{
    RhythmSignature signature;
    signature.reserve (notes.size());

    for (const auto& note : notes)
        signature.push_back ({ note.channel, note.startTick, narrowed (detail::durationOf (note)) });

    // Sorting makes the comparison ignore list order, so signatures compare as multisets.
    std::sort (signature.begin(), signature.end());
    return signature;
}

HarmonicSignature harmonicSignature (const QualityNotes& notes, bool exactPitches)
{
    HarmonicSignature signature;
    signature.reserve (notes.size());

    for (const auto& note : notes)
    {
        const auto pitchValue = exactPitches ? note.pitch : detail::pitchClassOf (note.pitch);
        signature.push_back ({ note.channel, note.startTick, narrowed (detail::durationOf (note)), pitchValue });
    }

    std::sort (signature.begin(), signature.end());
    return signature;
}

bool hasSamePitchOverlap (const QualityNotes& notes)
{
    // The latest end seen so far for each key; -1 means no earlier note.
    std::vector<int> latestEnd ((size_t) (channelCount * keyCount), -1);

    for (const auto& note : notes)
    {
        auto& end = latestEnd[(size_t) keyTableIndex (note.channel, note.pitch)];
        // For example, notes at 0-100 and 50-150 of one key overlap, while a note starting at 100
        // does not.
        if (note.startTick < end)
            return true;

        // Keeps the maximum, so a short note inside a long one does not hide the long one's end.
        end = std::max (end, note.endTick);
    }

    return false;
}

int maximumSimultaneousNotes (const QualityNotes& notes)
{
    struct Boundary
    {
        int tick = 0;
        int delta = 0;
    };

    std::vector<Boundary> boundaries;
    boundaries.reserve (notes.size() * 2);

    for (const auto& note : notes)
    {
        boundaries.push_back ({ note.startTick, +1 });
        boundaries.push_back ({ note.endTick, -1 });
    }

    // At equal ticks -1 sorts before +1. For example, notes 0-100 and 100-200 peak at 1, not 2.
    std::sort (boundaries.begin(), boundaries.end(), [] (const Boundary& a, const Boundary& b)
               { return std::tie (a.tick, a.delta) < std::tie (b.tick, b.delta); });

    int sounding = 0;
    int most = 0;

    for (const auto& boundary : boundaries)
    {
        sounding += boundary.delta;
        most = std::max (most, sounding);
    }

    return most;
}

bool operationContractSatisfied (const QualityNotes& candidateNotes, const AiCandidateQualityOptions& options)
{
    // Without a sketch there is nothing to keep, so every candidate passes.
    if (options.sourceNotes.empty())
        return true;

    const auto source = qualityNotesFromSourceSketch (options.sourceNotes);
    const auto sourceCount = (int) source.size();
    const auto cut = options.sourceSketchTruncated;

    const ContractInputs inputs { options,
                                  source,
                                  candidateNotes,
                                  options.operation.trim().toLowerCase(),
                                  sourceCount,
                                  (int) candidateNotes.size(),
                                  cut ? std::max (options.sourceNoteCount, sourceCount) : sourceCount,
                                  cut };
    return contractHolds (inputs);
}
} // namespace tavo::melody
