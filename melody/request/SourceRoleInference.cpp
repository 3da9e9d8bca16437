/*
 * Guesses which part a MIDI clip plays. The clip counts as drums when channel 10 carries at least
 * half the sounding note-ons. Otherwise the paired notes from the other channels are sorted by
 * start and swept once to measure highest pitch, peak polyphony, summed overlaps and mean
 * duration. roleFromTexture turns those figures into a role name through a small decision tree.
 */
#include "melody/request/SourceRoleInference.h"

#include "melody/request/NoteExtraction.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>

namespace tavo::melody
{
namespace
{
constexpr int highestBassPitch = 55;        // the G below middle C
constexpr int shortestPadDuration = 1440;   // a dotted quarter
constexpr int shortestDensePadDuration = 1200; // a quarter plus a sixteenth

// Half or more of the sounding note-ons on channel 10.
bool isMostlyDrums (const juce::MidiBuffer& clip)
{
    int noteOns = 0;
    int drumNoteOns = 0;

    for (const auto event : clip)
    {
        const auto message = detail::readChannelMessage (event);
        if (! message.isSoundingNoteOn())
            continue;

        ++noteOns;
        if (message.isDrumChannel())
            ++drumNoteOns;
    }

    // The 64-bit product keeps the doubling from overflowing. For example, 5 drum notes of 10
    // gives 10 >= 10, so drums; 4 of 9 gives 8 < 9, so not drums.
    return noteOns > 0 && 2 * (std::int64_t) drumNoteOns >= noteOns;
}

struct TextureStatistics
{
    int highestPitch = -1;
    // Starts at 1 because each note sounds at least itself.
    int largestPolyphony = 1;
    std::int64_t overlapSum = 0;
    std::int64_t averageDuration = 0;
};

// Sweeps the notes in start order with the end ticks of the notes still
// sounding; a note that ends where the next begins does not overlap it.
TextureStatistics measureTexture (const std::vector<detail::NoteEvent>& sortedNotes)
{
    TextureStatistics statistics;
    // A min-heap of the end ticks of notes still sounding, so the earliest end is on top.
    std::priority_queue<int, std::vector<int>, std::greater<>> soundingEnds;
    std::int64_t totalDuration = 0;

    for (const auto& note : sortedNotes)
    {
        statistics.highestPitch = std::max (statistics.highestPitch, note.pitch);

        // Ends at or before the new start are dropped. For example, notes 0..480 and 480..960 give
        // an overlap of 0.
        while (! soundingEnds.empty() && soundingEnds.top() <= note.startTick)
            soundingEnds.pop();

        const auto overlapping = (int) soundingEnds.size();
        statistics.largestPolyphony = std::max (statistics.largestPolyphony, overlapping + 1);
        soundingEnds.push (note.endTick);

        // For each note, this adds how many earlier notes still sound at its start.
        statistics.overlapSum += overlapping;
        totalDuration += std::max<std::int64_t> (1, (std::int64_t) note.endTick - note.startTick);
    }

    // The caller never passes an empty list, so the division is safe; integer division rounds
    // down.
    statistics.averageDuration = totalDuration / (std::int64_t) sortedNotes.size();
    return statistics;
}

juce::String roleFromTexture (const TextureStatistics& statistics, size_t noteCount)
{
    const auto count = (std::int64_t) noteCount;

    // Two voices at most. For example, 8 notes with 3 overlaps and a highest pitch of 72 gives
    // "melody"; with 8 or more overlaps, a mean duration of 1440 or more gives "pad".
    if (statistics.largestPolyphony <= 2)
    {
        if (statistics.highestPitch <= highestBassPitch)
            return "bass";
        if (statistics.overlapSum < count)
            return "melody";
        return statistics.averageDuration >= shortestPadDuration ? "pad" : "chords";
    }

    // Exactly three voices always gives "chords"; four or more gives "pad" only when the mean
    // duration is at least 1200.
    if (statistics.largestPolyphony == 3 || statistics.averageDuration < shortestDensePadDuration)
        return "chords";
    return "pad";
}
} // namespace

juce::String inferMidiSourceRole (const juce::MidiBuffer& clip)
{
    if (isMostlyDrums (clip))
        return "drums";

    // Channel 10 is left out here, so a clip with a minority of drum notes is judged by its other
    // notes.
    auto notes = detail::extractPitchedNotes (clip);
    if (notes.empty())
        return "unknown";

    detail::sortNotesByStart (notes);
    return roleFromTexture (measureTexture (notes), notes.size());
}
} // namespace tavo::melody
