#pragma once

#include "melody/midi/MidiCandidate.h"
#include "melody/telemetry/TelemetryDelivery.h"

#include <cstdint>

// The editor's own usage events: the announcement of a session that an
// editor action starts, the export event and the end of the session. (The
// session's start claim and a generation's events are in GenerationSteps.)
// Pure; any thread.
namespace tavo::melody
{
// "session_start" with "product" "tavo_melody" and "eventPhase" "session_start".
TavoTelemetryEvent editorSessionStartEvent();

// "melody_midi_exported": the candidate-selected data with index 0 and the
// exported candidate, then "eventPhase" "midi_exported".
TavoTelemetryEvent midiExportedEvent (const MidiCandidate& exported);

// How long a usage-statistics session ran, in seconds, from the wall-clock
// milliseconds at which it was announced. A start that was never stored (0 or
// below) or that lies ahead of `nowMs` counts as no time at all.
double usageSessionDurationSeconds (std::int64_t startMs, std::int64_t nowMs);

// "session_end" with "eventPhase" "session_end" and "duration_seconds".
TavoTelemetryEvent sessionEndEvent (std::int64_t startMs, std::int64_t nowMs);
} // namespace tavo::melody
