// The usage-statistics session of one editor window: editor-side events and
// the end of the session.
#include "editor/PluginEditor.h"
#include "workbench/GenerationSteps.h"
#include "workbench/UsageSessionEvents.h"

#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/TelemetryDelivery.h"

#include <utility>

void TavoMelodyAudioProcessorEditor::postTelemetryEventsWithSession (std::vector<tavo::melody::TavoTelemetryEvent> events)
{
    if (events.empty() || ! accountSession)
        return;
    if (! tavo::melody::isTavoTelemetryConsentEnabled() || ! telemetryLifecycle->enabled.load())
        return;

    const bool claimed = tavo::melody::claimUsageSessionStart (telemetryLifecycle->sessionStarted);
    if (claimed)
        events.insert (events.begin(), tavo::melody::editorSessionStartEvent());

    const bool queued = tavo::melody::postTavoTelemetryEventsWithCurrentTavoAccountAsync (telemetrySessionId, std::move (events));
    tavo::melody::settleUsageSessionStart (telemetryLifecycle->sessionStarted, telemetryLifecycle->startMs, claimed, queued,
                                           juce::Time::currentTimeMillis());
}

// The session ends with the window: a started session that is still the
// current one reports how long it ran.
void TavoMelodyAudioProcessorEditor::endTelemetrySession()
{
    if (! telemetryLifecycle->sessionStarted.load())
        return;
    if (! telemetryLifecycle->enabled.exchange (false) || ! accountSession || ! tavo::melody::isTavoTelemetryConsentEnabled())
        return;

    tavo::melody::postTavoTelemetryEventsWithCurrentTavoAccountAsync (
        telemetrySessionId, { tavo::melody::sessionEndEvent (telemetryLifecycle->startMs.load(), juce::Time::currentTimeMillis()) });
}
