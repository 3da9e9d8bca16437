#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// Geometry of the workbench window, computed from the editor's bounds alone.
// Placement (`resized`) and painting both compute it, so painted decoration
// and components line up without sharing state. Every cut takes the wanted
// number of pixels but at most what is left, so nothing becomes negative.
namespace tavo::melody::detail
{
struct EditorLayout
{
    juce::Rectangle<int> header, toolbar, modeRail, body, statusBar;
    juce::Rectangle<int> logo, title, hostInfo, tierCaption, modelSelector, generateButton, exportButton;
    juce::Rectangle<int> contextPanel, stagePanel, intentPanel;
    juce::Rectangle<int> importButton, keySelector, scaleSelector, pitchKeys, contextLower;
    juce::Rectangle<int> candidateStrip, stage;
    juce::Rectangle<int> intentArea;
};

EditorLayout layoutEditor (juce::Rectangle<int> bounds);

// The optional intent selectors in the order they fill the rows.
enum class IntentSelector
{
    role, instrument, bars, style, emotion, density, groove, complexity, variation
};
inline constexpr int intentSelectorCount = 9;

struct IntentLayout
{
    juce::Rectangle<int> operation;
    std::array<juce::Rectangle<int>, intentSelectorCount> selectors {};   // empty while hidden
    juce::Rectangle<int> prompt, seedButton, requestCard;
};

// Places the operation selector, the visible optional selectors (two to a row),
// the prompt editor and the seed button in the intent area.
IntentLayout layoutIntentArea (juce::Rectangle<int> intentArea, const std::array<bool, intentSelectorCount>& visible);

// The twelve pitch-class keys, two rows of six.
std::array<juce::Rectangle<int>, 12> layoutPitchKeys (juce::Rectangle<int> area);

// The five mode-rail buttons, equal shares of the rail.
std::array<juce::Rectangle<int>, 5> layoutModeRail (juce::Rectangle<int> rail);

struct HeaderLayout
{
    juce::Rectangle<int> feedbackButton, onboardingButton, privacyButton, accountButton, usageLabel;
};
HeaderLayout layoutHeader (juce::Rectangle<int> header);

struct StatusBarLayout
{
    juce::Rectangle<int> retryButton, statusLabel;
};
StatusBarLayout layoutStatusBar (juce::Rectangle<int> statusBar);

struct OnboardingLayout
{
    juce::Rectangle<int> backdrop, browser, titleLabel, bodyLabel, importButton, secondaryButton, primaryButton;
};
OnboardingLayout layoutOnboarding (juce::Rectangle<int> bounds);

// A control of `height` pixels centred vertically in `slot`.
juce::Rectangle<int> centredVertically (juce::Rectangle<int> slot, int height);
} // namespace tavo::melody::detail
