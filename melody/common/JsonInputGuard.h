#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tavo::melody
{
// Every JSON text from outside (gateway answers, cache entries, account
// answers, configuration and consent files, MIDI metadata) is parsed only
// through here. The text is validated by a strict parser first (simdjson:
// valid UTF-8, double-quoted strings, a digit after every '-', no stray
// bytes), then held to the bounds below, and only then turned into a
// juce::var. The var is exactly what JUCE 7's own JSON::parse makes of the
// same text (same types: int below 2^31 in magnitude, otherwise int64 for
// integers, double for numbers with a fraction or an exponent; same member
// order; a repeated name keeps its first place and its last value), so the
// rest of the system reads outside JSON the way it reads its own.
//
// Why the bounds: JUCE's parser recurses once per nesting level, inserts
// object members in quadratic time, interns every member name in one
// process-wide pool that never shrinks, gathers integer digits in a signed
// 64-bit value without an overflow check, gathers exponent digits in an int
// the same way, and keeps only 18 digits of a number with a fraction or an
// exponent. The deepest document this system reads nests about 8 levels and
// its widest object has well under 100 keys; no document uses more than a
// few dozen names.
struct JsonInputLimits
{
    int maxDepth = 64;                   // nested objects and arrays, the top level counting as 1
    int maxMembersPerObject = 4096;      // members written in one object, repeated names included
    int maxDistinctMemberNames = 4096;   // different member names in the whole document
};

// Number rules that hold whatever the limits: an integer (no fraction, no
// exponent) lies within -(2^63 - 1)..2^63 - 1; a number with a fraction or an
// exponent has an integer part within that range too, at most 18 digits
// before and after its point together (leading zeros of the integer part not
// counted), and an exponent of at most 300 in magnitude.
inline constexpr int maxJsonDecimalDigits = 18;
inline constexpr int maxJsonExponentMagnitude = 300;

// True when parseGuardedJson would accept the text: the first top-level value
// is an object or an array in strict JSON within the limits and the number
// rules, with no "\u0000" escape, no escaped surrogate (JUCE does not pair
// them), and no empty member name (JUCE refuses those). As in JUCE, whatever
// follows the first top-level value is not read, and a zero byte ends the text.
bool jsonTextWithinLimits (std::string_view utf8Text, JsonInputLimits limits = {});
bool jsonTextWithinLimits (const juce::String& text, JsonInputLimits limits = {});

// These two only settle which of the above a std::string or a literal means.
inline bool jsonTextWithinLimits (const std::string& utf8Text, JsonInputLimits limits = {})
{
    return jsonTextWithinLimits (std::string_view (utf8Text), limits);
}

inline bool jsonTextWithinLimits (const char* utf8Text, JsonInputLimits limits = {})
{
    return jsonTextWithinLimits (std::string_view (utf8Text), limits);
}

// The one entry for outside JSON. Returns false (and leaves `result` void)
// when the text is refused: not strict JSON, empty or blank, a top level that
// is not an object or an array, or outside the limits or the number rules.
// Text after the first top-level value is ignored, as JUCE does. Never throws.
bool parseGuardedJson (const juce::String& text, juce::var& result, JsonInputLimits limits = {});

// Convenience: the parsed value, or a void var.
juce::var parseGuardedJson (const juce::String& text, JsonInputLimits limits = {});

// True for a JSON object as the parser builds it. juce::var::isObject() is
// also true for arrays, which are never taken for objects here.
inline bool isJsonObject (const juce::var& value)
{
    return ! value.isArray() && value.getDynamicObject() != nullptr;
}
} // namespace tavo::melody
