#include "melody/request/ChordInference.h"

#include "melody/request/NoteExtraction.h"
#include "melody/request/PitchClasses.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tavo::melody
{
namespace
{
constexpr int windowLength = 1440; // one and a half quarter notes
constexpr int windowStep = 480;    // half a quarter note
constexpr int longestWindowCount = 512;
constexpr int shortestOverlap = windowLength / 2;
constexpr int mostLabels = 16;
constexpr int fifth = 7;
constexpr int minorSeventh = 10;
constexpr int majorSeventh = 11;

struct ChordQuality
{
    int third; // or the tone that replaces it
    int baseScore;
    const char* suffix;
    bool takesSeventh;
    bool takesMajorSeventh;
};

constexpr std::array<ChordQuality, 4> chordQualities { {
    { 4, 30, "", true, true },
    { 3, 30, "m", true, false },
    { 2, 22, "sus2", false, false },
    { 5, 22, "sus4", false, false },
} };

using PitchClassSet = std::uint16_t;

bool contains (PitchClassSet set, int pitchClass) noexcept
{
    return (set >> (pitchClass % 12)) & 1u;
}

int size (PitchClassSet set) noexcept
{
    int count = 0;
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        count += contains (set, pitchClass) ? 1 : 0;
    return count;
}

struct ChordCandidate
{
    int root = -1;
    const ChordQuality* quality = nullptr;
    const char* extension = "";
    int score = 0;
};

ChordCandidate scoreChord (PitchClassSet set, int bassPitchClass, int root, const ChordQuality& quality)
{
    ChordCandidate candidate { root, &quality, "", quality.baseScore };
    if (bassPitchClass == root)
        candidate.score += 8;

    int extensionTone = -1;
    if (quality.takesSeventh && contains (set, root + minorSeventh))
    {
        candidate.extension = "7";
        extensionTone = (root + minorSeventh) % 12;
    }
    else if (quality.takesMajorSeventh && contains (set, root + majorSeventh))
    {
        candidate.extension = "maj7";
        extensionTone = (root + majorSeventh) % 12;
    }
    if (extensionTone >= 0)
        candidate.score += 4;

    const int chordTones[] = { root, (root + quality.third) % 12, (root + fifth) % 12, extensionTone };
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        if (contains (set, pitchClass) && std::find (std::begin (chordTones), std::end (chordTones), pitchClass) == std::end (chordTones))
            candidate.score -= 2;

    return candidate;
}

// The label of the best chord in a set of at least three pitch classes, or
// an empty text when no root, third (or its replacement) and fifth are there.
juce::String nameChord (PitchClassSet set, int bassPitchClass)
{
    ChordCandidate best;

    for (int root = 0; root < 12; ++root)
    {
        for (const auto& quality : chordQualities)
        {
            if (! (contains (set, root) && contains (set, root + quality.third) && contains (set, root + fifth)))
                continue;

            const auto candidate = scoreChord (set, bassPitchClass, root, quality);
            if (best.quality == nullptr || candidate.score > best.score)
                best = candidate;
        }
    }

    if (best.quality == nullptr)
        return {};

    auto label = pitchClassName (best.root) + best.quality->suffix + best.extension;
    const auto isChordTone = bassPitchClass == (best.root + best.quality->third) % 12
                             || bassPitchClass == (best.root + fifth) % 12;
    if (bassPitchClass != best.root && isChordTone)
        label << "/" << pitchClassName (bassPitchClass);
    return label;
}

std::int64_t floorDivide (std::int64_t value, std::int64_t divisor) noexcept
{
    const auto quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Which notes each window counts. A note overlaps a window by at least half
// the window exactly when it lasts at least 720 ticks and sounds at the
// window's middle (start <= w + 720 <= end), so it counts in one run of
// consecutive windows. The runs go into a table of per-key changes; walking
// the windows then costs a fixed 128 steps each, however many notes sound.
class WindowSweep
{
public:
    WindowSweep (const std::vector<detail::NoteEvent>& notes, int windowCount)
        : changes ((size_t) (windowCount + 1) * keyCount, 0)
    {
        for (const auto& note : notes)
            addNote (note, windowCount);
    }

    juce::String labelOfNextWindow()
    {
        const auto* row = changes.data() + (size_t) nextWindow++ * keyCount;

        PitchClassSet set = 0;
        int lowestPitch = -1;
        for (int pitch = 0; pitch < keyCount; ++pitch)
        {
            sounding[(size_t) pitch] += row[pitch];
            if (sounding[(size_t) pitch] <= 0)
                continue;

            set = (PitchClassSet) (set | (1u << (pitch % 12)));
            if (lowestPitch < 0)
                lowestPitch = pitch;
        }

        if (size (set) < 3)
            return {};
        return nameChord (set, lowestPitch % 12);
    }

private:
    static constexpr int keyCount = 128;

    void addNote (const detail::NoteEvent& note, int windowCount)
    {
        const auto startTick = (std::int64_t) note.startTick;
        const auto endTick = (std::int64_t) note.endTick;
        if (endTick - startTick < shortestOverlap)
            return;

        const auto first = std::max<std::int64_t> (0, -floorDivide (shortestOverlap - startTick, windowStep));
        const auto last = std::min<std::int64_t> (windowCount - 1, floorDivide (endTick - shortestOverlap, windowStep));
        if (first > last)
            return;

        changes[(size_t) first * keyCount + (size_t) note.pitch] += 1;
        changes[(size_t) (last + 1) * keyCount + (size_t) note.pitch] -= 1;
    }

    std::vector<int> changes; // per window and key: notes that start or stop counting
    std::array<int, keyCount> sounding {};
    int nextWindow = 0;
};
} // namespace

juce::String inferChordProgressionFromMidi (const juce::MidiBuffer& clip)
{
    const auto notes = detail::extractPitchedNotes (clip);

    int lastEnd = 0;
    for (const auto& note : notes)
        lastEnd = std::max (lastEnd, note.endTick);
    if (lastEnd <= 0)
        return {};

    // Windows start every half beat from tick 0 up to the last note's end.
    const auto windowCount = (int) std::min<std::int64_t> (longestWindowCount, (std::int64_t) lastEnd / windowStep + 1);
    WindowSweep sweep (notes, windowCount);
    juce::StringArray labels;

    for (int window = 0; window < windowCount && labels.size() < mostLabels; ++window)
    {
        const auto label = sweep.labelOfNextWindow();
        if (label.isNotEmpty() && (labels.isEmpty() || label != labels[labels.size() - 1]))
            labels.add (label);
    }

    return labels.joinIntoString (" | ");
}
} // namespace tavo::melody
