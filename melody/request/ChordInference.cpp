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

// Walks the windows over notes sorted by start: each note is taken in once
// and dropped once, and a window looks only at the notes still sounding.
class WindowSweep
{
public:
    explicit WindowSweep (const std::vector<detail::NoteEvent>& sortedNotes) : notes (sortedNotes) {}

    juce::String labelAt (int windowStart)
    {
        const auto windowEnd = windowStart + windowLength;

        while (nextNote < notes.size() && notes[nextNote].startTick < windowEnd)
            active.push_back (nextNote++);

        active.erase (std::remove_if (active.begin(), active.end(),
                                      [&] (size_t index) { return notes[index].endTick <= windowStart; }),
                      active.end());

        PitchClassSet set = 0;
        int lowestPitch = 128;
        for (const auto index : active)
        {
            const auto& note = notes[index];
            const auto overlap = (std::int64_t) std::min (windowEnd, note.endTick) - std::max (windowStart, note.startTick);
            if (overlap < shortestOverlap)
                continue;

            set = (PitchClassSet) (set | (1u << (note.pitch % 12)));
            lowestPitch = std::min (lowestPitch, note.pitch);
        }

        if (size (set) < 3)
            return {};
        return nameChord (set, lowestPitch % 12);
    }

private:
    const std::vector<detail::NoteEvent>& notes;
    size_t nextNote = 0;
    std::vector<size_t> active;
};
} // namespace

juce::String inferChordProgressionFromMidi (const juce::MidiBuffer& clip)
{
    auto notes = detail::extractPitchedNotes (clip);

    int lastEnd = 0;
    for (const auto& note : notes)
        lastEnd = std::max (lastEnd, note.endTick);
    if (lastEnd <= 0)
        return {};

    detail::sortNotesByStart (notes);
    WindowSweep sweep (notes);
    juce::StringArray labels;

    for (int window = 0; window < longestWindowCount && labels.size() < mostLabels; ++window)
    {
        const auto windowStart = window * windowStep;
        if (windowStart > lastEnd)
            break;

        const auto label = sweep.labelAt (windowStart);
        if (label.isNotEmpty() && (labels.isEmpty() || label != labels[labels.size() - 1]))
            labels.add (label);
    }

    return labels.joinIntoString (" | ");
}
} // namespace tavo::melody
