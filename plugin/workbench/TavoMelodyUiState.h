#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The workbench settings kept by the processor and saved with the host project.
// The texts are what the workbench's selectors show (mostly Chinese), not
// internal ids; an empty text leaves its control as it is when the editor
// applies the settings.
struct TavoMelodyUiState
{
    TavoMelodyUiState();

    juce::String modelTier;
    juce::String keyRoot;
    juce::String scale;
    juce::String style;
    juce::String emotion;
    juce::String role;
    juce::String instrument;
    juce::String bars;
    juce::String density;
    juce::String groove;
    juce::String complexity;
    juce::String variationAmount;
    juce::String operation;          // the operation's display label, not its id
    juce::String prompt;
    int generationSeed = 0;          // 0: not locked, the seed is derived from the request
    std::vector<int> allowedPitchClasses;   // lit keys, 0 = C ... 11 = B
    bool onboardingFirstSuccessCompleted = false;
    bool onboardingSkipped = false;

    bool operator== (const TavoMelodyUiState&) const = default;
};
