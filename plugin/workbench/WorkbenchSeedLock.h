#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// The workbench's seed lock: 0 means automatic (the request builder derives
// the seed from the request); a locked seed lies in 1 to 2147483646.
inline constexpr int maxLockedGenerationSeed = 2147483646;

// Seed button text: "种子 自动" when not locked, else "种子 " + the seed.
juce::String seedButtonText (int lockedSeed);
juce::String seedButtonTooltip (int lockedSeed);

// Status lines after the seed button was pressed.
juce::String seedLockedStatusText (int lockedSeed);
juce::String seedUnlockedStatusText();

// A new locked seed: 1 + a bounded draw in 0 to 2147483645.
int drawLockedGenerationSeed (juce::Random& random);

// The same from this thread's own generator, seeded randomly on first use.
int drawLockedGenerationSeed();
} // namespace tavo::melody
