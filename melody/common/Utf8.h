#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavo::melody
{
// Every non-ASCII literal in this code base goes through here: juce::String's
// const char* constructor takes ASCII only. For our own literals only; text
// from outside goes through textFromOutside.
inline juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

inline juce::String utf8 (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// The UTF-8 bytes of a string, without the terminating zero.
inline std::string toUtf8Bytes (const juce::String& text)
{
    return text.toStdString();
}

// True when the bytes are well-formed UTF-8: no stray continuation byte, no
// truncated sequence, no overlong form, no surrogate, nothing past U+10FFFF.
// JUCE's string functions assume exactly this; on anything else they read or
// write past their buffers.
bool isWellFormedUtf8 (std::string_view bytes) noexcept;

// The one way text from outside (environment, passwd, paths, a child's output,
// a library's message) becomes a juce::String: read with its length, and only
// when it is well-formed UTF-8 (nullopt otherwise).
std::optional<juce::String> textFromOutside (std::string_view bytes);

// The same for a C string: a null pointer or ill-formed bytes give "".
juce::String textFromOutsideOrEmpty (const char* text);
} // namespace tavo::melody
