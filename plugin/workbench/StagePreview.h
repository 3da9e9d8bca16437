#pragma once

#include "melody/midi/MidiCandidate.h"
#include "melody/midi/MidiClipMetrics.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The MIDI stage's piano-roll preview: the notes of the selected clip, built
// once per selection (the editor's StageGeometry places them). Pure
// functions; any thread.
namespace tavo::melody
{
inline constexpr int maxPreviewNotes = 2048;
// How long a note that is never switched off is drawn, at most.
inline constexpr int unterminatedPreviewNoteTicks = 480;

// One drawn note.
struct PreviewNote
{
    int pitch = 0;         // 0..127
    int channel = 1;       // 1..16
    int startTick = 0;
    int endTick = 1;       // at least startTick + 1
    float velocity = 0.0f; // note-on velocity / 127, in (0, 1]

    bool operator== (const PreviewNote&) const = default;
};

// The preview of one candidate list's selection.
struct MidiStagePreview
{
    std::vector<PreviewNote> notes;   // at most maxPreviewNotes
    MidiClipMetrics metrics;          // of the selected clip; the defaults when nothing is selected
    bool valid = false;               // a candidate is selected (its clip may have no notes)
};

// Pairs each note-off with the newest open note-on of its channel and pitch, in
// buffer order; a note-off without one is ignored; notes never switched off
// end 480 ticks after their start, at the clip's end at the latest (and never
// before start + 1). A clip with more than 2048 note-ons keeps every
// ceil(noteOns / 2048)-th ended note, so the preview spreads over the whole
// clip. `metrics` are the clip's own (analyzeMidiClip).
std::vector<PreviewNote> buildPreviewNotes (const juce::MidiBuffer& clip, const MidiClipMetrics& metrics);

// The preview of the session's selected candidate; not valid when the
// selection does not point into the list.
MidiStagePreview buildMidiStagePreview (const MidiCandidateSession& session);
} // namespace tavo::melody
