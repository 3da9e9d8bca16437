// Placement of the workbench's components: the layout record cut from the
// editor's bounds, one area at a time, in a fixed order. Painting computes
// the same record, so decoration and components line up.
#include "editor/PluginEditor.h"
#include "editor/detail/EditorLayout.h"

#include <algorithm>

namespace detail = tavo::melody::detail;

juce::Rectangle<int> TavoMelodyAudioProcessorEditor::localRect (juce::Rectangle<int> r) const
{
    return r.withWidth (std::max (0, r.getWidth())).withHeight (std::max (0, r.getHeight()));
}

std::array<bool, 9> TavoMelodyAudioProcessorEditor::optionalIntentVisibility() const
{
    return { roleSelector.isVisible(), instrumentSelector.isVisible(), barsSelector.isVisible(),
             styleSelector.isVisible(), emotionSelector.isVisible(), densitySelector.isVisible(),
             grooveSelector.isVisible(), complexitySelector.isVisible(), variationSelector.isVisible() };
}

void TavoMelodyAudioProcessorEditor::resized()
{
    const auto l = detail::layoutEditor (getLocalBounds());
    placeHeaderAndToolbar (l);
    placeModeRailAndStatusBar (l);
    placeContextPanel (l);
    placeStagePanel (l);
    placeIntentPanel (l.intentArea);
    placeOnboardingComponents();
}

void TavoMelodyAudioProcessorEditor::placeHeaderAndToolbar (const detail::EditorLayout& l)
{
    const auto header = detail::layoutHeader (l.header);
    feedbackButton.setBounds (header.feedbackButton);
    onboardingButton.setBounds (header.onboardingButton);
    privacyButton.setBounds (header.privacyButton);
    accountButton.setBounds (header.accountButton);
    usageLabel.setBounds (header.usageLabel);

    auto title = l.title;
    titleLabel.setBounds (title.removeFromTop (23));
    subtitleLabel.setBounds (title.removeFromTop (16));
    hostContextLabel.setBounds (l.hostInfo.withTrimmedLeft (std::min (14, l.hostInfo.getWidth())));

    modelTierSelector.setBounds (detail::centredVertically (l.modelSelector, 38));
    generateButton.setBounds (detail::centredVertically (l.generateButton, 38));
    exportButton.setBounds (detail::centredVertically (l.exportButton, 38));
}

void TavoMelodyAudioProcessorEditor::placeModeRailAndStatusBar (const detail::EditorLayout& l)
{
    const auto rail = detail::layoutModeRail (l.modeRail);
    for (size_t i = 0; i < rail.size(); ++i)
        modeButtons[i].setBounds (rail[i]);

    // The retry button has its place whether or not it shows.
    const auto status = detail::layoutStatusBar (l.statusBar);
    retryButton.setBounds (status.retryButton);
    statusLabel.setBounds (status.statusLabel);
}

// Import button, key and scale selectors and the twelve keys, whose area
// painting and the key flows use between layouts.
void TavoMelodyAudioProcessorEditor::placeContextPanel (const detail::EditorLayout& l)
{
    importMidiButton.setBounds (l.importButton);
    keySelector.setBounds (l.keySelector);
    scaleSelector.setBounds (l.scaleSelector);

    pitchKeysArea = l.pitchKeys;
    const auto keys = detail::layoutPitchKeys (l.pitchKeys);
    for (size_t k = 0; k < keys.size(); ++k)
        pianoKeys[k].setBounds (keys[k]);
}

// The candidate selector (no bounds while hidden) and the stage rectangle,
// which does not depend on the selector.
void TavoMelodyAudioProcessorEditor::placeStagePanel (const detail::EditorLayout& l)
{
    if (candidateSelector.isVisible())
        candidateSelector.setBounds (l.candidateStrip.withTrimmedTop (std::min (14, l.candidateStrip.getHeight())));
    else
        candidateSelector.setBounds ({});
    stageArea = l.stage;
}

// The operation selector, the visible optional selectors two to a row, the
// prompt editor and the seed button; what is left is the request card's.
void TavoMelodyAudioProcessorEditor::placeIntentPanel (juce::Rectangle<int> intentArea)
{
    const std::array<juce::ComboBox*, 9> optional { &roleSelector, &instrumentSelector, &barsSelector, &styleSelector,
                                                    &emotionSelector, &densitySelector, &grooveSelector,
                                                    &complexitySelector, &variationSelector };
    const auto intent = detail::layoutIntentArea (intentArea, optionalIntentVisibility());
    operationSelector.setBounds (intent.operation);
    for (size_t i = 0; i < optional.size(); ++i)
        optional[i]->setBounds (localRect (intent.selectors[i]));
    promptEditor.setBounds (intent.prompt);
    seedButton.setBounds (intent.seedButton);
    requestCardArea = intent.requestCard;
}

// Placed whether the page shows or not.
void TavoMelodyAudioProcessorEditor::placeOnboardingComponents()
{
    const auto onboarding = detail::layoutOnboarding (getLocalBounds());
    onboardingBackdrop.setBounds (onboarding.backdrop);
    if (onboardingBrowser != nullptr)
        onboardingBrowser->setBounds (onboarding.browser);
    onboardingTitleLabel.setBounds (onboarding.titleLabel);
    onboardingBodyLabel.setBounds (onboarding.bodyLabel);
    onboardingImportButton.setBounds (onboarding.importButton);
    onboardingSecondaryButton.setBounds (onboarding.secondaryButton);
    onboardingPrimaryButton.setBounds (onboarding.primaryButton);
}
