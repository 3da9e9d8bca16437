#pragma once

#include "workbench/StagePreview.h"

#include "melody/midi/MidiBufferBuilder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <vector>

// The stage preview's independent reference (golden/make_stage_preview_golden.py):
// a dense clip of 2354 note-ons over about 1,150 bars, so the stride is 2 and
// the time axis is past the range of ticks times width in 32 bits; the notes
// the preview keeps, and where the 1180 x 672 workbench's stage draws them.
namespace tavo::melody::test
{
struct StagePreviewGolden
{
    juce::MidiBuffer clip;
    std::vector<PreviewNote> notes;
    std::vector<juce::StringArray> rects;   // "rect" x y width height fillAlpha outlineAlpha
};

inline PreviewNote previewNote (int pitch, int channel, int start, int end, int velocity)
{
    return { pitch, channel, start, end, (float) velocity / 127.0f };
}

inline StagePreviewGolden loadStagePreviewGolden()
{
    juce::StringArray lines;
    lines.addLines (testSourceFile ("plugin/workbench/golden/stage_preview_golden.txt").loadFileAsString());
    EXPECT_GT (lines.size(), 1000);

    MidiBufferBuilder builder;
    StagePreviewGolden golden;
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", {});
        if (fields[0] == "event")
        {
            juce::MemoryBlock bytes;
            bytes.loadFromHexString (fields[2]);
            EXPECT_TRUE (builder.add (fields[1].getIntValue(), static_cast<const std::uint8_t*> (bytes.getData()),
                                      (int) bytes.getSize()));
        }
        else if (fields[0] == "note")
            golden.notes.push_back (previewNote (fields[1].getIntValue(), fields[2].getIntValue(), fields[3].getIntValue(),
                                                 fields[4].getIntValue(), fields[5].getIntValue()));
        else if (fields[0] == "rect")
            golden.rects.push_back (fields);
    }
    golden.clip = builder.build();
    return golden;
}
} // namespace tavo::melody::test
