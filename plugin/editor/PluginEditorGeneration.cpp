// Generation: start, stop and retry, the candidate list, the usage line.
#include "editor/PluginEditor.h"
#include "workbench/CandidateMerge.h"
#include "workbench/CandidateSummaries.h"
#include "workbench/GenerationSteps.h"
#include "workbench/WorkbenchRequestInput.h"

#include "melody/common/Utf8.h"
#include "melody/gateway/GatewayConfigLoading.h"
#include "melody/gateway/GenerationCall.h"
#include "melody/request/RequestIdentity.h"
#include "melody/telemetry/TavoStructuredLog.h"
#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/TelemetryDelivery.h"
#include "melody/telemetry/TelemetryEventData.h"

#include <algorithm>
#include <utility>

using tavo::melody::utf8;
namespace tml = tavo::melody;

namespace
{
using Editor = TavoMelodyAudioProcessorEditor;

// One generation on the gateway worker. It reaches the editor only through
// completions posted to the message thread; everything else it uses is its
// own copy, the shared cancel flag and the usage-statistics session record.
struct GenerationTask
{
    // The SafePointer turns null when the editor is deleted, and every posted completion checks it
    // before calling in.
    juce::Component::SafePointer<Editor> editor;
    tml::GenerationRequest request;
    tml::AiModelTier tier = tml::AiModelTier::Lumo;
    std::uint64_t requestId = 0;
    // The flag is shared with the editor's generationCancelFlag. leaveGeneratingState sets it, and
    // the gateway call receives it.
    std::shared_ptr<std::atomic<bool>> cancelFlag;
    juce::String telemetrySessionId;
    // The lifecycle is shared across generations. It holds the telemetry switch, the usage-session
    // start mark and the session start time.
    std::shared_ptr<Editor::TelemetryLifecycle> lifecycle;
    std::int64_t startMs = 0;
    // When this is empty, run loads the config with a default juce::File.
    std::function<tml::AiGatewayConfig (std::stop_token)> configLoader;

    void operator() (std::stop_token stop) const
    {
        // Any way out other than a stop or a posted completion would leave
        // the editor in its generating state: an escaping exception ends in a
        // failed result instead.
        try
        {
            run (stop);
        }
        catch (...)
        {
            // A stopped task posts nothing, even after a throw.
            if (stop.stop_requested())
                return;
            tml::AiGatewayGenerateResult failed;
            failed.message = utf8 ("生成任务意外中止");
            // The failure is logged with the code classified from the failed result, and 0 in the
            // slot the normal path fills from the result.
            structuredLog().recordGenerationFailed (request, tier, tml::structuredGenerationErrorCode (failed), 0, duration());
            postResult (std::move (failed));
        }
    }

private:
    static tml::TavoStructuredLog& structuredLog() { return tml::defaultTavoStructuredLog(); }

    // Clamping at 0 keeps a clock step backwards from giving a negative duration: a start of 5,000
    // and a now of 4,990 give 0.
    std::int64_t duration() const { return std::max<std::int64_t> (0, tml::currentWallClockMilliseconds() - startMs); }

    bool stopped (const std::stop_token& stop) const
    {
        // A task counts as stopped by the worker's stop request or by the editor's cancel flag.
        return stop.stop_requested() || (cancelFlag != nullptr && cancelFlag->load());
    }

    void postResult (tml::AiGatewayGenerateResult result) const
    {
        // Staleness is judged in applyGenerationResult, which compares this requestId with the
        // editor's current one.
        juce::MessageManager::callAsync ([editor = editor, result = std::move (result), id = requestId]() mutable
        {
            if (editor != nullptr)
                editor->applyGenerationResult (std::move (result), id);
        });
    }

    bool telemetryAllowed (const tml::TavoTelemetryConfig& telemetry) const
    {
        // Telemetry needs the config switch, a lifecycle that is present and enabled, and the
        // user's consent, all at send time.
        return telemetry.enabled && lifecycle != nullptr && lifecycle->enabled.load() && tml::isTavoTelemetryConsentEnabled();
    }

    void sendRequestedEvents (const tml::TavoTelemetryConfig& telemetry) const
    {
        if (! telemetryAllowed (telemetry) || ! tml::hasTavoTelemetryCredential (telemetry))
            return;
        // claimed tells generationRequestedEvents whether this task opens the usage session.
        // settleUsageSessionStart then records whether the events were accepted, and when.
        const bool claimed = tml::claimUsageSessionStart (lifecycle->sessionStarted);
        const bool accepted = tml::postTavoTelemetryEventsAsync (telemetry, tml::generationRequestedEvents (request, tier, claimed));
        tml::settleUsageSessionStart (lifecycle->sessionStarted, lifecycle->startMs, claimed, accepted,
                                      tml::currentWallClockMilliseconds());
    }

    void sendOutcomeEvent (const tml::TavoTelemetryConfig& telemetry, const tml::AiGatewayGenerateResult& result) const
    {
        // No outcome event is sent unless a usage session start has been marked.
        if (! telemetryAllowed (telemetry) || ! lifecycle->sessionStarted.load())
            return;
        // generationOutcomeEvent may yield nothing, and the cancel state is passed into it.
        if (auto event = tml::generationOutcomeEvent (request, tier, result, cancelFlag->load()))
            tml::postTavoTelemetryEventsAsync (telemetry, { std::move (*event) });
    }

    void run (const std::stop_token& stop) const
    {
        // The stop check runs both before and after config loading, because loading may take a
        // while.
        if (stopped (stop))
            return structuredLog().recordGenerationCancelled (request, tier, duration());

        const auto config = configLoader ? configLoader (stop) : tml::loadAiGatewayConfig (juce::File(), stop);
        if (stopped (stop))
            return structuredLog().recordGenerationCancelled (request, tier, duration());

        // The account token, once trimmed, takes precedence. If it is blank, for example only
        // spaces, the trimmed API key is used instead.
        const auto credential = config.accountToken.trim().isNotEmpty() ? config.accountToken.trim() : config.apiKey.trim();
        if (credential.isEmpty())
        {
            structuredLog().recordGenerationFailed (request, tier, "missing_credential", 0, duration());
            tml::AiGatewaySessionStatus status;
            status.baseUrl = config.baseUrl;
            // A missing credential is reported through applyMissingCredential rather than as a
            // failed result, so the editor can show the configured base URL.
            juce::MessageManager::callAsync ([editor = editor, status, id = requestId]
            {
                if (editor != nullptr)
                    editor->applyMissingCredential (status, id);
            });
            return;
        }

        const auto telemetry = tml::telemetryConfigForGatewayConfig (config, telemetrySessionId, tml::isTavoTelemetryConsentEnabled());
        sendRequestedEvents (telemetry);

        auto result = tml::generateCandidatesViaGateway (config, tier, request, {}, cancelFlag);

        // A stopped outcome is still logged but posts nothing, because the editor left the
        // generating state when it stopped the task.
        const auto outcome = tml::classifyGenerationResult (stop.stop_requested(), cancelFlag->load(), result);
        tml::recordGenerationOutcome (structuredLog(), outcome, request, tier, result, duration());
        if (outcome == tml::GenerationOutcome::stopped)
            return;

        sendOutcomeEvent (telemetry, result);
        postResult (std::move (result));
    }
};
} // namespace

//==============================================================================
// Candidate list presentation.

void TavoMelodyAudioProcessorEditor::updateCandidateBrowser()
{
    candidateSelector.clear (juce::dontSendNotification);
    const int n = (int) candidateSession.candidates.size();
    // The selector shows only outside onboarding and with at least two candidates.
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
            candidateSelector.addItem (tml::candidateDisplayTitle (candidateSession.candidates[(size_t) i], i), i + 1);
        candidateSelector.setEnabled (n >= 2);
        // A selectedIndex of -1 gives id 0, which shows no selection.
        candidateSelector.setSelectedId (candidateSession.selectedIndex + 1, juce::dontSendNotification);
    }
    // The preview is rebuilt before refreshExportButtonState, which reads stagePreview.
    rebuildMidiPreviewCache();
    refreshUsageDisplay();
    refreshExportButtonState();
    resized();
    showSelectionChange();
}

void TavoMelodyAudioProcessorEditor::candidateChosen()
{
    const int v = candidateSelector.getSelectedId();
    // Id 0 means nothing is selected. An id above the candidate count leaves selectedIndex
    // unchanged, but the rest still runs.
    if (v <= 0)
        return;
    if (v <= (int) candidateSession.candidates.size())
        candidateSession.selectedIndex = v - 1;
    // Any earlier export belonged to the previous selection, so it is forgotten.
    exportedFilePath.clear();
    exportedCandidateKey.clear();
    rebuildMidiPreviewCache();
    storeCurrentCandidateSessionToProcessor();
    refreshExportButtonState();
    showSelectionChange();

    const int index = selectedCandidateIndex();
    // selectedCandidateIndex may report -1 when no candidate is selected.
    if (index < 0)
        return;
    const auto& candidate = candidateSession.candidates[(size_t) index];
    setStatus (utf8 ("已选择：") + candidate.title + utf8 (" · ") + tml::formatCandidateStatusSummary (candidate));
    if (tml::isTavoTelemetryConsentEnabled())
        postTelemetryEventsWithSession ({ { "melody_candidate_selected",
                                            tml::buildTavoMelodyCandidateSelectedTelemetryData (v - 1, candidate) } });
}

// The stage, the request card and the host line's key source all show the
// selected candidate.
void TavoMelodyAudioProcessorEditor::showSelectionChange()
{
    updateHostContextLabel();
    repaint();
}

// The preview holds the selected clip's analysis: every caller has just
// rebuilt it for the current selection.
void TavoMelodyAudioProcessorEditor::refreshExportButtonState()
{
    // Export is possible only when the preview is valid and holds at least one note-on.
    exportButton.setEnabled (stagePreview.valid && stagePreview.metrics.noteOns > 0);
    restoreFixedSize();
}

void TavoMelodyAudioProcessorEditor::refreshUsageDisplay()
{
    usageLabel.setText (tml::formatSessionUsageLine (candidateSession.candidates, accountQuota), juce::dontSendNotification);
}

//==============================================================================
// Generation.

void TavoMelodyAudioProcessorEditor::startAiGeneration()
{
    // A second start while generating does nothing, because the button is then a stop button.
    if (generating)
        return;

    auto request = buildCurrentGenerationRequest();
    if (const auto problem = tml::generationStartProblem (request); problem.isNotEmpty())
    {
        setStatus (problem);
        return;
    }

    const auto tier = tml::modelTierForSelectorText (modelTierSelector.getText());
    const auto tierName = tml::getAiModelTierSpec (tier).name;
    // The fingerprint covers the request and the tier name. Equal fingerprints let an earlier
    // candidate be reselected instead of sending a new request.
    const auto fingerprint = tml::deterministicGenerationFingerprint (request, tierName);

    // An identical earlier result in the list is reused without a request.
    if (const int reused = tml::reusableCandidateIndex (candidateSession, fingerprint); reused >= 0)
    {
        candidateSession.selectedIndex = reused;
        storeCurrentCandidateSessionToProcessor();
        updateCandidateBrowser();
        setStatus (utf8 ("已复用工程中完全一致的 MIDI 候选 · 未重新请求 K905"));
        return;
    }

    // The new id makes any earlier result stale. Each generation also gets its own cancel flag,
    // which the editor keeps so it can stop the task.
    const auto requestId = ++generationRequestId;
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    generationCancelFlag = cancelFlag;

    GenerationTask task;
    task.editor = this;
    task.request = request;
    task.tier = tier;
    task.requestId = requestId;
    task.cancelFlag = cancelFlag;
    task.telemetrySessionId = telemetrySessionId;
    task.lifecycle = telemetryLifecycle;
    task.startMs = tml::currentWallClockMilliseconds();
    task.configLoader = gatewayConfigLoaderHook;

    auto& log = tml::defaultTavoStructuredLog();
    log.record ("generation_started", tml::TavoStructuredLog::generationData (request, tier));

    generating = true;
    // The button stays enabled so it can act as the stop button.
    generateButton.setEnabled (true);
    generateButton.setButtonText (utf8 ("停止生成"));
    retryButton.setVisible (false);
    setStatus (utf8 ("正在请求云端引擎 · ") + tierName);

    // post takes the task. A false return means the worker did not accept it, so no result will
    // come.
    if (gatewayWorker.post (std::move (task)))
        return;

    leaveGeneratingState (true);
    log.recordGenerationFailed (request, tier, "worker_busy", 0, 0);
    setStatus (utf8 ("后台任务繁忙，请稍后再试。"));
}

void TavoMelodyAudioProcessorEditor::leaveGeneratingState (bool cancelRunningRequest)
{
    // The flag is set only when asked, so a task that has already finished is not marked
    // cancelled. The editor's handle is dropped either way.
    if (cancelRunningRequest && generationCancelFlag != nullptr)
        generationCancelFlag->store (true);
    generationCancelFlag.reset();
    generating = false;
    // After generation, the generate button is enabled only when cloudAvailable is set.
    generateButton.setEnabled (cloudAvailable);
    generateButton.setButtonText (utf8 ("生成 MIDI"));
}

void TavoMelodyAudioProcessorEditor::stopGeneration()
{
    // The id is bumped first, so a result already posted by the task is dropped in
    // applyGenerationResult.
    ++generationRequestId;
    leaveGeneratingState (true);
    setStatus (utf8 ("已停止生成 · 当前请求结果会被忽略"));
}

void TavoMelodyAudioProcessorEditor::applyMissingCredential (const tml::AiGatewaySessionStatus& status, std::uint64_t requestId)
{
    // A completion from a stopped or superseded request is ignored.
    if (generationRequestId.load() != requestId)
        return;
    leaveGeneratingState (false);
    applyAiSessionStatusForDisplay (status);
    setStatus (utf8 ("云端引擎未配置：请先配置本机 AI 会话或恢复 Tavo 会话。"));
}

void TavoMelodyAudioProcessorEditor::applyGenerationResult (tml::AiGatewayGenerateResult result, std::uint64_t requestId)
{
    if (generationRequestId.load() != requestId)
        return;
    leaveGeneratingState (false);

    if (! result.ok)
    {
        if (result.authenticationFailed)
        {
            // The gateway refused the credential: the session is shown as
            // configured but unconfirmed until the next check. The credential
            // source stays the last known one, so the account button keeps
            // acting on the session it actually has.
            tml::AiGatewaySessionStatus status;
            status.credentialConfigured = true;
            status.credentialSource = sessionSource;
            status.httpStatus = result.httpStatus;
            status.message = result.message;
            applyAiSessionStatusForDisplay (status);
            refreshAiSessionStatusAsync();
        }
        setStatus (utf8 ("生成失败：") + result.message);
        retryButton.setVisible (! onboardingVisible);
        return;
    }

    // Success marks the cloud and the session as reachable and restarts the session refresh count.
    cloudAvailable = true;
    sessionReachable = true;
    sessionRefreshTicks = 0;
    // The success proves a working credential, not where it comes from: the
    // account button follows at once, and when no check has named the
    // source since a sign-out, a new check does (the timer would not, the
    // session now counting as reachable).
    refreshAccountButtonState();
    if (accountButtonAction() == tml::AccountAction::connect)
        refreshAiSessionStatusAsync();
    const auto count = result.candidates.candidates.size();
    // An empty result keeps the current list; otherwise the new candidates are merged into the
    // existing session.
    if (count > 0)
        candidateSession = tml::mergeGeneratedCandidates (std::move (candidateSession), std::move (result.candidates.candidates));
    storeCurrentCandidateSessionToProcessor();
    updateCandidateBrowser();
    exportedFilePath.clear();
    exportedCandidateKey.clear();

    // The count is that of this response, not the merged list's size.
    auto text = utf8 ("已生成 ") + juce::String ((juce::int64) count) + utf8 (" 个 AI MIDI 候选");
    if (const int index = selectedCandidateIndex(); index >= 0)
        text << utf8 (" · ") << tml::formatCandidateStatusSummary (candidateSession.candidates[(size_t) index]);
    setStatus (text);
}
