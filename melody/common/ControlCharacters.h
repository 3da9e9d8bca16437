#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// True when the text holds a control character: C0 (line feed and carriage
// return among them), DEL or C1. In a header value such a character ends the
// line or corrupts it, so a credential holding one is never sent (and does not
// count as configured), and an address holding one is not used.
bool holdsControlCharacter (const juce::String& text);
} // namespace tavo::melody
