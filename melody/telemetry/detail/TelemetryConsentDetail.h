#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace tavo::melody::detail
{
inline constexpr int privacySchemaVersion = 2;
inline constexpr const char* privacyPolicyRevision = "2026-08-19-melody-1";

// The consent file we write is under 100 bytes; a larger one is not ours and
// is not read (it counts as no consent).
inline constexpr std::size_t maxPrivacyFileBytes = 4096;

// The consent a consent file's text grants: true only for a JSON object whose
// "schemaVersion" is the integer 2, whose "policyRevision" (as text, trimmed)
// is the current revision and whose "telemetryEnabled" is the boolean true.
bool consentFromPrivacyText (const juce::String& text);

// The consent of the file at `file`: false when it is missing, not a regular
// file, larger than maxPrivacyFileBytes, unreadable or not granting consent.
bool readConsentFile (const juce::File& file);

// The bytes the writer stores: one line, single-line JSON spacing, no line end.
std::string privacyFileText (bool enabled);

// Creates the folder, writes the text to a fresh temporary file beside
// `target` (replaceFileContent) and renames it onto `target`. False on any
// failure, with the temporary file removed and `target` untouched.
bool writeConsentFile (const juce::File& target, bool enabled);
} // namespace tavo::melody::detail
