// The workbench's controls: modes and operations, intent visibility, the
// pitch-class keys, the seed, and the candidate list's presentation.
#include "PluginEditor.h"
#include "CandidateSummaries.h"
#include "DesktopOpener.h"
#include "HostDetection.h"
#include "melody/request/WorkbenchModes.h"
#include "melody/request/WorkbenchPitchKeys.h"
#include "melody/request/WorkbenchRequestInput.h"


#include "melody/common/Utf8.h"
#include "melody/request/PitchClasses.h"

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

//==============================================================================
// Candidate list presentation.

void TavoMelodyAudioProcessorEditor::updateCandidateBrowser()
{
    candidateSelector.clear (juce::dontSendNotification);
    const int n = (int) candidateSession.candidates.size();
    candidateSelector.setVisible (! onboardingVisible && n >= 2);
    if (n == 0)
    {
        candidateSelector.setEnabled (false);
        candidateSelector.setSelectedId (0, juce::dontSendNotification);
        candidateSelector.setTextWhenNothingSelected (utf8 ("暂无候选"));
    }
    else
    {
        for (int i = 0; i < n; ++i)
            candidateSelector.addItem (candidateSession.candidates[(size_t) i].title, i + 1);
        candidateSelector.setEnabled (n >= 2);
        candidateSelector.setSelectedId (candidateSession.selectedIndex + 1, juce::dontSendNotification);
    }
    rebuildMidiPreviewCache();
    refreshUsageDisplay();
    refreshExportButtonState();
    resized();
}

void TavoMelodyAudioProcessorEditor::candidateChosen()
{
    const int v = candidateSelector.getSelectedId();
    if (v <= 0)
        return;
    if (v <= (int) candidateSession.candidates.size())
        candidateSession.selectedIndex = v - 1;
    exportedFilePath.clear();
    exportedCandidateKey.clear();
    rebuildMidiPreviewCache();
    storeCurrentCandidateSessionToProcessor();
    refreshExportButtonState();
    repaint (stageArea);

    const int index = selectedCandidateIndex();
    if (index < 0)
        return;
    const auto& candidate = candidateSession.candidates[(size_t) index];
    auto text = utf8 ("已选择：") + candidate.title + utf8 (" · ")
                + tavo::melody::formatMidiMetricSummary (tavo::melody::analyzeMidiClip (candidate.midi));
    const auto metadata = tavo::melody::formatGenerationMetadataSummary (candidate.generation);
    if (metadata.isNotEmpty())
        text << utf8 (" · ") << metadata;
    setStatus (text);
    // Usage statistics are not part of this build: nothing is sent.
}

void TavoMelodyAudioProcessorEditor::refreshExportButtonState()
{
    const int index = selectedCandidateIndex();
    exportButton.setEnabled (index >= 0 && tavo::melody::analyzeMidiClip (candidateSession.candidates[(size_t) index].midi).noteOns > 0);
    if (getWidth() != 1180 || getHeight() != 672)
    {
        setBounds (getX(), getY(), 1180, 672);
        resized();
        repaint();
    }
}

void TavoMelodyAudioProcessorEditor::refreshUsageDisplay()
{
    juce::String text;
    if (candidateSession.candidates.empty())
    {
        text = utf8 ("本次会话用量：暂无");
    }
    else
    {
        std::set<juce::String> counted;
        juce::int64 tokens = 0, latency = 0;
        bool tokensSeen = false, latencySeen = false;
        for (const auto& candidate : candidateSession.candidates)
        {
            const auto& g = candidate.generation;
            if (g.totalTokens < 0 && g.promptTokens < 0 && g.completionTokens < 0 && g.elapsedMs < 0)
                continue;
            auto key = g.requestId.trim();
            if (key.isEmpty())
                key = g.requestFingerprint.trim();
            if (key.isEmpty())
                key = candidate.id.trim();
            if (key.isEmpty() || ! counted.insert (key).second)
                continue;
            if (g.totalTokens >= 0)
            {
                tokens += g.totalTokens;
                tokensSeen = true;
            }
            else if (g.promptTokens >= 0 || g.completionTokens >= 0)
            {
                tokens += std::max (0, g.promptTokens) + std::max (0, g.completionTokens);
                tokensSeen = true;
            }
            if (g.elapsedMs >= 0)
            {
                latency += g.elapsedMs;
                latencySeen = true;
            }
        }
        text = tokensSeen ? utf8 ("本次会话已用 ") + juce::String (tokens) + " tokens" : utf8 ("本次会话用量：暂无");
        if (latencySeen)
            text << utf8 (" · ") << juce::String (latency) << " ms";
    }
    if (quotaAvailable)
        text << utf8 (" · 账号配额：") << juce::String (quotaRemaining) << "/" << juce::String (quotaTotal);
    else
        text << utf8 (" · 账号配额：不可用");
    usageLabel.setText (text, juce::dontSendNotification);
}

//==============================================================================
// Generation. The request builder and the gateway session are not part of
// this build, so no generation can start; the stop action still works for a
// generation state restored by other code.

tavo::melody::OutputSpec TavoMelodyAudioProcessorEditor::currentOutputSpec() const
{
    return tavo::melody::outputSpecForBarsText (barsSelector.getText());
}

void TavoMelodyAudioProcessorEditor::startAiGeneration()
{
    if (generating)
        return;
    setStatus (utf8 ("云端引擎未配置：请先配置本机 AI 会话或恢复 Tavo 会话。"));
}

void TavoMelodyAudioProcessorEditor::stopGeneration()
{
    if (generationCancelFlag != nullptr)
        generationCancelFlag->store (true);
    ++generationRequestId;
    generationCancelFlag.reset();
    generating = false;
    generateButton.setEnabled (cloudAvailable);
    generateButton.setButtonText (utf8 ("生成 MIDI"));
    setStatus (utf8 ("已停止生成 · 当前请求结果会被忽略"));
}
