#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace tavo::melody
{
namespace
{
std::string nestedArrays (int depth, const std::string& innermost = "1")
{
    return std::string (static_cast<size_t> (depth), '[') + innermost + std::string (static_cast<size_t> (depth), ']');
}

std::string nestedObjects (int depth)
{
    std::string text;

    for (int i = 0; i < depth; ++i)
        text += "{\"k\":";

    text += "1";
    text += std::string (static_cast<size_t> (depth), '}');
    return text;
}

std::string objectWithMembers (int count)
{
    std::string text = "{";

    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "\"m" : ",\"m") + std::to_string (i) + "\":" + std::to_string (i);

    return text + "}";
}

std::string arrayWithItems (int count)
{
    std::string text = "[0";

    for (int i = 1; i < count; ++i)
        text += ",0";

    return text + "]";
}

struct ScanCase
{
    const char* name;
    std::string text;
    bool withinLimits;
};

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

    for (const auto& c : cases)
        EXPECT_EQ (jsonTextWithinLimits (c.text), c.withinLimits) << c.name;
}

TEST (JsonInputGuard, MembersAreCountedPerObject)
{
    // Two siblings with 3000 members each, and an outer object whose own
    // members are few although its children hold thousands.
    const auto siblings = "[" + objectWithMembers (3000) + "," + objectWithMembers (3000) + "]";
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

    const std::vector<ScanCase> cases {
        { "brackets in a string", "[\"" + deep + "\"]", true },
        { "escaped quote keeps the string open", "[\"\\\"" + deep + "\"]", true },
        { "escaped letter then the closing quote", "[\"line\\n\"," + nestedArrays (64) + "]", false },
        { "escaped backslash closes the string", "[\"\\\\\"," + nestedArrays (64) + "]", false },
        { "two escaped backslashes then a quote", "[\"a\\\\\\\\\", " + nestedArrays (63) + "]", true },
        { "single-quoted string", "['" + deep + "', 1]", true },
        { "double quote inside single quotes", "['\"', " + nestedArrays (64) + "]", false },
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
    juce::var value;
    int depth = 0;
    int widestObject = 0;
};

juce::String trickyText (juce::Random& random)
{
    static const char* const pieces[] = { "[", "]", "{", "}", ":", ",", "\\", "\"", "'", "\n", "\a", "a", "\xe6\x97\x8b" };
    constexpr int pieceCount = static_cast<int> (std::size (pieces));
    juce::String text;

    for (int i = random.nextInt (6); --i >= 0;)
        text += juce::String::fromUTF8 (pieces[random.nextInt (pieceCount)]);

    return text;
}

RandomDocument randomDocument (juce::Random& random, int level)
{
    const auto kind = level >= 12 ? random.nextInt (3) : random.nextInt (5);

    if (kind == 0) return { random.nextInt (100), 0, 0 };
    if (kind == 1) return { 0.5, 0, 0 };
    if (kind == 2) return { trickyText (random), 0, 0 };

    RandomDocument result;
    const auto count = random.nextInt (kind == 3 ? 5 : 9);
    juce::Array<juce::var> items;
    auto* object = new juce::DynamicObject();

    for (int i = 0; i < count; ++i)
    {
        auto child = randomDocument (random, level + 1);
        result.depth = std::max (result.depth, child.depth);
        result.widestObject = std::max (result.widestObject, child.widestObject);

        if (kind == 3)
            items.add (child.value);
        else
            object->setProperty (juce::String (i) + trickyText (random), child.value);
    }

    result.depth += 1;

    if (kind == 3)
    {
        delete object;
        result.value = items;
        return result;
    }

    result.widestObject = std::max (result.widestObject, count);
    result.value = juce::var (object);
    return result;
}

TEST (JsonInputGuard, RandomDocumentsAreMeasuredExactly)
{
    juce::Random random (20240611);
    int containers = 0;

    for (int i = 0; i < 300; ++i)
    {
        const auto document = randomDocument (random, 0);

        if (document.depth == 0)
            continue;

        ++containers;
        const auto text = toJsonUtf8 (document.value, { i % 2 == 0 ? JsonSpacing::none : JsonSpacing::multiLine });
        const auto widest = std::max (document.widestObject, 1);

        EXPECT_TRUE (jsonTextWithinLimits (text, { document.depth, widest })) << text;
        EXPECT_FALSE (jsonTextWithinLimits (text, { document.depth - 1, widest })) << text;

        if (document.widestObject > 0)
        {
            EXPECT_FALSE (jsonTextWithinLimits (text, { document.depth, document.widestObject - 1 })) << text;
        }
    }

    EXPECT_GT (containers, 100);
}

TEST (JsonInputGuard, OnlyTheFirstTopLevelValueIsScanned)
{
    const auto trailing = "[1]  " + nestedArrays (500);

    EXPECT_TRUE (jsonTextWithinLimits (trailing));
    // A zero byte ends the text, as it ends a juce::String.
    EXPECT_TRUE (jsonTextWithinLimits (std::string_view ("[\0[[[[]]]]]", 11), { 2, 10 }));

    juce::var result;
    ASSERT_TRUE (parseGuardedJson (juce::String (trailing), result));
    EXPECT_EQ (juce::JSON::toString (result, true), "[1]");
}

TEST (JsonInputGuard, CustomLimitsAreHonoured)
{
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
    const auto deepText = juce::String (std::string (60000, '['));
    const auto wideText = juce::String (objectWithMembers (300000));

    juce::var result { 1 };
    EXPECT_FALSE (parseGuardedJson (deepText, result));
    EXPECT_TRUE (result.isVoid());

    result = 1;
    EXPECT_FALSE (parseGuardedJson (wideText, result));
    EXPECT_TRUE (result.isVoid());
}

TEST (JsonInputGuard, WhatIsNotJsonIsRefusedAndLeavesAVoidResult)
{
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
        juce::var result { "previous" };
        EXPECT_FALSE (parseGuardedJson (text, result)) << name;
        EXPECT_TRUE (result.isVoid()) << name;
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
    ASSERT_TRUE (parseGuardedJson (juce::String (nestedObjects (64)), deep));
    EXPECT_TRUE (deep["k"]["k"].isObject());

    juce::var wide;
    ASSERT_TRUE (parseGuardedJson (juce::String (objectWithMembers (4096)), wide));
    EXPECT_EQ (static_cast<int> (wide["m4095"]), 4095);
}

JsonInputLimits namesAtMost (int names)
{
    JsonInputLimits limits;
    limits.maxDistinctMemberNames = names;
    return limits;
}

TEST (JsonInputGuard, CountsEachDistinctMemberNameOnce)
{
    EXPECT_TRUE (jsonTextWithinLimits (R"({"a":1,"b":{"a":2,"b":3}})", namesAtMost (2)));
    EXPECT_FALSE (jsonTextWithinLimits (R"({"a":1,"b":{"c":2}})", namesAtMost (2)));
    // Value strings, single-quoted strings and escaped quotes are not names.
    EXPECT_TRUE (jsonTextWithinLimits (R"({"a":"x","a":'y":',"a":"z\":"})", namesAtMost (1)));
    // Whatever may be white space to the parser does not hide a name.
    EXPECT_FALSE (jsonTextWithinLimits ("{\"a\":1,\"b\"\xe3\x80\x80:2}", namesAtMost (1)));
}

TEST (JsonInputGuard, RefusesIntegersThatWouldWrapAround)
{
    const std::pair<const char*, bool> cases[] = {
        { R"({"v":9223372036854775807})", true },
        { R"({"v":-9223372036854775807})", true },
        { R"({"v":00009223372036854775807})", true },
        { R"({"v":9223372036854775808})", false },
        { R"({"v":18446744073709551676})", false },
        { R"({"v":- 99999999999999999999})", false },
        { R"({"v":99999999999999999999.5})", false },
        { R"({"v":0.99999999999999999999})", true },     // fraction digits
        { R"({"v":1e99999999999999999999})", true },     // exponent digits
        { R"({"v":1E-99999999999999999999})", true },
        { R"({"v":"99999999999999999999"})", true },     // inside a string
        { R"({"v":'99999999999999999999'})", true },
    };

    for (const auto& [text, fits] : cases)
        EXPECT_EQ (jsonTextWithinLimits (text), fits) << text;
}

TEST (JsonInputGuard, DistinctNamesAcrossSmallObjectsAreBoundedByDefault)
{
    auto namesInPairs = [] (int count)
    {
        std::string text = "[";
        for (int i = 0; i < count; i += 2)
            text += (i > 0 ? ",{\"n" : "{\"n") + std::to_string (i) + "\":0,\"n" + std::to_string (i + 1) + "\":1}";
        return text + "]";
    };

    EXPECT_TRUE (jsonTextWithinLimits (namesInPairs (4096)));
    EXPECT_FALSE (jsonTextWithinLimits (namesInPairs (4098)));
}

TEST (JsonInputGuard, TextAfterTheTopLevelValueIsNotChecked)
{
    // The parser stops at the end of the first value: prose after it may hold anything.
    EXPECT_TRUE (jsonTextWithinLimits ("{\"v\":1} total 99999999999999999999 {\"a\":"));
    EXPECT_FALSE (jsonTextWithinLimits ("{\"v\":99999999999999999999} done"));
}
} // namespace
} // namespace tavo::melody
