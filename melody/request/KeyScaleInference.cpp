/*
 * Estimates a major or minor key for a clip by counting the pitch classes of its sounding
 * note-ons. profileNoteOns makes one pass over the buffer and collects per-class counts, the first
 * and last class heard and the lowest key. scoreKey rates each of the 24 keys against that
 * profile. inferKeyScaleFromMidi keeps the best and second-best scores and rejects a winner that
 * scores too low or leads by too little.
 */
#include "melody/request/KeyScaleInference.h"

#include "melody/common/Utf8.h"
#include "melody/request/NoteExtraction.h"
#include "melody/request/PitchClasses.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <limits>

namespace tavo::melody
{
namespace
{
constexpr int fewestNoteOns = 4;
constexpr int fewestPitchClasses = 4;
constexpr std::int64_t lowestAcceptedScore = 28;
constexpr std::int64_t smallestMargin = 6;

struct PitchClassProfile
{
    std::array<std::int64_t, 12> counts {};
    std::int64_t noteOns = 0;
    int firstPitchClass = -1;
    int lastPitchClass = -1;
    int lowestKey = 128;

    int distinctPitchClasses() const noexcept
    {
        return (int) std::count_if (counts.begin(), counts.end(), [] (auto count) { return count > 0; });
    }
};

PitchClassProfile profileNoteOns (const juce::MidiBuffer& clip)
{
    PitchClassProfile profile;

    for (const auto event : clip)
    {
        const auto message = detail::readChannelMessage (event);
        if (! message.isSoundingNoteOn() || message.isDrumChannel())
            continue;

        // readChannelMessage masks the key to 0..127, so the class always indexes within counts.
        const auto pitchClass = message.key % 12;
        ++profile.counts[(size_t) pitchClass];
        ++profile.noteOns;
        if (profile.firstPitchClass < 0)
            profile.firstPitchClass = pitchClass;
        profile.lastPitchClass = pitchClass;
        profile.lowestKey = std::min (profile.lowestKey, message.key);
    }

    return profile;
}

struct KeyCandidate
{
    int root = 0;
    bool minor = false;
    std::vector<int> pitchClasses;
    std::int64_t score = std::numeric_limits<std::int64_t>::min();
};

std::int64_t scoreKey (const PitchClassProfile& profile, int root, bool minor, const std::vector<int>& scale)
{
    std::bitset<12> inScale;
    for (const auto pitchClass : scale)
        inScale.set ((size_t) pitchClass);

    std::int64_t score = 0;
    for (size_t pitchClass = 0; pitchClass < 12; ++pitchClass)
    {
        const auto count = profile.counts[pitchClass];
        // Example: a class heard 3 times adds 4*3+1 = 13 when it is in the scale and subtracts
        // 6*3+3 = 21 when it is not, so a few off-scale notes outweigh several in-scale ones.
        if (count > 0)
            score += inScale.test (pitchClass) ? 4 * count + 1 : -6 * count - 3;
    }

    const auto countAbove = [&] (int interval) { return profile.counts[(size_t) ((root + interval) % 12)]; };
    // Beyond the in-scale term, each note on the root adds 7, and each note on the fifth or on the
    // key's third (3 semitones for minor, 4 for major) adds 2.
    score += 7 * countAbove (0) + 2 * countAbove (7) + 2 * countAbove (minor ? 3 : 4);

    if (root == profile.firstPitchClass)
        score += 10;
    if (root == profile.lastPitchClass)
        score += 4;
    if (root == profile.lowestKey % 12)
        score += 9;
    return score;
}
} // namespace

std::optional<InferredKeyScale> inferKeyScaleFromMidi (const juce::MidiBuffer& clip)
{
    const auto profile = profileNoteOns (clip);
    if (profile.noteOns < fewestNoteOns || profile.distinctPitchClasses() < fewestPitchClasses)
        return std::nullopt;

    KeyCandidate best;
    auto secondScore = std::numeric_limits<std::int64_t>::min();

    for (int root = 0; root < 12; ++root)
    {
        for (const bool minor : { false, true })
        {
            auto scale = pitchClassesForScale (pitchClassName (root), minor ? "minor" : "major");
            const auto score = scoreKey (profile, root, minor, scale);

            if (score > best.score)
            {
                // A new best pushes the old best down to second place; otherwise the second score
                // can only rise. A score equal to the best lands in secondScore, which gives a
                // margin of 0 and rejects the result.
                secondScore = best.score;
                best = { root, minor, std::move (scale), score };
            }
            else if (score > secondScore)
            {
                secondScore = score;
            }
        }
    }

    if (best.score < lowestAcceptedScore || best.score - secondScore < smallestMargin)
        return std::nullopt;

    // The pitch classes are the list pitchClassesForScale returned for the winning key, moved
    // rather than rebuilt.
    return InferredKeyScale { pitchClassName (best.root), utf8 (best.minor ? "小调" : "大调"), std::move (best.pitchClasses) };
}
} // namespace tavo::melody
