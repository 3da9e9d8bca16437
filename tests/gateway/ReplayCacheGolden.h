/*
 * Returns the text after the first space of the first replay_golden.txt line that starts with the
 * name and a space. If no such line exists, it records a non-fatal failure and returns an empty
 * string.
 */
#pragma once

// The values printed by golden/make_replay_golden.py, by name.
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace tavo::melody::test
{
inline juce::String replayGolden (const juce::String& name)
{
    juce::StringArray lines;
    lines.addLines (testSourceFile ("gateway/golden/replay_golden.txt").loadFileAsString());

    for (const auto& line : lines)
        if (line.startsWith (name + " "))
            return line.fromFirstOccurrenceOf (" ", false, false);

    ADD_FAILURE() << "no golden line " << name;
    return {};
}
} // namespace tavo::melody::test
