/*
 * Builds the editor's usage telemetry events, each an event name paired with an object of
 * properties; sessionEndEvent gets its duration from usageSessionDurationSeconds.
 */
#include "workbench/UsageSessionEvents.h"

#include "melody/telemetry/TelemetryEventData.h"

namespace tavo::melody
{
TavoTelemetryEvent editorSessionStartEvent()
{
    auto* data = new juce::DynamicObject();
    data->setProperty ("product", "tavo_melody");
    data->setProperty ("eventPhase", "session_start");
    return { "session_start", juce::var (data) };
}

TavoTelemetryEvent midiExportedEvent (const MidiCandidate& exported)
{
    auto data = buildTavoMelodyCandidateSelectedTelemetryData (0, exported);
    // The phase is added only when the candidate data is an object; otherwise the data goes out
    // unchanged.
    if (auto* object = data.getDynamicObject())
        object->setProperty ("eventPhase", "midi_exported");
    return { "melody_midi_exported", std::move (data) };
}

double usageSessionDurationSeconds (std::int64_t startMs, std::int64_t nowMs)
{
    // Example: a start of 1000 and a now of 4500 give 3.5 seconds, and a now equal to the start
    // gives 0.
    if (startMs <= 0 || nowMs <= startMs)
        return 0.0;
    return (double) (nowMs - startMs) / 1000.0;
}

TavoTelemetryEvent sessionEndEvent (std::int64_t startMs, std::int64_t nowMs)
{
    auto* data = new juce::DynamicObject();
    data->setProperty ("eventPhase", "session_end");
    data->setProperty ("duration_seconds", usageSessionDurationSeconds (startMs, nowMs));
    return { "session_end", juce::var (data) };
}
} // namespace tavo::melody
