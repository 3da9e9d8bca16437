#pragma once

#include <juce_graphics/juce_graphics.h>

// Small pure helpers of the workbench's painting.
namespace tavo::melody::detail
{
// The logo recoloured to one ink colour: a light mark on transparency keeps
// its light parts, an opaque dark-on-light mark its dark parts.
juce::Image tintLogoImage (const juce::Image& decoded, juce::Colour inkColour);
} // namespace tavo::melody::detail
