#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace tavo::melody::detail
{
// JUCE's parser interns every member name in one process-wide, sorted string
// pool: each new name is inserted in linear time, so an answer with a few
// hundred thousand distinct names spread over many small objects takes
// seconds to parse and leaves the pool that large. A gateway answer uses a
// few dozen names.
inline constexpr int maxDistinctAnswerMemberNames = 1024;

// JUCE's parser also gathers the digits of an integer in a signed 64-bit value
// without an overflow check, so a long integer wraps around into a small one
// ("18446744073709551676" reads as 60).
inline constexpr std::string_view largestParsableInteger = "9223372036854775807";

// True when the text has at most `maxNames` distinct member names (a
// double-quoted string followed by ':' counts as a name, compared as written,
// so the count never falls short of what the parser will intern) and no
// integer part of a number outside strings is larger than
// largestParsableInteger. Linear.
bool answerTextWithinParserLimits (std::string_view utf8Text, int maxNames = maxDistinctAnswerMemberNames);

// Parses an answer text (the whole answer or the model output inside it)
// through the JSON input guard after the checks above. False, with `result`
// void, when the text is refused or is not JSON.
bool parseAnswerJson (const juce::String& text, juce::var& result);
} // namespace tavo::melody::detail
