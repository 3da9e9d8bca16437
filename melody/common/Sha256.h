#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// The SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
juce::String sha256Hex (const juce::String& text);
} // namespace tavo::melody
