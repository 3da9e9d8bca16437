#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tavo::melody
{
// Every JSON text from outside (gateway answers, cache entries, account
// answers, configuration and consent files, MIDI metadata) is parsed only
// through here. JUCE's parser recurses once per nesting level and inserts
// object members in quadratic time, so a linear pre-scan refuses text that is
// nested too deeply or has too many members in one object before JUCE sees it.
//
// The deepest document this system reads nests about 8 levels (gateway
// envelope, content, candidates, notes) and its widest object has well under
// 100 keys: 64 levels keep JUCE's recursion far inside a 512 KiB worker stack,
// and 4096 members bound the quadratic insert to a few milliseconds per
// object. Arrays are not limited: JUCE appends array items in linear time.
//
// JUCE's parser also interns every member name in one process-wide, sorted
// string pool (each new name inserted in linear time, and the pool never
// shrinks), so a few hundred thousand distinct names spread over many small
// objects take seconds and stay in memory: no document of ours uses more than
// a few dozen names, and 4096 (as many as one object may hold) keeps the
// pool's inserts to milliseconds. And it gathers an integer's digits in a signed 64-bit
// value without an overflow check ("18446744073709551676" reads as 60), so
// integers beyond that range are refused rather than silently wrapped.
struct JsonInputLimits
{
    int maxDepth = 64;
    int maxMembersPerObject = 4096;
    int maxDistinctMemberNames = 4096;
};

// True when the text stays within the limits and holds no integer outside the
// signed 64-bit range (strings and escapes are skipped correctly; the scan does
// not otherwise validate the grammar). Like JUCE's
// parser, the scan reads up to the end of the first top-level object or array
// and ignores whatever follows it; a zero byte ends the text.
bool jsonTextWithinLimits (std::string_view utf8Text, JsonInputLimits limits = {});
bool jsonTextWithinLimits (const juce::String& text, JsonInputLimits limits = {});

// These two only settle which of the above a std::string or a literal means.
inline bool jsonTextWithinLimits (const std::string& utf8Text, JsonInputLimits limits = {})
{
    return jsonTextWithinLimits (std::string_view (utf8Text), limits);
}

inline bool jsonTextWithinLimits (const char* utf8Text, JsonInputLimits limits = {})
{
    return jsonTextWithinLimits (std::string_view (utf8Text), limits);
}

// Parses with juce::JSON::parse after the pre-scan. Returns false (and leaves
// `result` void) when the text is refused or is not JSON: refused text counts
// as "not JSON", and so does empty or blank text. JUCE's own acceptance is kept
// otherwise: the top level must be an object or an array, and text after it is
// ignored. Never throws.
bool parseGuardedJson (const juce::String& text, juce::var& result, JsonInputLimits limits = {});

// Convenience: the parsed value, or a void var.
juce::var parseGuardedJson (const juce::String& text, JsonInputLimits limits = {});
} // namespace tavo::melody
