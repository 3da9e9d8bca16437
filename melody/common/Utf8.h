#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace tavo::melody
{
// Every non-ASCII literal in this code base goes through here: juce::String's
// const char* constructor takes ASCII only.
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
} // namespace tavo::melody
