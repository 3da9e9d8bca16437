#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// home / "Library" / "Application Support" / "Tavo Melody" / "privacy.json",
// beside the structured log's folder. Only builds the path.
juce::File getTavoTelemetryPrivacyFile();

// The usage-statistics consent of this process. The consent file is read at
// most once per process (by the first call, unless a successful write came
// first); a missing, oversized, unreadable or mismatching file means no
// consent. Callable from any thread.
bool isTavoTelemetryConsentEnabled();

// Writes the consent file (through a temporary file and a rename) and, only
// when that succeeds, makes `enabled` the consent of this process. A failed
// write changes neither the file nor the consent.
bool setTavoTelemetryConsentEnabled (bool enabled);
} // namespace tavo::melody
