// The fuzz input as the juce::String an outside reader hands on: the
// transport and the file readers make it with juce::String::fromUTF8 of the
// bytes received, which re-encodes whatever JUCE decodes (a lone
// continuation byte 0xA2 becomes '"'), and ends at the first zero byte.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavo::melody::fuzz
{
inline std::string_view rawBytes (const std::uint8_t* data, std::size_t size)
{
    return { reinterpret_cast<const char*> (data), size };
}

inline juce::String receivedText (const std::uint8_t* data, std::size_t size)
{
    // A copy ends with a zero byte, which stops JUCE's decoder from reading
    // past the end when the last bytes open an unfinished sequence.
    const std::string bytes (rawBytes (data, size));
    return bytes.empty() ? juce::String() : juce::String::fromUTF8 (bytes.c_str(), static_cast<int> (bytes.size()));
}
} // namespace tavo::melody::fuzz
