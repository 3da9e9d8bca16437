/*
 * Checks the JSON writers toJsonUtf8 and toJsonText against golden records from a tab-separated
 * file and against hand-written cases. A "doc" record holds a hex-encoded input and one
 * hex-encoded expected text per spacing, in the order multiLine, singleLine, none. A "num" record
 * holds a double, a decimal-place limit and the expected text. The other cases cover each var
 * kind, non-finite doubles, an object with no JSON form, raw bytes in strings and the default
 * format.
 */
#include "melody/common/JsonText.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace tavo::melody
{
namespace
{
// Listed in the same order as a doc record's three expected-text fields.
constexpr JsonSpacing allSpacings[] = { JsonSpacing::multiLine, JsonSpacing::singleLine, JsonSpacing::none };

// Hex lets golden fields hold any byte; the length comes from the block, so zero bytes are kept.
std::string bytesFromHex (const juce::String& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// A readable name for failure messages; a value outside the enum gives an empty string.
std::string spacingName (JsonSpacing spacing)
{
    switch (spacing)
    {
        case JsonSpacing::multiLine:  return "multiLine";
        case JsonSpacing::singleLine: return "singleLine";
        case JsonSpacing::none:       return "none";
    }

    return {};
}

// The tab-separated fields of every golden record of one kind ("doc" or
// "num"); a record with the wrong number of fields is a broken golden file.
std::vector<juce::StringArray> goldenRecords (const juce::String& kind, int fieldCount)
{
    juce::StringArray lines;
    lines.addLines (test::testSourceFile ("common/golden/json_golden.txt").loadFileAsString());

    std::vector<juce::StringArray> records;

    for (const auto& line : lines)
    {
        if (! line.startsWith (kind + "\t"))
            continue;

        // No quote characters are given, so the line splits at every tab.
        records.push_back (juce::StringArray::fromTokens (line, "\t", {}));
        // Checked per record, so a short record is reported with its line.
        EXPECT_EQ (records.back().size(), fieldCount) << line;
    }

    return records;
}

// Documents and expected texts made by tests/common/golden/make_json_golden.py
// from Python's json module.
TEST (JsonTextGolden, DocumentsMatchForEverySpacing)
{
    const auto records = goldenRecords ("doc", 6);
    ASSERT_GE (records.size(), 10u);

    for (const auto& fields : records)
    {
        const auto& name = fields[1];

        juce::var wrapped;
        // The golden input is an array whose element 0 is the document under test.
        ASSERT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (bytesFromHex (fields[2]).c_str()), wrapped).wasOk()) << name;
        const auto value = wrapped[0];

        for (int i = 0; i < 3; ++i)
        {
            const auto spacing = allSpacings[i];
            // Fields 3 to 5 hold the expected texts, one per spacing.
            const auto expected = bytesFromHex (fields[3 + i]);

            EXPECT_EQ (toJsonUtf8 (value, { spacing }), expected) << name << " / " << spacingName (spacing);
            EXPECT_EQ (toJsonText (value, { spacing }).toStdString(), expected) << name << " / " << spacingName (spacing);
        }
    }
}

// Includes every expectation JUCE 8 publishes in its own JSON tests
// (1 -> "1.0", 1234567 -> "1.234567e6", 0.000006 -> "6.0e-6", ...).
TEST (JsonTextGolden, DoublesMatchForEveryDecimalLimit)
{
    const auto records = goldenRecords ("num", 4);
    ASSERT_GE (records.size(), 14u);

    for (const auto& fields : records)
    {
        // The double is read from its text field, so its exact value comes from strtod.
        const auto value = std::strtod (fields[1].toRawUTF8(), nullptr);
        const auto maxDecimalPlaces = fields[2].getIntValue();

        EXPECT_EQ (toJsonUtf8 (value, { JsonSpacing::none, maxDecimalPlaces }), fields[3].toStdString())
            << fields[1] << " with at most " << maxDecimalPlaces << " decimals";
    }
}

struct ScalarCase
{
    const char* name;
    juce::var value;
    const char* expected;
};

TEST (JsonText, ScalarsOfEveryVarType)
{
    const std::vector<ScalarCase> cases {
        { "void", juce::var(), "null" },
        { "undefined", juce::var::undefined(), "undefined" },
        { "true", true, "true" },
        { "false", false, "false" },
        { "int", -2147483647 - 1, "-2147483648" },
        { "int64", juce::int64 { 9007199254740993LL }, "9007199254740993" },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), "null" },
        { "+infinity", std::numeric_limits<double>::infinity(), "null" },
        { "-infinity", -std::numeric_limits<double>::infinity(), "null" },
        { "double", 0.25, "0.25" },
    };

    for (const auto& c : cases)
        for (const auto spacing : allSpacings)
            EXPECT_EQ (toJsonUtf8 (c.value, { spacing }), c.expected) << c.name << " / " << spacingName (spacing);
}

TEST (JsonText, NonFiniteDoublesInsideContainersBecomeNull)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("level", std::numeric_limits<double>::infinity());
    object->setProperty ("values", juce::Array<juce::var> { 1.5, std::nan ("") });

    EXPECT_EQ (toJsonText (juce::var (object), { JsonSpacing::none }), "{\"level\":null,\"values\":[1.5,null]}");
}

// A reference-counted object that is not a DynamicObject has no JSON form:
// JUCE writes nothing for it, and so do we (the rest of the document stays).
TEST (JsonText, ObjectThatIsNotADynamicObjectWritesNothing)
{
    struct Opaque : juce::ReferenceCountedObject
    {
    };

    const juce::Array<juce::var> items { 1, juce::var (new Opaque()), 2 };
    // singleLine puts ", " between items, so the missing middle item leaves ", , ".
    EXPECT_EQ (toJsonUtf8 (items, { JsonSpacing::singleLine }), "[1, , 2]");
}

TEST (JsonText, StringsBuiltInCodeKeepTheirBytes)
{
    const auto text = juce::String::fromUTF8 ("\xe5\xa4\x9c\xe6\x9b\xb2\x07\x7f\xf0\x9f\x8e\xb9");
    EXPECT_EQ (toJsonUtf8 (text), "\"\xe5\xa4\x9c\xe6\x9b\xb2\\u0007\x7f\xf0\x9f\x8e\xb9\"");
}

TEST (JsonText, DefaultFormatIsMultiLineWithFifteenDecimals)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("third", 1.0 / 3.0);
    object->setProperty ("tempo", 123.456);

    // The default is multiLine with CRLF line ends and a two-space indent; at 15 decimals, 123.456
    // shows its binary rounding error.
    EXPECT_EQ (toJsonUtf8 (juce::var (object)),
               "{\r\n  \"third\": 0.333333333333333,\r\n  \"tempo\": 123.456000000000003\r\n}");
}
} // namespace
} // namespace tavo::melody
