#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace tavo::melody
{
// A JSON text writer that produces exactly what JUCE 8's
// juce::JSON::toString (value, JSON::FormatOptions{}.withSpacing (...)) writes:
// raw UTF-8, JUCE 8's escapes and its double formatting. Several of this
// system's formats (request text, gateway body, MIDI metadata, cache entries)
// are byte-exact, so every JSON text we write goes through here.
//
// What gets written, value by value:
// - strings: raw UTF-8 between double quotes; \" \\ \b \f \t \r \n and every
//   other character below U+0020 as \u00xx (lower-case hex); DEL and all
//   non-ASCII characters stay as they are;
// - void: null; undefined: undefined; bools: true / false; ints and int64s:
//   plain decimal digits;
// - doubles: non-finite values as null; magnitudes from 1e6 up and from 1e-5
//   down (zero included) in exponent form ("1.0e40", "6.0e-6", "0.0");
//   whole numbers in between with one decimal ("192000.0"); the rest with
//   `maxDecimalPlaces` decimals (10 to 20 chosen by magnitude when it is 0 or
//   less), trailing zeros dropped down to one;
// - arrays and objects (keys in insertion order) laid out by the spacing;
//   an object var that is not a DynamicObject writes nothing, as JUCE does.
enum class JsonSpacing
{
    none,       // no whitespace outside strings
    singleLine, // ", " and ": " separators on one line
    multiLine   // CR LF line ends, 2-space indent, ": " after keys
};

struct JsonFormat
{
    JsonSpacing spacing = JsonSpacing::multiLine;
    int maxDecimalPlaces = 15;
};

juce::String toJsonText (const juce::var& value, JsonFormat format = {});

// The same text as UTF-8 bytes (for byte counts and hashing without a copy
// through juce::String).
std::string toJsonUtf8 (const juce::var& value, JsonFormat format = {});
} // namespace tavo::melody
