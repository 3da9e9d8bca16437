/*
 * Checks UTF-8 one sequence at a time against the standard's ranges for lead and continuation
 * bytes. Text from outside becomes a juce::String only when it passes that check and its length
 * fits in an int.
 */
#include "melody/common/Utf8.h"

#include <cstring>
#include <limits>

namespace tavo::melody
{
namespace
{
bool inRange (unsigned char byte, unsigned char low, unsigned char high) noexcept
{
    return byte >= low && byte <= high;
}

// The number of bytes of the sequence starting at `at`, or 0 when it is not
// well-formed (the ranges of RFC 3629's table).
std::size_t sequenceLength (std::string_view bytes, std::size_t at) noexcept
{
    // Offsets are relative to at. The caller guarantees that at is inside the view.
    const auto byte = [&] (std::size_t offset) { return (unsigned char) bytes[at + offset]; };
    const auto left = bytes.size() - at;
    const auto lead = byte (0);
    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned char secondLow = 0x80, secondHigh = 0xbf;
    // The narrowed second-byte ranges for E0, ED, F0 and F4 rule out overlong forms, surrogates
    // and values past U+10FFFF. The bytes 80 to C1 and F5 to FF as leads fall through to 0.
    if (inRange (lead, 0xc2, 0xdf))      length = 2;
    else if (lead == 0xe0)               { length = 3; secondLow = 0xa0; }
    else if (lead == 0xed)               { length = 3; secondHigh = 0x9f; }
    else if (inRange (lead, 0xe1, 0xef)) length = 3;
    else if (lead == 0xf0)               { length = 4; secondLow = 0x90; }
    else if (lead == 0xf4)               { length = 4; secondHigh = 0x8f; }
    else if (inRange (lead, 0xf1, 0xf3)) length = 4;
    else                                 return 0;

    // left is checked first, so byte(1) and later offsets never read past the view.
    if (left < length || ! inRange (byte (1), secondLow, secondHigh))
        return 0;
    // For example, with E2 82 AC the lead falls in E1..EF, giving length 3. 82 passes the
    // second-byte range and AC passes here, so the result is 3.
    for (std::size_t i = 2; i < length; ++i)
        if (! inRange (byte (i), 0x80, 0xbf))
            return 0;
    return length;
}
} // namespace

bool isWellFormedUtf8 (std::string_view bytes) noexcept
{
    for (std::size_t at = 0; at < bytes.size();)
    {
        const auto length = sequenceLength (bytes, at);
        if (length == 0)
            return false;
        // Each step jumps a whole sequence, so a stray continuation byte is always met as a lead
        // and refused.
        at += length;
    }
    return true;
}

std::optional<juce::String> textFromOutside (std::string_view bytes)
{
    // fromUTF8 takes an int length, so views longer than INT_MAX are refused as well.
    if (bytes.size() > (std::size_t) std::numeric_limits<int>::max() || ! isWellFormedUtf8 (bytes))
        return std::nullopt;
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

juce::String textFromOutsideOrEmpty (const char* text)
{
    if (text == nullptr)
        return {};
    // Ill-formed text becomes "", which cannot be told apart from empty input.
    return textFromOutside (std::string_view (text, std::strlen (text))).value_or (juce::String());
}
} // namespace tavo::melody
