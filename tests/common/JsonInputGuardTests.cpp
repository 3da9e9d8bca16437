/*
 * Checks the JSON input guard in two ways: jsonTextWithinLimits scans raw text against a
 * JsonInputLimits, and parseGuardedJson parses only text that passes. The bounds tested are
 * nesting depth, members per object, distinct member names, integer size and strict JSON syntax.
 * Small builders make texts that sit exactly at a bound or one step past it, and table-driven
 * cases pair each text with the expected verdict. A seeded random generator builds var trees while
 * recording their true depth and widest object, so the scan must accept that exact measure and
 * refuse one less. Where parsing is refused, the result is left void.
 */
#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"
#include "support/JsonValueEquality.h"
#include "support/HostileJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace tavo::melody
{
namespace
{
// Puts depth brackets on each side of innermost, so nestedArrays (2) is "[[1]]" at depth 2; an
// innermost of "{}" adds one more level.
std::string nestedArrays (int depth, const std::string& innermost = "1")
{
    return std::string (static_cast<size_t> (depth), '[') + innermost + std::string (static_cast<size_t> (depth), ']');
}

// Nests depth objects, each holding the next under "k", so depth 2 gives {"k":{"k":1}}: every
// level has exactly one member.
std::string nestedObjects (int depth)
{
    std::string text;

    for (int i = 0; i < depth; ++i)
        text += "{\"k\":";

    text += "1";
    text += std::string (static_cast<size_t> (depth), '}');
    return text;
}

// One object with count members m0 to m(count-1), each valued by its index; count 2 gives
// {"m0":0,"m1":1}, and all names are distinct.
std::string objectWithMembers (int count)
{
    std::string text = "{";

    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "\"m" : ",\"m") + std::to_string (i) + "\":" + std::to_string (i);

    return text + "}";
}

// Gives count zeros in one array, e.g. count 3 gives [0,0,0]; a count of 0 or less still yields
// "[0]".
std::string arrayWithItems (int count)
{
    std::string text = "[0";

    for (int i = 1; i < count; ++i)
        text += ",0";

    return text + "]";
}

// One table row: a label printed on failure, the text to scan and whether it should fit the limits
// in use.
struct ScanCase
{
    const char* name;
    std::string text;
    bool withinLimits;
};

// Depth counts every array and object level alike, so 63 arrays around "{}" make 64 levels and
// pass, while 64 arrays around it make 65 and fail.
TEST (JsonInputGuard, DefaultBoundsAdmitTheLimitAndRefuseOneMore)
{
    const JsonInputLimits defaults;
    ASSERT_EQ (defaults.maxDepth, 64);
    ASSERT_EQ (defaults.maxMembersPerObject, 4096);

    const std::vector<ScanCase> cases {
        { "arrays 64 deep", nestedArrays (64), true },
        { "arrays 65 deep", nestedArrays (65), false },
        { "objects 64 deep", nestedObjects (64), true },
        { "objects 65 deep", nestedObjects (65), false },
        { "64 levels then an empty object", nestedArrays (63, "{}"), true },
        { "64 levels then an object inside", nestedArrays (64, "{}"), false },
        { "4096 members", objectWithMembers (4096), true },
        { "4097 members", objectWithMembers (4097), false },
        { "4097 members in the inner object", "[1," + objectWithMembers (4097) + "]", false },
        { "array with 100000 items", arrayWithItems (100000), true },
    };

    // The label is streamed into each failure so a broken row can be identified in the loop.
    for (const auto& c : cases)
        EXPECT_EQ (jsonTextWithinLimits (c.text), c.withinLimits) << c.name;
}

TEST (JsonInputGuard, MembersAreCountedPerObject)
{
    // Two siblings with 3000 members each, and an outer object whose own
    // members are few although its children hold thousands.
    const auto siblings = "[" + objectWithMembers (3000) + "," + objectWithMembers (3000) + "]";
    // The outer object has 2 members while its children hold 8000 between them, so only a
    // per-object count can pass it.
    const auto outer = "{\"a\":" + objectWithMembers (4000) + ",\"b\":" + objectWithMembers (4000) + "}";

    EXPECT_TRUE (jsonTextWithinLimits (siblings));
    EXPECT_TRUE (jsonTextWithinLimits (outer));

    // Colons in arrays and strings are not members.
    EXPECT_TRUE (jsonTextWithinLimits ("{\"times\":[\"" + std::string (10000, ':') + "\"]}"));
}

// Brackets, colons and quotes inside strings must not count, whichever quote
// opened the string and however the escapes fall.
TEST (JsonInputGuard, StringsAreSkippedCorrectly)
{
    const auto deep = std::string (100, '[');
    const auto manyColons = std::string (5000, ':');

    // Each text puts 63 or 64 levels after a string, so the verdict shows where the scan thought
    // the string ended: 63 plus the outer array is 64 and passes, 64 plus it is 65 and fails, and
    // a string wrongly left open would hide those levels.
    const std::vector<ScanCase> cases {
        { "brackets in a string", "[\"" + deep + "\"]", true },
        { "escaped quote keeps the string open", "[\"\\\"" + deep + "\"]", true },
        { "escaped letter then the closing quote", "[\"line\\n\"," + nestedArrays (64) + "]", false },
        { "escaped backslash closes the string", "[\"\\\\\"," + nestedArrays (64) + "]", false },
        { "two escaped backslashes then a quote", "[\"a\\\\\\\\\", " + nestedArrays (63) + "]", true },
        { "single-quoted string (not JSON)", "['" + deep + "', 1]", false },
        { "single quote inside double quotes", "[\"it's\", " + nestedArrays (64) + "]", false },
        { "colons in a key", "{\"" + manyColons + "\":1}", true },
        { "escaped unicode", "[\"\\u005b\\u005d\"," + nestedArrays (63) + "]", true },
        { "non-ASCII text around brackets", "[\"\xe6\x97\x8b\xe5\xbe\x8b[\",\"\xe2\x80\x9c]\xe2\x80\x9d\"]", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (jsonTextWithinLimits (c.text), c.withinLimits) << c.name;
}

// Random documents whose strings are full of brackets, quotes, colons and
// backslashes: the scan must find exactly their depth and widest object.
struct RandomDocument
{
    // depth is the number of container levels (0 for a scalar); widestObject is the largest member
    // count of any object in the tree.
    juce::var value;
    int depth = 0;
    int widestObject = 0;
};

// Joins random pieces of JSON punctuation, quotes, a backslash, a newline, a control character and
// non-ASCII bytes, so the writer must escape them and the scanner must skip them.
juce::String trickyText (juce::Random& random)
{
    static const char* const pieces[] = { "[", "]", "{", "}", ":", ",", "\\", "\"", "'", "\n", "\a", "a", "\xe6\x97\x8b" };
    constexpr int pieceCount = static_cast<int> (std::size (pieces));
    juce::String text;

    // nextInt (6) gives 0 to 5, and the loop runs that many times, so the text can be empty.
    for (int i = random.nextInt (6); --i >= 0;)
        text += juce::String::fromUTF8 (pieces[random.nextInt (pieceCount)]);

    return text;
}

RandomDocument randomDocument (juce::Random& random, int level)
{
    // From level 12 on only kinds 0 to 2 (int, double, string) are drawn, which caps the tree at
    // 12 container levels; below that, kind 3 makes an array and kind 4 an object.
    const auto kind = level >= 12 ? random.nextInt (3) : random.nextInt (5);

    if (kind == 0) return { random.nextInt (100), 0, 0 };
    if (kind == 1) return { 0.5, 0, 0 };
    if (kind == 2) return { trickyText (random), 0, 0 };

    RandomDocument result;
    // Arrays get 0 to 4 items and objects 0 to 8 members; an empty container still counts as one
    // level.
    const auto count = random.nextInt (kind == 3 ? 5 : 9);
    juce::Array<juce::var> items;
    // The object is made for both kinds and deleted below when an array was chosen, since nothing
    // else holds it then.
    auto* object = new juce::DynamicObject();

    for (int i = 0; i < count; ++i)
    {
        auto child = randomDocument (random, level + 1);
        result.depth = std::max (result.depth, child.depth);
        result.widestObject = std::max (result.widestObject, child.widestObject);

        // Member names start with the index and no piece is a digit, so two names can never be
        // equal; each object's member count is therefore its true width.
        if (kind == 3)
            items.add (child.value);
        else
            object->setProperty (juce::String (i) + trickyText (random), child.value);
    }

    // The deepest child plus this level: an array of scalars has depth 0 + 1 = 1.
    result.depth += 1;

    if (kind == 3)
    {
        delete object;
        result.value = items;
        return result;
    }

    // Only an object records its own count; an array's item count is not a width.
    result.widestObject = std::max (result.widestObject, count);
    result.value = juce::var (object);
    return result;
}

TEST (JsonInputGuard, RandomDocumentsAreMeasuredExactly)
{
    // A fixed seed makes every run build the same 300 documents, so a failure can be reproduced.
    juce::Random random (20240611);
    int containers = 0;

    for (int i = 0; i < 300; ++i)
    {
        const auto document = randomDocument (random, 0);

        // A scalar at the top has no container level, so depth - 1 would be meaningless; it is
        // skipped.
        if (document.depth == 0)
            continue;

        ++containers;
        // Even runs write compact text and odd runs multi-line text, so the scan also meets
        // whitespace and line breaks between tokens.
        const auto text = toJsonUtf8 (document.value, { i % 2 == 0 ? JsonSpacing::none : JsonSpacing::multiLine });
        // A tree with no non-empty object has widestObject 0; the member bound passed is kept at 1
        // or more.
        const auto widest = std::max (document.widestObject, 1);

        // The exact measure must pass and one level less must fail, which shows depth is counted
        // neither high nor low.
        EXPECT_TRUE (jsonTextWithinLimits (text, { document.depth, widest })) << text;
        EXPECT_FALSE (jsonTextWithinLimits (text, { document.depth - 1, widest })) << text;

        // And the value built is the one JUCE's own parser reads.
        const auto source = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
        juce::var parsed;
        ASSERT_TRUE (juce::JSON::parse (source, parsed).wasOk()) << text;
        // The guarded parse must produce the same value as JUCE's parser, not just accept the
        // text.
        EXPECT_TRUE (test::sameJsonValue (parseGuardedJson (source), parsed)) << text;

        // Only a tree with at least one member can fail a member bound one below its widest
        // object.
        if (document.widestObject > 0)
        {
            EXPECT_FALSE (jsonTextWithinLimits (text, { document.depth, document.widestObject - 1 })) << text;
        }
    }

    // At least 100 of the 300 draws must be containers, or the seed no longer exercises the scan.
    EXPECT_GT (containers, 100);
}

TEST (JsonInputGuard, OnlyTheFirstTopLevelValueIsScanned)
{
    // The 500 levels after the first value would break the depth bound if they were scanned.
    const auto trailing = "[1]  " + nestedArrays (500);

    EXPECT_TRUE (jsonTextWithinLimits (trailing));
    // A zero byte ends the text, as it ends a juce::String.
    EXPECT_TRUE (jsonTextWithinLimits (std::string_view ("[1]\0[[[[\xa2", 9), { 1, 10 }));
    // The zero falls inside the array, so what remains is an unclosed "[", which fails.
    EXPECT_FALSE (jsonTextWithinLimits (std::string_view ("[\0[[[[]]]]]", 11), { 2, 10 }));

    juce::var result;
    // The parse keeps only the first value; the trailing brackets do not appear in the result.
    ASSERT_TRUE (parseGuardedJson (juce::String (trailing), result));
    EXPECT_EQ (juce::JSON::toString (result, true), "[1]");
}

TEST (JsonInputGuard, CustomLimitsAreHonoured)
{
    // Depth 2 and 3 members per object, in the same field order as { depth, widest } above.
    const JsonInputLimits tight { 2, 3 };

    EXPECT_TRUE (jsonTextWithinLimits ("[[1]]", tight));
    EXPECT_FALSE (jsonTextWithinLimits ("[[[1]]]", tight));
    EXPECT_TRUE (jsonTextWithinLimits ("{\"a\":1,\"b\":2,\"c\":3}", tight));
    EXPECT_FALSE (jsonTextWithinLimits ("{\"a\":1,\"b\":2,\"c\":3,\"d\":4}", tight));
}

// JUCE's parser would overflow the stack on the first and take close to a
// minute on the second; both must be refused before it runs.
TEST (JsonInputGuard, HostileTextIsRefusedBeforeParsing)
{
    // 60000 unclosed brackets and 300000 members, far past both default bounds.
    const auto deepText = juce::String (std::string (60000, '['));
    const auto wideText = juce::String (objectWithMembers (300000));

    // Starting from 1 shows that refusal resets the result to void rather than leaving it
    // untouched.
    juce::var result { 1 };
    EXPECT_FALSE (parseGuardedJson (deepText, result));
    EXPECT_TRUE (result.isVoid());

    result = 1;
    EXPECT_FALSE (parseGuardedJson (wideText, result));
    EXPECT_TRUE (result.isVoid());
}

TEST (JsonInputGuard, WhatIsNotJsonIsRefusedAndLeavesAVoidResult)
{
    // Neither empty nor blank text, prose, a lone scalar nor broken syntax yields a value.
    const std::vector<std::pair<const char*, juce::String>> cases {
        { "empty", {} },
        { "blank", " \r\n\t " },
        { "prose", "Sorry, I can't help with that." },
        { "top-level number", "123" },
        { "top-level string", "\"text\"" },
        { "truncated object", "{\"a\":" },
        { "truncated array", "[1, 2" },
        { "unquoted key", "{a:1}" },
        { "missing comma", "[1 2]" },
    };

    for (const auto& [name, text] : cases)
    {
        // A non-void starting value shows that refusal clears the result.
        juce::var result { "previous" };
        EXPECT_FALSE (parseGuardedJson (text, result)) << name;
        EXPECT_TRUE (result.isVoid()) << name;
        // The one-argument form signals refusal by returning void.
        EXPECT_TRUE (parseGuardedJson (text).isVoid()) << name;
    }
}

TEST (JsonInputGuard, ParsesUtf8Documents)
{
    const auto text = juce::String::fromUTF8 ("{\"title\":\"\xe5\xa4\x9c\xe6\x9b\xb2\",\"notes\":[{\"pitch\":60}],"
                                              "\"emoji\":\"\xf0\x9f\x8e\xb9\",\"escaped\":\"\\u4e2d\"}");

    juce::var result;
    ASSERT_TRUE (parseGuardedJson (text, result));
    EXPECT_EQ (result["title"].toString(), juce::String::fromUTF8 ("\xe5\xa4\x9c\xe6\x9b\xb2"));
    EXPECT_EQ (result["emoji"].toString(), juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9"));
    EXPECT_EQ (result["escaped"].toString(), juce::String::fromUTF8 ("\xe4\xb8\xad"));
    EXPECT_EQ (static_cast<int> (result["notes"][0]["pitch"]), 60);

    EXPECT_TRUE (parseGuardedJson (text).isObject());
}

TEST (JsonInputGuard, DocumentsAtTheBoundsStillParse)
{
    juce::var deep;
    // 64 nested objects and 4096 members sit exactly on the default bounds and must parse as well
    // as scan.
    ASSERT_TRUE (parseGuardedJson (juce::String (nestedObjects (64)), deep));
    EXPECT_TRUE (deep["k"]["k"].isObject());

    juce::var wide;
    ASSERT_TRUE (parseGuardedJson (juce::String (objectWithMembers (4096)), wide));
    EXPECT_EQ (static_cast<int> (wide["m4095"]), 4095);
}

// Default limits with only the distinct-name bound changed.
JsonInputLimits namesAtMost (int names)
{
    JsonInputLimits limits;
    limits.maxDistinctMemberNames = names;
    return limits;
}

TEST (JsonInputGuard, CountsEachDistinctMemberNameOnce)
{
    // "a" and "b" each appear twice but count once, giving 2 names and a pass; adding "c" makes 3
    // and fails.
    EXPECT_TRUE (jsonTextWithinLimits (R"({"a":1,"b":{"a":2,"b":3}})", namesAtMost (2)));
    EXPECT_FALSE (jsonTextWithinLimits (R"({"a":1,"b":{"c":2}})", namesAtMost (2)));
    // Value strings and escaped quotes are not names.
    EXPECT_TRUE (jsonTextWithinLimits (R"({"a":"x","a":"y\":","a":"z\":"})", namesAtMost (1)));
    // Names are counted as the parser interns them: unescaped.
    EXPECT_TRUE (jsonTextWithinLimits (R"({"a":1,"\u0061":2})", namesAtMost (1)));
}

TEST (JsonInputGuard, RefusesIntegersThatWouldWrapAround)
{
    // Any integer whose digits go past 9223372036854775807 is refused, whether it is signed, has a
    // fraction or is malformed; the same digits inside a string pass.
    const std::pair<const char*, bool> cases[] = {
        { R"({"v":9223372036854775807})", true },
        { R"({"v":-9223372036854775807})", true },
        { R"({"v":-2147483648})", true },
        { R"({"v":9223372036854775808})", false },
        { R"({"v":18446744073709551676})", false },
        { R"({"v":- 99999999999999999999})", false },
        { R"({"v":99999999999999999999.5})", false },
        { R"({"v":-9223372036854775808})", false },      // JUCE gathers the magnitude first
        { R"({"v":9223372036854775807.5})", false },     // more digits than JUCE keeps
        { R"({"v":"99999999999999999999"})", true },     // inside a string
    };

    for (const auto& [text, fits] : cases)
        EXPECT_EQ (jsonTextWithinLimits (text), fits) << text;
}

TEST (JsonInputGuard, DistinctNamesAcrossSmallObjectsAreBoundedByDefault)
{
    // Builds objects of two members each with names n0 to n(count-1), so every object is 2 wide
    // and only the distinct-name bound is tested.
    auto namesInPairs = [] (int count)
    {
        std::string text = "[";
        for (int i = 0; i < count; i += 2)
            text += (i > 0 ? ",{\"n" : "{\"n") + std::to_string (i) + "\":0,\"n" + std::to_string (i + 1) + "\":1}";
        return text + "]";
    };

    // 4096 names pass and 4098 fail, which puts the default distinct-name bound at 4096 or 4097.
    EXPECT_TRUE (jsonTextWithinLimits (namesInPairs (4096)));
    EXPECT_FALSE (jsonTextWithinLimits (namesInPairs (4098)));
}

TEST (JsonInputGuard, TextAfterTheTopLevelValueIsNotChecked)
{
    // The parser stops at the end of the first value: prose after it may hold anything.
    EXPECT_TRUE (jsonTextWithinLimits ("{\"v\":1} total 99999999999999999999 {\"a\":"));
    // A number inside the first value is still checked even when prose follows it.
    EXPECT_FALSE (jsonTextWithinLimits ("{\"v\":99999999999999999999} done"));
}
} // namespace
} // namespace tavo::melody

namespace tavo::melody
{
namespace
{
// Every text in the shared hostile set must be refused by the scan and by the parse, and a refused
// parse must leave its result void.
TEST (JsonInputGuard, RefusesTheTextsThatOnceReachedJucesParser)
{
    for (const auto& [name, bytes] : test::hostileJsonTexts())
    {
        EXPECT_FALSE (jsonTextWithinLimits (bytes)) << name;

        juce::var result { "previous" };
        EXPECT_FALSE (parseGuardedJson (test::receivedText (bytes), result)) << name;
        EXPECT_TRUE (result.isVoid()) << name;
    }
}

// Strict JSON only: each of these is something JUCE's parser would read
// (often as something else), and the guard refuses.
TEST (JsonInputGuard, RefusesWhatIsNotStrictJson)
{
    // Each text breaks strict JSON in one way only (numbers, strings, encoding, structure or
    // number range), and each must be refused both by the scan and by parsing.
    const std::vector<std::pair<const char*, std::string>> cases {
        { "minus without a digit", "[-]" },
        { "minus and blank", "[- 1]" },
        { "plus sign", "[+1]" },
        { "leading zero", "[01]" },
        { "point without digits", "[1.]" },
        { "fraction without integer", "[.5]" },
        { "single quotes", "['a']" },
        { "unknown escape", "[\"\\a\"]" },
        { "raw control character", "[\"a\x01\"]" },
        { "lone continuation byte", "[\"\xa2\"]" },
        { "overlong encoding", "[\"\xc0\xaf\"]" },
        { "encoded surrogate", "[\"\xed\xa0\x80\"]" },
        { "byte order mark", "\xef\xbb\xbf[1]" },
        { "trailing comma", "[1,]" },
        { "comment", "[1 /* one */]" },
        { "NaN", "[NaN]" },
        { "infinite", "[1e400]" },
        { "non-JSON white space", "[1,\xe3\x80\x80" "2]" },
        { "escaped zero (JUCE ends the string there)", "[\"a\\u0000b\"]" },
        { "escaped surrogate pair (JUCE does not pair them)", "[\"\\ud83d\\ude00\"]" },
        { "escaped lone surrogate", "[\"\\udc00\"]" },
        { "empty member name (JUCE refuses it)", "{\"\":1}" },
        { "19 digits with a fraction", "[0.1234567890123456789]" },
        { "18 zeros then a digit", "[0.0000000000000000001]" },
        { "exponent 301", "[1e301]" },
        { "exponent -301", "[1e-301]" },
        { "exponent with 4 digits", "[1e1000]" },
    };

    for (const auto& [name, text] : cases)
    {
        EXPECT_FALSE (jsonTextWithinLimits (text)) << name;
        EXPECT_TRUE (parseGuardedJson (test::receivedText (text)).isVoid()) << name;
    }
}

// What the guard accepts, JUCE's own parser reads to the very same value,
// held the same way (int, int64 or double; member order; a repeated name).
TEST (JsonInputGuard, BuildsExactlyWhatJucesParserReads)
{
    // Covers int and int64 limits, doubles near the exponent and digit bounds, a repeated member
    // name, every escape, non-ASCII text, whitespace around the value and prose or stray bytes
    // after it.
    const std::vector<std::string> texts {
        R"([0,-0,-0.0,7,-7,2147483647,2147483648,-2147483647,-2147483648,9223372036854775807,-9223372036854775807])",
        R"([1.5,-2.25e-3,1E5,1e+5,0e7,123456789012345678e-300,0.000000000000000001,1e300,1e-300,4.9e-300,0.1])",
        R"([1.7976931348623157e300,123456789.123456789,-0.30000000000000004,4.9e-300])",
        R"({"a":1,"b":{"a":[true,false,null]},"a":"last","c":{}})",
        R"({"s":"\"\\\/\b\f\n\r\t\u00e9\u4E2D\uffff\u0001","k\u00e9y":"x"})",
        "{\"t\":\"\xe5\xa4\x9c\xe6\x9b\xb2\",\"e\":\"\xf0\x9f\x8e\xb9\",\"\xe5\xa4\x9c\":[]}",
        " \r\n\t[ [ ] , { } , \"\" ] \r\n",
        "[1] and prose after it",
        "{\"v\":1}\xa2\xa2 [[[[",
    };

    for (const auto& text : texts)
    {
        const auto source = test::receivedText (text);
        juce::var guarded, parsed;
        ASSERT_TRUE (parseGuardedJson (source, guarded)) << text;
        ASSERT_TRUE (juce::JSON::parse (source, parsed).wasOk()) << text;
        // On a mismatch the guarded value is printed in full beside the text, so the difference
        // can be seen.
        EXPECT_TRUE (test::sameJsonValue (guarded, parsed)) << text << "\n" << juce::JSON::toString (guarded, true);
    }
}

TEST (JsonInputGuard, KeepsJucesKindOfEachNumber)
{
    // 2147483647 fits an int while 2147483648 needs int64; -2147483648 is also int64, because its
    // magnitude is read before the sign; 1.0 stays a double and -0 an int.
    const auto parsed = parseGuardedJson (R"([2147483647,2147483648,-2147483648,1.0,-0])");
    ASSERT_TRUE (parsed.isArray());
    EXPECT_TRUE (parsed[0].isInt());
    EXPECT_TRUE (parsed[1].isInt64());
    EXPECT_EQ (static_cast<juce::int64> (parsed[2]), -2147483648LL);
    EXPECT_TRUE (parsed[2].isInt64());
    EXPECT_TRUE (parsed[3].isDouble());
    EXPECT_TRUE (parsed[4].isInt());
}
} // namespace
} // namespace tavo::melody
