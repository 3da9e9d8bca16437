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

// True when the text has at most `maxNames` distinct member names (a
// double-quoted string followed by ':' counts as a name, compared as written,
// so the count never falls short of what the parser will intern). Linear.
bool distinctMemberNamesWithinLimit (std::string_view utf8Text, int maxNames);

// Parses an answer text (the whole answer or the model output inside it)
// through the JSON input guard after the member-name check. False, with
// `result` void, when the text is refused or is not JSON.
bool parseAnswerJson (const juce::String& text, juce::var& result);
} // namespace tavo::melody::detail
