/*
 * Turns the selected candidate's MIDI clip into the notes of the piano-roll preview.
 * buildPreviewNotes walks the buffer once and keeps a stack of open note-ons for each of the 16
 * channels times 128 pitches. Each note-off closes the newest open note-on of its channel and
 * pitch. Notes still open at the end are closed afterwards with a bounded length. Every closed
 * note goes through PreviewNoteSampler, which thins long clips to at most maxPreviewNotes.
 * buildMidiStagePreview picks the clip and analyses it first, because the note builder needs its
 * noteOns and endTick.
 */
#include "workbench/StagePreview.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavo::melody
{
namespace
{
constexpr int channelCount = 16;
constexpr int pitchCount = 128;

// A note-on waiting for its note-off.
struct ActivePreviewNote
{
    int tick = 0;
    float velocity = 0.0f;
};

// Clamps an end to at least start + 1 and at most the int maximum, so a note-off at its own
// note-on's tick still draws: start 100 and wanted end 100 give 101.
int endAfter (int start, std::int64_t wantedEnd)
{
    const auto end = std::max (wantedEnd, static_cast<std::int64_t> (start) + 1);
    return static_cast<int> (std::min<std::int64_t> (end, std::numeric_limits<int>::max()));
}

// Keeps every stride-th ended note, up to the cap.
class PreviewNoteSampler
{
public:
    // The stride is ceil(noteOns / maxPreviewNotes), and it is at least 1 because
    // buildPreviewNotes only builds a sampler for 1 or more note-ons: 5000 note-ons give a stride
    // of 3.
    PreviewNoteSampler (std::vector<PreviewNote>& notesToFill, int noteOns)
        : notes (notesToFill),
          stride ((static_cast<std::int64_t> (noteOns) + maxPreviewNotes - 1) / maxPreviewNotes)
    {
        notes.reserve (static_cast<size_t> (std::min (noteOns, maxPreviewNotes)));
    }

    void noteEnded (const PreviewNote& note)
    {
        // Keeps the 0th, stride-th, 2·stride-th ended note and so on. The size check holds the cap
        // even when the count of ended notes differs from noteOns.
        if (closed % stride == 0 && notes.size() < static_cast<size_t> (maxPreviewNotes))
            notes.push_back (note);
        ++closed;
    }

private:
    std::vector<PreviewNote>& notes;
    std::int64_t stride;
    std::int64_t closed = 0;
};
} // namespace

std::vector<PreviewNote> buildPreviewNotes (const juce::MidiBuffer& clip, const MidiClipMetrics& metrics)
{
    std::vector<PreviewNote> notes;
    if (metrics.noteOns < 1)
        return notes;

    PreviewNoteSampler sampler (notes, metrics.noteOns);
    std::vector<std::vector<ActivePreviewNote>> open (channelCount * pitchCount);

    for (const auto event : clip)
    {
        if (event.numBytes < 2)
            continue;
        const int status = event.data[0];
        const int pitch = event.data[1];
        if (status >= 0xF0 || pitch >= 128)
            continue;

        const int kind = status & 0xF0;
        // A note-on without a third byte counts as velocity 0, so it closes a note instead of
        // opening one.
        const int velocity = event.numBytes >= 3 ? std::min<int> (event.data[2], 127) : 0;
        const int channel = (status & 0x0F) + 1;
        auto& stack = open[static_cast<size_t> ((channel - 1) * pitchCount + pitch)];

        // A note-on with velocity 0 does not take this branch and closes a note the way a note-off
        // does.
        if (kind == 0x90 && velocity > 0)
        {
            stack.push_back ({ event.samplePosition, static_cast<float> (velocity) / 127.0f });
            continue;
        }
        if (kind != 0x80 && kind != 0x90)
            continue;
        if (stack.empty())
            continue;

        const auto started = stack.back();
        stack.pop_back();
        sampler.noteEnded ({ pitch, channel, started.tick, endAfter (started.tick, event.samplePosition),
                             started.velocity });
    }

    // Notes still open after the buffer's end are closed here, in channel then pitch order, after
    // all notes the buffer closed. Example: start 1000 with clip end 1200 ends at min(1480, 1200)
    // = 1200.
    for (int channel = 1; channel <= channelCount; ++channel)
    {
        for (int pitch = 0; pitch < pitchCount; ++pitch)
        {
            for (const auto& started : open[static_cast<size_t> ((channel - 1) * pitchCount + pitch)])
            {
                const auto cutOff = std::min<std::int64_t> (static_cast<std::int64_t> (started.tick) + unterminatedPreviewNoteTicks,
                                                            metrics.endTick);
                sampler.noteEnded ({ pitch, channel, started.tick, endAfter (started.tick, cutOff), started.velocity });
            }
        }
    }
    return notes;
}

MidiStagePreview buildMidiStagePreview (const MidiCandidateSession& session)
{
    MidiStagePreview preview;
    const auto index = session.selectedIndex;
    if (index < 0 || static_cast<size_t> (index) >= session.candidates.size())
        return preview;

    const auto& clip = session.candidates[static_cast<size_t> (index)].midi;
    preview.valid = true;
    preview.metrics = analyzeMidiClip (clip);
    preview.notes = buildPreviewNotes (clip, preview.metrics);
    return preview;
}
} // namespace tavo::melody
