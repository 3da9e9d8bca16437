// The workbench's controls: modes and operations, intent visibility, the
// pitch-class keys, the seed, and the candidate list's presentation.
#include "PluginEditor.h"

#include "melody/common/Utf8.h"
#include "melody/request/PitchClasses.h"
#include "melody/request/WorkbenchModes.h"
#include "melody/request/WorkbenchPitchKeys.h"
#include "melody/request/WorkbenchRequestInput.h"

#include <algorithm>
#include <set>

using tavo::melody::utf8;

juce::String TavoMelodyAudioProcessorEditor::currentOperationId() const
{
    return tavo::melody::operationIdForOperationText (operationSelector.getText());
}

void TavoMelodyAudioProcessorEditor::rebuildOperationChoicesForMode (int mode, bool keepCurrentSelection)
{
    const auto current = operationSelector.getText();
    const auto texts = tavo::melody::operationsForModeIndex (mode);
    juce::String chosen;
    if (keepCurrentSelection && texts.contains (current))
        chosen = current;
    else
        chosen = texts.isEmpty() ? utf8 ("从零生成") : texts[0];

    operationSelector.clear (juce::dontSendNotification);
    operationSelector.addItemList (texts, 1);
    operationSelector.setText (chosen, juce::dontSendNotification);
}

void TavoMelodyAudioProcessorEditor::updateModeRailState()
{
    const int mode = tavo::melody::modeIndexForOperationText (operationSelector.getText());
    for (int i = 0; i < 5; ++i)
        modeButtons[(size_t) i].setToggleState (i == mode, juce::dontSendNotification);
}

void TavoMelodyAudioProcessorEditor::applyModeSelection (int index)
{
    rebuildOperationChoicesForMode (index, false);
    updateModeRailState();
    updateIntentControlVisibility();
    storeCurrentUiStateToProcessor();
    setStatus (utf8 ("模式：") + tavo::melody::modeRailText (index) + utf8 (" · 准备就绪"));
    resized();
    repaint();
}

void TavoMelodyAudioProcessorEditor::updateIntentControlVisibility()
{
    juce::Component* const intentControls[] = { &operationSelector, &promptEditor, &styleSelector, &emotionSelector,
                                                &barsSelector, &roleSelector, &instrumentSelector, &densitySelector,
                                                &grooveSelector, &complexitySelector, &variationSelector, &candidateSelector };
    if (onboardingVisible)
    {
        for (auto* control : intentControls)
            control->setVisible (false);
        return;
    }

    const auto text = operationSelector.getText();
    const int mode = tavo::melody::modeIndexForOperationText (text);
    const auto has = [&text] (const char* phrase) { return text.contains (utf8 (phrase)); };

    operationSelector.setVisible (true);
    promptEditor.setVisible (true);
    styleSelector.setVisible (mode <= 2);
    emotionSelector.setVisible (mode <= 2);
    barsSelector.setVisible (mode <= 2);
    roleSelector.setVisible (mode == 0 || (mode == 1 && has ("重配")));
    instrumentSelector.setVisible (mode == 0 || mode == 2 || mode == 4 || (mode == 1 && has ("重配"))
                                   || (mode == 3 && (has ("声部") || has ("音域"))));
    densitySelector.setVisible (mode == 0 || mode == 2 || (mode == 3 && has ("密度")));
    grooveSelector.setVisible (mode <= 2 || (mode == 3 && (has ("律动") || has ("时值"))));
    complexitySelector.setVisible (mode == 0 || mode == 2);
    variationSelector.setVisible (mode == 1 || mode == 3 || mode == 4);
    candidateSelector.setVisible (candidateSession.candidates.size() >= 2);
}

void TavoMelodyAudioProcessorEditor::comboBoxChanged (juce::ComboBox* box)
{
    if (box == &keySelector || box == &scaleSelector)
    {
        updatePianoFromKeyScale();
        storeCurrentUiStateToProcessor();
        repaint (pitchKeysArea.expanded (6));
        return;
    }
    if (box == &candidateSelector)
    {
        candidateChosen();
        return;
    }
    if (box == &operationSelector)
    {
        rebuildOperationChoicesForMode (tavo::melody::modeIndexForOperationText (operationSelector.getText()), true);
        updateModeRailState();
        updateIntentControlVisibility();
        resized();
    }
    storeCurrentUiStateToProcessor();
    repaint();
}

void TavoMelodyAudioProcessorEditor::updatePianoFromKeyScale()
{
    if (tavo::melody::isCustomScaleText (scaleSelector.getText()))
    {
        updatePianoButtonState();
        return;
    }
    for (auto& key : pianoKeys)
        key.setToggleState (false, juce::dontSendNotification);
    const auto pcs = tavo::melody::pitchClassesForScale (keySelector.getText(), scaleSelector.getText());
    if (pcs.empty())
        for (auto& key : pianoKeys)
            key.setToggleState (true, juce::dontSendNotification);
    for (const int pc : pcs)
        pianoKeys[(size_t) std::clamp (pc, 0, 11)].setToggleState (true, juce::dontSendNotification);
    updatePianoButtonState();
}

void TavoMelodyAudioProcessorEditor::updatePianoButtonState()
{
    std::set<int> lit;
    for (int k = 0; k < 12; ++k)
        if (pianoKeys[(size_t) k].getToggleState())
            lit.insert (k);

    if (lit.empty())
    {
        const int root = std::clamp (tavo::melody::pitchClassForRoot (keySelector.getText()), 0, 11);
        pianoKeys[(size_t) root].setToggleState (true, juce::dontSendNotification);
        lit.insert (root);
    }

    if (tavo::melody::isCustomScaleText (scaleSelector.getText()))
        return;
    const auto pcs = tavo::melody::pitchClassesForScale (keySelector.getText(), scaleSelector.getText());
    if (pcs.empty())
        return;
    std::set<int> named;
    for (const int pc : pcs)
        named.insert (pc);
    if (named != lit)
        scaleSelector.setText (utf8 ("自定义"), juce::dontSendNotification);
}

void TavoMelodyAudioProcessorEditor::handleKeyClicked()
{
    updatePianoButtonState();
    storeCurrentUiStateToProcessor();
    repaint (pitchKeysArea.expanded (6));
}

void TavoMelodyAudioProcessorEditor::refreshSeedButtonState()
{
    juce::String text, tooltip;
    if (lockedSeed <= 0)
    {
        text = utf8 ("种子 自动");
        tooltip = utf8 ("自动种子：由当前设置与素材推导。点击锁定一个新种子以复现结果。");
    }
    else
    {
        text = utf8 ("种子 ") + juce::String (lockedSeed);
        tooltip = utf8 ("已锁定生成种子：相同设置与素材将请求可复现的结果。点击恢复自动种子。");
    }
    if (seedButton.getButtonText() != text)
        seedButton.setButtonText (text);
    seedButton.setTooltip (tooltip);
}

tavo::melody::OutputSpec TavoMelodyAudioProcessorEditor::currentOutputSpec() const
{
    return tavo::melody::outputSpecForBarsText (barsSelector.getText());
}

tavo::melody::GenerationRequest TavoMelodyAudioProcessorEditor::buildCurrentGenerationRequest() const
{
    tavo::melody::WorkbenchRequestControls controls;
    controls.operationText = operationSelector.getText();
    controls.keyRoot = keySelector.getText();
    controls.scale = scaleSelector.getText();
    controls.style = styleSelector.getText();
    controls.emotion = emotionSelector.getText();
    controls.role = roleSelector.getText();
    controls.instrument = instrumentSelector.getText();
    controls.density = densitySelector.getText();
    controls.groove = grooveSelector.getText();
    controls.complexity = complexitySelector.getText();
    controls.variationAmount = variationSelector.getText();
    controls.bars = barsSelector.getText();
    controls.prompt = promptEditor.getText();
    for (size_t k = 0; k < pianoKeys.size(); ++k)
        controls.pitchKeys[k] = pianoKeys[k].getToggleState();

    const tavo::melody::HostTiming timing { audioProcessor.getHostBpm(),
                                            audioProcessor.getHostTimeSigNumerator(),
                                            audioProcessor.getHostTimeSigDenominator() };

    return tavo::melody::buildGenerationRequest (tavo::melody::makeGenerationRequestBuildInput (
        controls, timing, candidateSession, lockedSeed, tavo::melody::currentWallClockMilliseconds()));
}
