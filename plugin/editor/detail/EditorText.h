#pragma once

#include "melody/midi/DawLibraryLocation.h"
#include "melody/midi/MidiCandidate.h"
#include "melody/midi/MidiClipMetrics.h"

#include <juce_graphics/juce_graphics.h>

// The workbench's text rules and small pure helpers, shared by the editor's
// flows and painting.
namespace tavo::melody::detail
{
// "<n> 个音符", then " · <beats> 拍", " · <n> CC", " · <n> 弯音" where present.
juce::String formatMidiMetricSummary (const MidiClipMetrics& metrics);

// "AI", tier, service tier, "<ms> ms", "确定性重放", "<n> tokens", each where
// present, joined with " · "; empty when none applies.
juce::String formatGenerationMetadataSummary (const MidiGenerationMetadata& generation);

// A role id to its short Chinese label; "未确定" for an unknown role.
juce::String sourceRoleLabel (const juce::String& role);

// Work mode 0..4 of an operation text, by the key phrases it contains.
int modeIndexForOperationText (const juce::String& text);

// The operation id of an operation text, by the key phrases it contains.
juce::String operationIdForText (const juce::String& text);

// The operation texts of a mode, in the selector's order.
juce::StringArray operationsForModeIndex (int mode);

// The rail text of a mode ("01 创作" for any index outside 1..4).
juce::String modeRailText (int mode);

// The leading decimal integer of a text (blanks skipped, optional sign, digits
// up to the first other character); 0 without leading digits, limited to int.
int leadingInteger (const juce::String& text);

// "custom" (any case) or "自定义", after trimming.
bool isCustomScaleText (const juce::String& text);

// True for an http or https address with a host and none of the characters a
// shell would act on inside double quotes or that end the argument.
bool isSafeBrowserUrl (const juce::String& url);

// The host that runs the plug-in, as the library folder lookup knows it.
DawBrowserHost detectDawBrowserHost();

// The logo recoloured to one ink colour: a light mark on transparency keeps
// its light parts, an opaque dark-on-light mark its dark parts.
juce::Image tintLogoImage (const juce::Image& decoded, juce::Colour inkColour);
} // namespace tavo::melody::detail
