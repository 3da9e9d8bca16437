#pragma once

#include "melody/midi/MidiCandidate.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace tavo::melody
{
// The limits for turning a model's candidates document into clips. The answer
// handling fills and narrows them from the request before reading an answer.
struct AiGenerationRepairOptions
{
    std::vector<int> allowedPitchClasses; // pitched notes snap to these; empty = no snapping
    juce::String role;                    // every candidate's role; blank keeps the answer's own
    int lowestNote = 0;
    int highestNote = 127;
    int minVelocity = 1;
    int maxVelocity = 127;
    int minNoteLengthTicks = 1;
};

// Reads a parsed candidates document (an object with "candidates") into a
// candidate set: every value is type- and range-checked, ticks are rescaled to
// 960 per quarter note, pitches are clamped or snapped, and each clip is
// repaired. All or nothing: any malformed value, or no candidate with notes,
// gives an empty result. Never throws.
std::optional<MidiCandidateSet> candidateSetFromParsedAiObject (const juce::var& document,
                                                                const AiGenerationRepairOptions& options);

// Removes a Markdown code fence around a text: the trimmed text, and when it
// starts with "```" and holds a line feed, what follows the first line,
// trimmed, without a closing "```", trimmed again. Text after a closing fence
// stays.
juce::String stripMarkdownJsonFence (const juce::String& text);

// The bounded text rule: an absent or null property gives the fallback (or
// nothing when the fallback is too long); a string of at most `maxCharacters`
// code points is returned as it is; anything else gives nothing. A value that
// is not a JSON object (arrays included) has no properties.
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

// True when a role text names a drum part ("drum" or "percussion" in any case,
// or "鼓").
bool isDrumCandidateRole (const juce::String& role);

// Clamps a pitch into the options' note range and moves it to the nearest pitch
// in that range whose class is allowed (the lower one on a tie).
int snapPitchToAllowedPitchClass (int pitch, const AiGenerationRepairOptions& options);
} // namespace tavo::melody
