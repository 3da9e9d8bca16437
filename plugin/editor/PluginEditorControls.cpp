// The workbench's controls: modes and operations, intent visibility, the
// pitch-class keys, the seed, and request building from the controls.
#include "editor/PluginEditor.h"

#include "melody/common/Utf8.h"
#include "melody/request/PitchClasses.h"
#include "workbench/WorkbenchModes.h"
#include "workbench/WorkbenchPitchKeys.h"
#include "workbench/WorkbenchRequestInput.h"
#include "workbench/WorkbenchSeedLock.h"

using tavo::melody::utf8;

juce::String TavoMelodyAudioProcessorEditor::currentOperationId() const
{
    // The operation id is derived from the selector's displayed text, not from its item id.
    return tavo::melody::operationIdForOperationText (operationSelector.getText());
}

void TavoMelodyAudioProcessorEditor::rebuildOperationChoicesForMode (int mode, bool keepCurrentSelection)
{
    // The chosen text is worked out before clear(), because clear() drops the selector's current
    // text.
    const auto chosen = tavo::melody::operationTextAfterRebuild (mode, operationSelector.getText(), keepCurrentSelection);
    operationSelector.clear (juce::dontSendNotification);
    // Item ids start at 1, because a ComboBox id of 0 means no selection.
    operationSelector.addItemList (tavo::melody::operationsForModeIndex (mode), 1);
    // dontSendNotification keeps this rebuild from re-entering comboBoxChanged.
    operationSelector.setText (chosen, juce::dontSendNotification);
}

void TavoMelodyAudioProcessorEditor::updateModeRailState()
{
    // The mode comes from the operation text. Each rail button is on only when its index equals
    // that mode, so an unmatched mode lights none.
    const int mode = tavo::melody::modeIndexForOperationText (operationSelector.getText());
    for (int i = 0; i < (int) modeButtons.size(); ++i)
        modeButtons[(size_t) i].setToggleState (i == mode, juce::dontSendNotification);
}

void TavoMelodyAudioProcessorEditor::applyModeSelection (int index)
{
    // With keepCurrentSelection false, picking a mode replaces the operation with a choice from
    // that mode's list.
    rebuildOperationChoicesForMode (index, false);
    updateModeRailState();
    updateIntentControlVisibility();
    storeCurrentUiStateToProcessor();
    setStatus (tavo::melody::modeSelectionStatusText (index));
    // resized() follows updateIntentControlVisibility so the layout accounts for the controls just
    // shown or hidden.
    resized();
    repaint();
}

void TavoMelodyAudioProcessorEditor::updateIntentControlVisibility()
{
    // Which intent controls show depends on the operation text, the onboarding state and the
    // candidate count.
    const auto shown = tavo::melody::intentControlVisibility (operationSelector.getText(), onboardingVisible,
                                                              (int) candidateSession.candidates.size());
    operationSelector.setVisible (shown.operation);
    promptEditor.setVisible (shown.prompt);
    styleSelector.setVisible (shown.style);
    emotionSelector.setVisible (shown.emotion);
    barsSelector.setVisible (shown.bars);
    roleSelector.setVisible (shown.role);
    instrumentSelector.setVisible (shown.instrument);
    densitySelector.setVisible (shown.density);
    grooveSelector.setVisible (shown.groove);
    complexitySelector.setVisible (shown.complexity);
    variationSelector.setVisible (shown.variationAmount);
    candidateSelector.setVisible (shown.candidateSelector);
}

void TavoMelodyAudioProcessorEditor::comboBoxChanged (juce::ComboBox* box)
{
    if (box == &keySelector || box == &scaleSelector)
    {
        // The key and scale also show on the source card, not only beside the keys.
        updatePianoFromKeyScale();
        storeCurrentUiStateToProcessor();
        repaint();
        return;
    }
    if (box == &candidateSelector)
    {
        // The selected clip shows on the source card and the request card as
        // well as on the stage.
        candidateChosen();
        repaint();
        return;
    }
    if (box == &operationSelector)
    {
        // The list is rebuilt for the picked operation's mode while keeping that operation, then
        // the rail, the visibility and the layout follow it.
        rebuildOperationChoicesForMode (tavo::melody::modeIndexForOperationText (operationSelector.getText()), true);
        updateModeRailState();
        updateIntentControlVisibility();
        resized();
    }
    // Every other selector only stores the UI state and repaints.
    storeCurrentUiStateToProcessor();
    repaint();
}

tavo::melody::PitchKeyStates TavoMelodyAudioProcessorEditor::currentPitchKeyStates() const
{
    // Every flag starts false and is then read from the key button with the same index.
    tavo::melody::PitchKeyStates keys {};
    for (size_t k = 0; k < keys.size(); ++k)
        keys[k] = pianoKeys[k].getToggleState();
    return keys;
}

void TavoMelodyAudioProcessorEditor::applyPitchKeyUpdate (const tavo::melody::PitchKeyUpdate& update)
{
    // Keys are set silently, so no click handler runs for them.
    for (size_t k = 0; k < pianoKeys.size(); ++k)
        pianoKeys[k].setToggleState (update.keys[k], juce::dontSendNotification);
    if (update.scaleBecomesCustom)
        scaleSelector.setText (utf8 ("自定义"), juce::dontSendNotification);
}

void TavoMelodyAudioProcessorEditor::updatePianoFromKeyScale()
{
    // A key or scale change lights the keys for that scale via pitchKeysForKeyScale, while a key
    // click runs settlePitchKeys in updatePianoButtonState.
    applyPitchKeyUpdate (tavo::melody::pitchKeysForKeyScale (currentPitchKeyStates(), keySelector.getText(),
                                                             scaleSelector.getText()));
}

void TavoMelodyAudioProcessorEditor::updatePianoButtonState()
{
    applyPitchKeyUpdate (tavo::melody::settlePitchKeys (currentPitchKeyStates(), keySelector.getText(),
                                                        scaleSelector.getText()));
}

void TavoMelodyAudioProcessorEditor::showPitchKeysFromSettings (const std::vector<int>& allowedPitchClasses)
{
    const tavo::melody::PitchKeyStates none {};
    const auto keyText = keySelector.getText();
    const auto scaleText = scaleSelector.getText();
    // A stored pitch-class set takes priority and is settled against the current key and scale.
    if (! allowedPitchClasses.empty())
    {
        applyPitchKeyUpdate (tavo::melody::settlePitchKeys (tavo::melody::pitchKeysForAllowedPitchClasses (allowedPitchClasses),
                                                            keyText, scaleText));
        return;
    }
    // Without a stored set a named scale lights its own keys; a custom or
    // unknown scale starts from the key root alone.
    const bool namedScale = ! tavo::melody::isCustomScaleText (scaleText)
                            && ! tavo::melody::pitchClassesForScale (keyText, scaleText).empty();
    applyPitchKeyUpdate (namedScale ? tavo::melody::pitchKeysForKeyScale (none, keyText, scaleText)
                                    : tavo::melody::settlePitchKeys (none, keyText, scaleText));
}

void TavoMelodyAudioProcessorEditor::handleKeyClicked()
{
    updatePianoButtonState();
    storeCurrentUiStateToProcessor();
    // The lit keys also show on the request card and may have renamed the scale.
    repaint();
}

void TavoMelodyAudioProcessorEditor::toggleSeedLock()
{
    // A lockedSeed above 0 means the seed is locked, and 0 means unlocked; each call flips between
    // the two.
    if (lockedSeed > 0)
    {
        lockedSeed = 0;
        setStatus (tavo::melody::seedUnlockedStatusText());
    }
    else
    {
        lockedSeed = tavo::melody::drawLockedGenerationSeed();
        setStatus (tavo::melody::seedLockedStatusText (lockedSeed));
    }
    refreshSeedButtonState();
    storeCurrentUiStateToProcessor();
}

void TavoMelodyAudioProcessorEditor::refreshSeedButtonState()
{
    const auto text = tavo::melody::seedButtonText (lockedSeed);
    // The text is compared first so an unchanged label is not set again.
    if (seedButton.getButtonText() != text)
        seedButton.setButtonText (text);
    seedButton.setTooltip (tavo::melody::seedButtonTooltip (lockedSeed));
}

tavo::melody::OutputSpec TavoMelodyAudioProcessorEditor::currentOutputSpec() const
{
    return tavo::melody::outputSpecForBarsText (barsSelector.getText());
}

const TavoMelodyAudioProcessorEditor::SelectorSettings& TavoMelodyAudioProcessorEditor::selectorSettings()
{
    using E = TavoMelodyAudioProcessorEditor;
    using S = TavoMelodyUiState;
    // Each entry pairs a selector member with the TavoMelodyUiState text field it fills. The
    // static table is built once on first call.
    static const SelectorSettings table { {
        { &E::modelTierSelector, &S::modelTier }, { &E::keySelector, &S::keyRoot }, { &E::scaleSelector, &S::scale },
        { &E::styleSelector, &S::style }, { &E::emotionSelector, &S::emotion }, { &E::roleSelector, &S::role },
        { &E::instrumentSelector, &S::instrument }, { &E::barsSelector, &S::bars }, { &E::densitySelector, &S::density },
        { &E::grooveSelector, &S::groove }, { &E::complexitySelector, &S::complexity },
        { &E::variationSelector, &S::variationAmount }, { &E::operationSelector, &S::operation },
    } };
    return table;
}

TavoMelodyUiState TavoMelodyAudioProcessorEditor::uiStateFromControls() const
{
    TavoMelodyUiState state;
    for (const auto& [box, text] : selectorSettings())
        state.*text = (this->*box).getText();
    state.prompt = promptEditor.getText();
    // The seed is 0 when unlocked.
    state.generationSeed = lockedSeed;
    // The lit keys become the allowed pitch-class list.
    state.allowedPitchClasses = tavo::melody::allowedPitchClassesForKeys (currentPitchKeyStates());
    return state;
}

tavo::melody::GenerationRequest TavoMelodyAudioProcessorEditor::buildCurrentGenerationRequest() const
{
    // BPM and time signature come from the processor's host readings.
    const tavo::melody::HostTiming timing { audioProcessor.getHostBpm(),
                                            audioProcessor.getHostTimeSigNumerator(),
                                            audioProcessor.getHostTimeSigDenominator() };

    // The build input combines the control state, the host timing, the current candidates, the
    // seed and the current wall-clock time.
    return tavo::melody::buildGenerationRequest (tavo::melody::makeGenerationRequestBuildInput (
        uiStateFromControls(), timing, candidateSession, lockedSeed, tavo::melody::currentWallClockMilliseconds()));
}
