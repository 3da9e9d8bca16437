// The shape check ahead of JUCE's XML reader: it follows the text the way the
// reader does and refuses what would make the reader recurse, grow without
// bound or loop.
#include "melody/common/XmlShapeCheck.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo::melody::test
{
namespace
{
// The default limits are used to build inputs exactly at a limit and one step past it.
constexpr XmlShapeLimits defaultLimits;

std::string repeatedText (const std::string& unit, int count)
{
    std::string text;
    text.reserve (unit.size() * (std::size_t) count);
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// The document the saved-state reference writes (tests/plugin/golden).
std::string writtenDocument()
{
    juce::StringArray lines;
    // The saved document is the first line of the golden file.
    lines.addLines (testSourceFile ("plugin/golden/state_golden.txt").loadFileAsString());
    return lines[0].toStdString();
}

struct ShapeCase
{
    const char* name;
    std::string text;
    XmlShape expected;
};

// Depth opening tags followed by as many closing ones, so nested (2) is "<a><a></a></a>".
std::string nested (int depth)
{
    return repeatedText ("<a>", depth) + repeatedText ("</a>", depth);
}

TEST (XmlShapeCheck, FollowsTheReaderAndRefusesHazards)
{
    std::string manyNames = "<a";
    // The loop runs maxDistinctNames + 1 times (0 through the limit inclusive), giving one
    // attribute name more than the limit even before the element's own name is counted.
    for (int i = 0; i <= defaultLimits.maxDistinctNames; ++i)
        manyNames += " n" + std::to_string (i) + "=\"\"";
    manyNames += "/>";

    // The quote and comment rows hide two closing tags. A scanner that counted them would see the
    // depth drop and pass, but the check must reach maxDepth + 1 and report tooDeep. The last row
    // holds one root plus maxNodes children.
    const std::vector<ShapeCase> cases {
        { "written document", writtenDocument(), XmlShape::ok },
        { "header, comments and instructions before the root", "<?xml version=\"1.0\"?>\n<!-- c --><?pi x?> <a b='1' c = \"&amp;&LT;&#10;&#x1F600;\"><!-- ></a> --><![CDATA[</a>]]>text &quot;</a>", XmlShape::ok },
        { "ends at the root", "<a/><<<&junk", XmlShape::ok },
        { "nesting at the limit", nested (defaultLimits.maxDepth), XmlShape::ok },
        { "nesting over the limit", nested (defaultLimits.maxDepth + 1), XmlShape::tooDeep },
        { "100 000 nested elements", nested (100000), XmlShape::tooDeep },
        { "closing tags hidden in quotes", "<a x=\"</a></a>\">" + nested (defaultLimits.maxDepth) + "</a>", XmlShape::tooDeep },
        { "closing tags hidden in a comment", "<a><!--</a></a>-->" + nested (defaultLimits.maxDepth) + "</a>", XmlShape::tooDeep },
        { "instruction followed by text (the reader never returns)", "<a> <?pi?>y</a>", XmlShape::malformed },
        { "instruction inside the root", "<a><?pi?><b/></a>", XmlShape::malformed },
        { "unknown entity", "<a>&nbsp;</a>", XmlShape::malformed },
        { "numeric entity without digits", "<a>&#x</a><a></a>", XmlShape::malformed },
        { "numeric entity too long", "<a b=\"&#1234567890123;\"/>", XmlShape::malformed },
        { "unterminated comment", "<a><!-- </a>", XmlShape::malformed },
        { "unterminated quote", "<a b=\"/>", XmlShape::malformed },
        { "unclosed root", "<a><b></b>", XmlShape::malformed },
        { "attribute without value", "<a b/>", XmlShape::malformed },
        { "gap before the name", "< a/>", XmlShape::malformed },
        { "no element", "  ", XmlShape::malformed },
        { "declaration with entities", "<!DOCTYPE a [<!ENTITY e \"<b>\">]><a>&e;</a>", XmlShape::declaration },
        { "binary attribute claiming 2 GB", "<a base64:b=\"2000000000.\"/>", XmlShape::binaryAttribute },
        { "broken UTF-8 hiding a tag", "<a>\xf0</a></a><b/></a>", XmlShape::invalidUtf8 },
        { "UTF-8 lead byte at the end", "<a/>\xe9", XmlShape::invalidUtf8 },
        { "too many names", manyNames, XmlShape::tooManyNames },
        { "too many elements", "<a>" + repeatedText ("<b/>", defaultLimits.maxNodes) + "</a>", XmlShape::tooManyNodes },
    };

    for (const auto& testCase : cases)
        EXPECT_EQ (checkXmlShape (testCase.text.data(), testCase.text.size()), testCase.expected) << testCase.name;
}

TEST (XmlShapeCheck, StopsAtTheFirstZeroByte)
{
    // Reading stops at the zero byte, so the 0xff after it is never judged as UTF-8.
    const std::string text ("<a/>\0\xff", 6);
    EXPECT_EQ (checkXmlShape (text.data(), text.size()), XmlShape::ok);
    // Cut at the zero byte, only "<a>" remains, an unclosed root.
    const std::string cut ("<a>\0</a>", 8);
    EXPECT_EQ (checkXmlShape (cut.data(), cut.size()), XmlShape::malformed);
}

TEST (XmlShapeCheck, HoldsTheLimitsItIsGiven)
{
    constexpr XmlShapeLimits tight { 2, 3, 3 };
    // Each failing row goes one step past a tight limit: three levels deep, four elements, or four
    // names counting the element and its three attributes.
    const std::pair<std::string, XmlShape> cases[] = {
        { "<a><b/></a>", XmlShape::ok },
        { "<a><b><c></c></b></a>", XmlShape::tooDeep },
        { "<a><b/><b/><b/></a>", XmlShape::tooManyNodes },
        { "<a b=\"1\" c=\"2\" d=\"3\"/>", XmlShape::tooManyNames },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (checkXmlShape (text.data(), text.size(), tight), expected) << text;
}

TEST (XmlShapeCheck, RefusesNoText)
{
    // Null text is refused as malformed, whatever size is given.
    EXPECT_EQ (checkXmlShape (nullptr, 10), XmlShape::malformed);
}
} // namespace
} // namespace tavo::melody::test
