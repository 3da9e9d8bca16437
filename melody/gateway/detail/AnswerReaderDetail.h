#pragma once

#include "melody/gateway/AnswerReader.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace tavo::melody::detail
{
// The reader above, stopping (with nothing) once `cancelFlag` (may be null)
// is set: it is checked before each candidate and between reading a
// candidate's events and repairing its clip.
std::optional<MidiCandidateSet> candidateSetFromParsedAiObject (const juce::var& document,
                                                                const AiGenerationRepairOptions& options,
                                                                const std::atomic<bool>* cancelFlag);

// The property's value, or a void var when `object` is not a JSON object or
// has no such property.
juce::var getProperty (const juce::var& object, const juce::Identifier& name);

// Removes a Markdown code fence around a text: the trimmed text, and when it
// starts with "```" and holds a line feed, what follows the first line,
// trimmed, without a closing "```", trimmed again. Text after a closing fence
// stays.
juce::String stripMarkdownJsonFence (const juce::String& text);

// The bounded text rule: an absent or null property gives the fallback (or
// nothing when the fallback is too long); a string of at most `maxCharacters`
// code points is returned as it is; anything else gives nothing.
std::optional<juce::String> boundedStringProperty (const juce::var& object,
                                                   const juce::Identifier& name,
                                                   const juce::String& fallback,
                                                   int maxCharacters);

// The bounded integer rule: an absent or null property gives the fallback
// clamped to minimum..maximum; a number that is whole, finite and within
// minimum..maximum is returned; anything else (strings, booleans, arrays,
// objects, fractions, out-of-range values) gives nothing.
std::optional<int> boundedIntProperty (const juce::var& object,
                                       const juce::Identifier& name,
                                       int fallback,
                                       int minimum,
                                       int maximum);

// The two rules above for a member already found (null when absent), read in
// place.
std::optional<juce::String> boundedStringValue (const juce::var* member, const juce::String& fallback, int maxCharacters);
std::optional<int> boundedIntValue (const juce::var* member, int fallback, int minimum, int maximum);

// A tick or length of an answer at `ticksPerQuarter` rescaled to clip ticks:
// value * 960 / ticksPerQuarter in extended precision, rounded half away from
// zero. Nothing when the exact result is negative, not finite or above
// 2147483647, or when ticksPerQuarter is below 1.
std::optional<int> answerTicksToClipTicks (int value, int ticksPerQuarter);

// One articulation entry at the candidate's resolution; nothing when the entry
// is malformed. The name is trimmed and may come back empty.
std::optional<MidiArticulationEvent> articulationFromVar (const juce::var& entry, int ticksPerQuarter);

// True when a role text names a drum part ("drum" or "percussion" in any case,
// or "鼓").
bool isDrumCandidateRole (const juce::String& role);

// Clamps a pitch into the options' note range and moves it to the nearest pitch
// in that range whose class is allowed (the lower one on a tie).
int snapPitchToAllowedPitchClass (int pitch, const AiGenerationRepairOptions& options);
} // namespace tavo::melody::detail
