// Generation: start, stop and retry, the candidate list, the usage line.
#include "PluginEditor.h"
#include "CandidateSummaries.h"

#include "melody/common/Utf8.h"
#include "melody/midi/MidiClipMetrics.h"

using tavo::melody::utf8;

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
