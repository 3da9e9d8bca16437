/*
 * Checks isWellFormedUtf8 against a table of named byte sequences, then textFromOutside and
 * textFromOutsideOrEmpty. The first returns no value and the second an empty String when the bytes
 * are malformed.
 */
#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tavo::melody::test
{
namespace
{
struct Utf8Case
{
    const char* name;
    std::string bytes;
    bool wellFormed;
};

TEST (Utf8, OnlyWellFormedSequencesPass)
{
    // The accepted rows mark each boundary, and the refused rows step just past one: overlong
    // forms, surrogates, values beyond the top code point, stray or truncated sequences.
    const Utf8Case cases[] = {
        { "empty", "", true },
        { "ASCII", "plain text", true },
        { "two, three and four bytes", "\xc3\xa9\xe9\xbe\x8d\xf0\x9f\x8e\xb5", true },
        { "highest code point", "\xf4\x8f\xbf\xbf", true },
        { "last before the surrogates", "\xed\x9f\xbf", true },
        { "overlong NUL", "a\xc0\x80", false },
        { "overlong '<'", "\xc0\xbc", false },
        { "overlong three bytes", "\xe0\x80\xaf", false },
        { "overlong four bytes", "\xf0\x8f\xbf\xbf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "past U+10FFFF", "\xf4\x90\x80\x80", false },
        { "F5 lead", "\xf5\x80\x80\x80", false },
        { "lone continuation", "\x80", false },
        { "lone Latin-1 e-acute", "\xe9", false },
        { "lead byte that JUCE reads as a blank", "key\xc9", false },
        { "truncated at the end", "ok\xe9\xbe", false },
        { "ASCII where a continuation belongs", "\xe9\x41\x41", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isWellFormedUtf8 (c.bytes), c.wellFormed) << c.name;
}

TEST (Utf8, OutsideTextIsReadWithItsLengthOrNotAtAll)
{
    // The explicit length 4 makes the whole sequence and the '!' be read.
    EXPECT_EQ (textFromOutside (std::string_view ("\xe9\xbe\x8d!", 4)), utf8 ("\xe9\xbe\x8d!"));
    // Length 3 of "abcdef" yields "abc", so the view's length bounds the read, not a terminating
    // NUL.
    EXPECT_EQ (textFromOutside (std::string_view ("abcdef", 3)), juce::String ("abc"));
    EXPECT_FALSE (textFromOutside ("a\xc0\x80").has_value());

    EXPECT_EQ (textFromOutsideOrEmpty (nullptr), juce::String());
    // A malformed prefix empties the whole result; no leading part is kept.
    EXPECT_EQ (textFromOutsideOrEmpty ("a\xc0\x80 and a long tail after it"), juce::String());
    EXPECT_EQ (textFromOutsideOrEmpty ("/home/producer"), juce::String ("/home/producer"));
}
} // namespace
} // namespace tavo::melody::test
