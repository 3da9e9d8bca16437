#pragma once

#include "workbench/StagePreview.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// Where the MIDI stage draws its parts: the frame and grid, the empty stage's
// placeholder and the piano roll of the selected clip. Pure functions; any
// thread. Positions are editor pixels, the time axis in floating point so that
// clips of any length map into the stage without integer overflow.
namespace tavo::melody
{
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
