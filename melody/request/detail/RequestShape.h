#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody::detail
{
// Field limits of a request's JSON form.
inline constexpr int maxRequestIdCodePoints = 256;
inline constexpr int maxOperationCodePoints = 128;
inline constexpr int maxPromptCodePoints = 4096;
inline constexpr int maxWordCodePoints = 256; // role, instrument, clip id and role, each style and emotion
inline constexpr int maxWordListItems = 16;   // styles, emotions
inline constexpr int maxFingerprintCodePoints = 64;
inline constexpr int maxArticulationNameCodePoints = 128;
inline constexpr int maxInputClips = 8;
inline constexpr int maxNoteSketchEntries = 64;
inline constexpr int maxExpressionSketchEntries = 32;
inline constexpr int maxPitchClassEntries = 12;
inline constexpr double maxTick = 1073741823.0; // 2^30 - 1
inline constexpr double maxEventCount = 100000.0;
inline constexpr double maxBars = 4096.0;
inline constexpr int maxCandidates = 8;

// Code points of the UTF-8 text: every byte that is not a continuation byte
// (0x80 to 0xBF) starts one.
int countUtf8CodePoints (const juce::String& text);

// True when a request's JSON form obeys every field rule: kinds, string
// lengths, numeric ranges, list sizes and sketch entries. Missing keys and
// missing groups pass, a value of the wrong kind fails; a root that is not an
// object passes. Sketch entries may lack "channel" only when "schemaVersion"
// is missing or below 2.
bool generationRequestShapeWithinLimits (const juce::var& form);
} // namespace tavo::melody::detail
