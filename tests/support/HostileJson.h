#pragma once

// Texts that once reached JUCE's JSON parser past the input guard: each
// either overflows the parser's stack (on a 512 KiB worker thread) or makes
// an integer wrap around. Every reader of outside JSON must refuse them.
#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace tavo::melody::test
{
// The juce::String an outside reader makes of these bytes: the transport and
// the file readers use juce::String::fromUTF8, which re-encodes what JUCE
// decodes (a lone continuation byte 0xA2 becomes '"').
inline juce::String receivedText (const std::string& bytes)
{
    return bytes.empty() ? juce::String() : juce::String::fromUTF8 (bytes.c_str(), static_cast<int> (bytes.size()));
}

// "1" followed by the digits of 2^64 + 2 written as lone UTF-8 continuation
// bytes (0xB0 + digit), which JUCE's reader takes for the digits.
inline std::string continuationDigitsOfTwoToThe64Plus2()
{
    std::string text = "1";
    for (const char digit : std::string ("8446744073709551618"))
        text += static_cast<char> (0xb0 + (digit - '0'));
    return text;
}

// Named hostile texts; `deep` is the run of '[' that overflows the stack.
inline std::vector<std::pair<std::string, std::string>> hostileJsonTexts (int deep = 100000)
{
    const std::string brackets (static_cast<std::size_t> (deep), '[');
    return {
        { "minus then quote", "[-\"," + brackets },
        { "minus then bracket", "[-]," + brackets },
        { "lone continuation byte read as a quote", "[\"\xa2," + brackets },
        { "lone continuation byte closing a name", "{\"a\xa2:" + brackets },
        { "minus e and twenty digits", "{\"schemaVersion\":-e12345678901234567890}" },
        { "continuation bytes as digits past 2^64", "{\"schemaVersion\":" + continuationDigitsOfTwoToThe64Plus2() + "}" },
        { "exponent past 2^32", "{\"schemaVersion\":6e4294967297}" },
        { "exponent overflowing an int", "{\"schemaVersion\":1e30800000123}" },
        { "integer past 2^64", "{\"schemaVersion\":18446744073709551618}" },
    };
}
} // namespace tavo::melody::test
