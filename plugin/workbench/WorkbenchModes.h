#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// The workbench's five work modes (0 to 4) and the operations each offers.
// Operation display texts are Chinese; they map to modes and to operation ids
// by substring tests (case-sensitive), so saved or typed texts that merely
// contain a key phrase resolve as well. The mode itself is never stored: it
// is derived from the operation text each time.
inline constexpr int workbenchModeCount = 5;

// Rail button text and tooltip of a mode ("01 创作" ...); empty outside 0 to 4.
juce::String modeRailText (int modeIndex);
juce::String modeRailTooltip (int modeIndex);

// Component name of a rail button: "ModeButton" followed by the index.
juce::String modeButtonName (int modeIndex);

// The operation display texts of a mode, in selector order (item ids 1, 2 ...).
// Any index other than 1 to 4 gives the single text "从零生成".
juce::StringArray operationsForModeIndex (int modeIndex);

// The mode an operation text belongs to; 0 when it contains no key phrase.
int modeIndexForOperationText (const juce::String& operationText);

// The operation id an operation text stands for ("vary", "generate_pad" ...);
// "generate_from_scratch" when it contains no key phrase.
juce::String operationIdForOperationText (const juce::String& operationText);

// The text the operation selector shows after its items are refilled for a
// mode: the current text when `keepCurrentSelection` is set and the text is
// exactly one of the mode's items, else the mode's first item.
juce::String operationTextAfterRebuild (int modeIndex, const juce::String& currentText, bool keepCurrentSelection);

// Status line after a click on a rail button: "模式：" + rail text +
// " · 准备就绪"; indices outside 1 to 4 name "01 创作".
juce::String modeSelectionStatusText (int modeIndex);

// Which intent controls are shown. The model, key and scale selectors and the
// pitch keys are always shown and are not part of the record.
struct IntentControlVisibility
{
    bool operation = false;
    bool prompt = false;
    bool style = false;
    bool emotion = false;
    bool bars = false;
    bool role = false;
    bool instrument = false;
    bool density = false;
    bool groove = false;
    bool complexity = false;
    bool variationAmount = false;
    bool candidateSelector = false;

    bool operator== (const IntentControlVisibility&) const = default;
};

// The intent controls to show for an operation text. Everything is hidden
// while the onboarding page is shown; the candidate selector needs at least
// two candidates.
IntentControlVisibility intentControlVisibility (const juce::String& operationText,
                                                 bool onboardingShown,
                                                 int candidateCount);
} // namespace tavo::melody
