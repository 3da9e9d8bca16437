#pragma once

#include "melody/request/GenerationRequest.h"

#include <juce_core/juce_core.h>

#include <utility>

namespace tavo::melody
{
// The role of a clip imported from a MIDI file (compared exactly); its id
// is this text, "-" and the file's name.
inline constexpr const char* importedMidiRole = "imported-midi";

// Operation ids are compared after trimming and lower-casing.

// The 19 supported ids, in table order.
const juce::StringArray& supportedOperationIds();

bool isSupportedOperationId (const juce::String& operation);

// True for every supported id except generate_from_scratch.
bool operationRequiresInputClip (const juce::String& operation);

// True for the nine operations that must keep the source clip's pitches.
bool operationPreservesSourcePitch (const juce::String& operation);

// The musical role the generated part plays.
juce::String effectiveTargetRole (const GenerationRequest& request);

// Lowest and highest MIDI note the target instrument is expected to play.
using InstrumentRange = std::pair<int, int>;
InstrumentRange targetInstrumentRange (const GenerationRequest& request);
} // namespace tavo::melody
