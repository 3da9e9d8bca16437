#pragma once

#include "melody/midi/MidiCandidate.h"
#include "melody/midi/MidiClipMetrics.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// The MIDI stage's piano-roll preview: the notes of the selected clip, built
// once per selection, and where the stage draws them. Pure functions; any
// thread. Positions are editor pixels, the time axis in floating point so that
// clips of any length map into the stage without integer overflow.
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

//==============================================================================
// Stage geometry.

// Parts shared by every state of the stage.
struct MidiStageFrame
{
    juce::Rectangle<float> stage;  // the stage area
    bool compact = false;          // lower than 104 pixels
    juce::Rectangle<float> inner;  // inside the margins
    std::vector<int> gridXs;       // background grid: vertical lines from inner.y to inner.bottom
    std::vector<int> gridYs;       // horizontal lines from inner.x to inner.right
};

// A placeholder bar of the empty stage.
struct MidiStagePlaceholderBar
{
    juce::Rectangle<float> area;
    bool brass = false;            // else the screen accent colour
};

// The stage without a selected candidate.
struct MidiStageEmptyLayout
{
    juce::Rectangle<float> backdrop;             // covers the grid; outlined
    std::vector<MidiStagePlaceholderBar> bars;   // eight
    juce::Rectangle<int> messageArea;            // "导入 MIDI 或生成候选"
    float messageFontHeight = 13.0f;
};

// One note as drawn: filled and outlined with the given alpha bytes.
struct PreviewNoteShape
{
    juce::Rectangle<float> area;
    std::uint8_t fillAlpha = 0;     // of the screen accent colour
    std::uint8_t outlineAlpha = 0;  // of the screen ink colour
};

// The piano roll of a clip with notes.
struct MidiStageRollLayout
{
    juce::Rectangle<float> summaryArea;    // the metric summary, one line, right of its accent bar
    juce::Rectangle<float> summaryAccent;  // small bar left of it
    juce::Rectangle<float> rollArea;       // below the summary
    std::vector<int> divisionXs;           // vertical lines from rollArea.y to its bottom
    std::vector<int> bandYs;               // five horizontal lines from inner.x to inner.right
    std::vector<PreviewNoteShape> notes;   // in the order of the preview notes
    int startLineX = 0;                    // the clip start, a line from rollArea.y to its bottom
};

MidiStageFrame layoutMidiStageFrame (juce::Rectangle<int> stageArea);
MidiStageEmptyLayout layoutEmptyMidiStage (const MidiStageFrame& frame);

// Where the "no notes" message of a selected clip without notes goes.
juce::Rectangle<int> noPreviewNotesMessageArea (const MidiStageFrame& frame);

// The roll for a clip with notes: `metrics` and `notes` as the preview holds them.
MidiStageRollLayout layoutMidiStageRoll (const MidiStageFrame& frame, const MidiClipMetrics& metrics,
                                         const std::vector<PreviewNote>& notes);
} // namespace tavo::melody
