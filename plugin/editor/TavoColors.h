#pragma once

#include <juce_graphics/juce_graphics.h>

// The workbench's fixed palette: warm paper fills, one dark ink for text and
// every outline, and four accents. Painting, the look and feel and the
// onboarding page use only these.
namespace TavoColors
{
inline const juce::Colour paper { 0xFFE8E5DB };
inline const juce::Colour chrome { 0xFFF6F4EC };
inline const juce::Colour paperDeep { 0xFFD7D3C5 };
inline const juce::Colour plate { 0xFFEEECE4 };
inline const juce::Colour ink { 0xFF1C1B14 };
inline const juce::Colour inkSoft { 0xFF4C4A40 };
inline const juce::Colour inkFaint { 0xFF8B8779 };
inline const juce::Colour line { 0xFF1C1B14 };
inline const juce::Colour screen { 0xFF1C1B14 };
inline const juce::Colour screenInk { 0xFFE4E1D4 };
inline const juce::Colour screenAccent { 0xFF7A9CFF };
inline const juce::Colour indigo { 0xFF3D4A78 };
inline const juce::Colour pine { 0xFF50604E };
inline const juce::Colour brass { 0xFF8C6F3E };
inline const juce::Colour rust { 0xFFAC4B2C };
inline const juce::Colour keyboardWhite { 0xFFF6F4EC };
inline const juce::Colour keyboardBlack { 0xFF1C1B14 };
} // namespace TavoColors
