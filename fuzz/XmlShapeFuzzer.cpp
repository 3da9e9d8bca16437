// Feeds arbitrary bytes to the XML shape check. Whatever it accepts must be
// read by JUCE's own XML reader (the one the saved state uses) without a hang
// (libFuzzer's -timeout), a sanitizer finding or a failure, and the element
// tree the reader builds must stay within the limits the check held the text
// to. A tighter limit may only refuse more.
#include "melody/common/XmlShapeCheck.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
struct TreeSize
{
    int depth = 0;
    int elements = 0;
};

// Walks the parsed tree without recursion.
TreeSize sizeOf (const juce::XmlElement& root)
{
    TreeSize size;
    std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };
    while (! pending.empty())
    {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        if (element->isTextElement())
            continue;
        ++size.elements;
        size.depth = std::max (size.depth, depth);
        for (const auto* child : element->getChildIterator())
            pending.emplace_back (child, depth + 1);
    }
    return size;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tavo::melody;

    const auto* text = reinterpret_cast<const char*> (data);
    const XmlShapeLimits limits;
    const auto shape = checkXmlShape (text, size, limits);

    const XmlShapeLimits tight { 4, 16, 8 };
    if (checkXmlShape (text, size, tight) == XmlShape::ok && shape != XmlShape::ok)
        std::abort();   // a tighter limit accepted what the defaults refused

    if (shape != XmlShape::ok)
        return 0;

    // As the saved state hands it on: the bytes with their length (the check
    // has already stopped at the first zero byte, as JUCE's reader does).
    const auto parsed = juce::parseXML (juce::String::fromUTF8 (text, (int) size));
    if (parsed == nullptr)
        std::abort();   // accepted what JUCE's reader refuses

    const auto tree = sizeOf (*parsed);
    if (tree.depth > limits.maxDepth || tree.elements > limits.maxNodes)
        std::abort();   // the reader saw more nesting or more elements than the check
    return 0;
}
