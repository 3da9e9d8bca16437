// The usage-statistics session of one editor window: editor-side events and
// the end of the session.
#include "PluginEditor.h"
#include "detail/TelemetrySessionTiming.h"

#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/TelemetryDelivery.h"

#include <utility>

void TavoMelodyAudioProcessorEditor::postTelemetryEventsWithSession (std::vector<tavo::melody::TavoTelemetryEvent> events)
{
    if (events.empty() || ! accountSession)
        return;
    if (! tavo::melody::isTavoTelemetryConsentEnabled() || ! telemetryLifecycle->enabled.load())
        return;

    bool expected = false;
    const bool claimed = telemetryLifecycle->sessionStarted.compare_exchange_strong (expected, true);
    if (claimed)
    {
        auto* data = new juce::DynamicObject();
        data->setProperty ("product", "tavo_melody");
        data->setProperty ("eventPhase", "session_start");
        events.insert (events.begin(), { "session_start", juce::var (data) });
    }

    const bool queued = tavo::melody::postTavoTelemetryEventsWithCurrentTavoAccountAsync (telemetrySessionId, std::move (events));
    if (! claimed)
        return;
    if (queued)
        telemetryLifecycle->startMs.store (juce::Time::currentTimeMillis());
    else
        telemetryLifecycle->sessionStarted.store (false);
}

// The session ends with the window: a started session that is still the
// current one reports how long it ran.
void TavoMelodyAudioProcessorEditor::endTelemetrySession()
{
    if (! telemetryLifecycle->sessionStarted.load())
        return;
    if (! telemetryLifecycle->enabled.exchange (false) || ! accountSession || ! tavo::melody::isTavoTelemetryConsentEnabled())
        return;

    const double seconds = tavo::melody::detail::telemetrySessionDurationSeconds (telemetryLifecycle->startMs.load(),
                                                                                  juce::Time::currentTimeMillis());

    auto* data = new juce::DynamicObject();
    data->setProperty ("eventPhase", "session_end");
    data->setProperty ("duration_seconds", seconds);
    tavo::melody::postTavoTelemetryEventsWithCurrentTavoAccountAsync (telemetrySessionId, { { "session_end", juce::var (data) } });
}
