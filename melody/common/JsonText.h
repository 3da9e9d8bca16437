#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody
{
// A JSON text writer that produces exactly what JUCE 8's
// juce::JSON::toString (value, JSON::FormatOptions{}.withSpacing (...)) writes:
// raw UTF-8, JUCE 8's escapes and its double formatting. Several of this
// system's formats (request text, gateway body, MIDI metadata, cache entries)
// are byte-exact, so every JSON text we write goes through here.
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

inline juce::String toCompactJsonText (const juce::var& value)
{
    return toJsonText (value, { JsonSpacing::none });
}
} // namespace tavo::melody
