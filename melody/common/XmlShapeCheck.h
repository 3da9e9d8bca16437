#pragma once

#include <cstddef>

namespace tavo::melody
{
// Every XML text from outside (the plug-in's state inside a host project) is
// checked here before JUCE's reader sees it. That reader recurses once per
// nested element, keeps every attribute and element name in a global pool
// with a linear insert, decodes "base64:" attributes into a block of whatever
// size the text claims, and loops for ever on some texts (broken or overlong
// UTF-8 that hides or shows a '<', a processing instruction followed by text
// inside the root). The only XML this system reads nests four deep and uses
// fewer than 50 names.
struct XmlShapeLimits
{
    int maxDepth = 64;              // nested elements, the root counting as 1
    int maxNodes = 262144;          // elements, text runs and CDATA sections
    int maxDistinctNames = 256;     // different element and attribute names
};

enum class XmlShape
{
    ok,
    malformed,             // something JUCE's reader would fail on, or an entity other than the five named and numeric ones
    invalidUtf8,
    declaration,           // a DOCTYPE: its entities could expand to any size
    binaryAttribute,       // an attribute named "base64:..."
    tooDeep,
    tooManyNodes,
    tooManyNames
};

// Follows the text the way juce::XmlDocument reads it (up to the first zero
// byte, or `size`), in one pass and without recursion, up to the end of the
// root element; what follows the root is not read. Only well-formed UTF-8
// passes. Never throws.
XmlShape checkXmlShape (const char* text, std::size_t size, XmlShapeLimits limits = {});
} // namespace tavo::melody
