#pragma once

#include "melody/account/AccountSession.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// How the account unit reads members of parsed account JSON (stored sessions
// and service answers).
namespace tavo::melody::detail
{
// A member's text form: strings as they are, numbers and booleans as JUCE
// writes them ("1"/"0" for booleans), nothing for a missing member, null, an
// object or an array (whose JUCE text form is a memory address or "[Array]").
juce::String accountJsonText (const juce::var& value);

// A JSON number as a whole number, fraction dropped, kept within -(2^63 - 1)
// ... 2^63 - 1 (what a stored session can hold and read back); anything that
// is not a number gives 0 (a string of digits too).
std::int64_t accountJsonWholeNumber (const juce::var& value);

// The same kept within the 32-bit range.
std::int32_t accountJsonInt32 (const juce::var& value);

// The session a parsed JSON value describes (parseTavoAccountSessionJson
// after the text was parsed).
TavoAccountSession accountSessionFromJson (const juce::var& value);
} // namespace tavo::melody::detail
