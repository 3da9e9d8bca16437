#include "melody/common/XmlShapeCheck.h"

#include "melody/common/Utf8.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace tavo::melody
{
namespace
{
bool isXmlSpace (char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The identifier characters of JUCE's reader, ASCII only: a name with other
// characters is refused.
bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.';
}

char asciiLower (char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c;
}

bool isHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class XmlShapeScanner
{
public:
    XmlShapeScanner (const char* text, std::size_t size, XmlShapeLimits shapeLimits)
        : p (text), end (text + ::strnlen (text, size)), limits (shapeLimits)
    {
    }

    XmlShape run()
    {
        // JUCE's character pointer steps over as many bytes as a lead byte
        // announces without looking at them, and decodes overlong forms: a
        // broken or overlong sequence hides a '<' or '>' from the reader or
        // shows it one this scan never saw (C0 BC reads as '<'), and the
        // reader can then loop for ever. Only well-formed UTF-8 goes on.
        if (! isWellFormedUtf8 (std::string_view (p, (std::size_t) (end - p))))
            return XmlShape::invalidUtf8;

        // Before the root: white space, comments and processing instructions
        // (the XML declaration among them).
        if (! skipSpace (true) || p >= end)
            return XmlShape::malformed;
        if (startsWith ("<!DOCTYPE"))
            return XmlShape::declaration;
        if (*p != '<')
            return XmlShape::malformed;

        int depth = 0;
        for (;;)
        {
            bool opened = false;
            if (const auto shape = readTag (opened); shape != XmlShape::ok)
                return shape;
            if (opened && ++depth > limits.maxDepth)
                return XmlShape::tooDeep;
            if (depth == 0)
                return XmlShape::ok;

            if (const auto shape = readContent (depth); shape != XmlShape::ok || depth == 0)
                return shape;
        }
    }

private:
    const char* p;
    const char* const end;
    const XmlShapeLimits limits;
    int nodes = 0;
    std::unordered_set<std::string_view> names;

    bool startsWith (std::string_view text) const noexcept
    {
        return (std::size_t) (end - p) >= text.size() && std::memcmp (p, text.data(), text.size()) == 0;
    }

    bool startsWithIgnoringCase (std::string_view text) const noexcept
    {
        if ((std::size_t) (end - p) < text.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (asciiLower (p[i]) != text[i])
                return false;
        return true;
    }

    bool skipPast (std::string_view terminator) noexcept
    {
        const auto* found = std::search (p, end, terminator.begin(), terminator.end());
        if (found == end)
            return false;
        p = found + terminator.size();
        return true;
    }

    // White space and comments, and processing instructions where allowed.
    // Inside the root a processing instruction is refused: JUCE's reader loops
    // forever on one that is followed by text.
    bool skipSpace (bool allowInstructions) noexcept
    {
        for (;;)
        {
            while (p < end && isXmlSpace (*p))
                ++p;

            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                p += 2;
                if (! allowInstructions || ! skipPast ("?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    XmlShape countNode() noexcept
    {
        return ++nodes > limits.maxNodes ? XmlShape::tooManyNodes : XmlShape::ok;
    }

    XmlShape readName (std::string_view& name)
    {
        const auto* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        name = std::string_view (start, (std::size_t) (p - start));
        if (name.empty())
            return XmlShape::malformed;

        names.insert (name);
        return (int) names.size() > limits.maxDistinctNames ? XmlShape::tooManyNames : XmlShape::ok;
    }

    // "&" and one of the five named entities or a numeric one; anything else
    // makes JUCE's reader skip text unpredictably.
    XmlShape readEntity() noexcept
    {
        ++p;
        for (const std::string_view named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWithIgnoringCase (named))
            {
                p += named.size();
                return XmlShape::ok;
            }
        }

        if (p >= end || *p != '#')
            return XmlShape::malformed;
        ++p;

        const bool hex = p < end && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        const int maxDigits = hex ? 8 : 12;

        int digits = 0;
        while (p < end && (hex ? isHexDigit (*p) : (*p >= '0' && *p <= '9')))
        {
            ++p;
            if (++digits > maxDigits)
                return XmlShape::malformed;
        }
        if (digits == 0 || p >= end || *p != ';')
            return XmlShape::malformed;
        ++p;
        return XmlShape::ok;
    }

    XmlShape readQuoted() noexcept
    {
        const auto quote = *p++;
        while (p < end && *p != quote)
        {
            if (*p == '&')
            {
                if (const auto shape = readEntity(); shape != XmlShape::ok)
                    return shape;
            }
            else
            {
                ++p;
            }
        }
        if (p >= end)
            return XmlShape::malformed;
        ++p;
        return XmlShape::ok;
    }

    // At '<': the name and attributes of an element, up to "/>" or ">".
    XmlShape readTag (bool& opened)
    {
        ++p;
        std::string_view name;
        if (const auto shape = readName (name); shape != XmlShape::ok)
            return shape;
        if (const auto shape = countNode(); shape != XmlShape::ok)
            return shape;

        for (;;)
        {
            if (! skipSpace (false) || p >= end)
                return XmlShape::malformed;
            if (startsWith ("/>"))
            {
                p += 2;
                opened = false;
                return XmlShape::ok;
            }
            if (*p == '>')
            {
                ++p;
                opened = true;
                return XmlShape::ok;
            }

            std::string_view attribute;
            if (const auto shape = readName (attribute); shape != XmlShape::ok)
                return shape;
            if (attribute.substr (0, 7) == "base64:")
                return XmlShape::binaryAttribute;
            if (! skipSpace (false) || p >= end || *p != '=')
                return XmlShape::malformed;
            ++p;
            if (! skipSpace (false) || p >= end || (*p != '"' && *p != '\''))
                return XmlShape::malformed;
            if (const auto shape = readQuoted(); shape != XmlShape::ok)
                return shape;
        }
    }

    // A run of character data up to the next '<'.
    XmlShape readText() noexcept
    {
        if (const auto shape = countNode(); shape != XmlShape::ok)
            return shape;
        while (p < end && *p != '<')
        {
            if (*p == '&')
            {
                if (const auto shape = readEntity(); shape != XmlShape::ok)
                    return shape;
            }
            else
            {
                ++p;
            }
        }
        return p < end ? XmlShape::ok : XmlShape::malformed;
    }

    // The children of open elements, up to the next opening tag (p at its '<')
    // or until the root closes (depth 0).
    XmlShape readContent (int& depth)
    {
        for (;;)
        {
            if (! skipSpace (false) || p >= end)
                return XmlShape::malformed;

            if (*p != '<')
            {
                if (const auto shape = readText(); shape != XmlShape::ok)
                    return shape;
            }
            else if (startsWith ("</"))
            {
                if (! skipPast (">"))
                    return XmlShape::malformed;
                if (--depth == 0)
                    return XmlShape::ok;
            }
            else if (startsWith ("<![CDATA["))
            {
                p += 9;
                if (! skipPast ("]]>"))
                    return XmlShape::malformed;
                if (const auto shape = countNode(); shape != XmlShape::ok)
                    return shape;
            }
            else if (startsWith ("<!"))
            {
                return XmlShape::malformed;
            }
            else
            {
                return XmlShape::ok;
            }
        }
    }
};
} // namespace

XmlShape checkXmlShape (const char* text, std::size_t size, XmlShapeLimits limits)
{
    if (text == nullptr)
        return XmlShape::malformed;
    return XmlShapeScanner (text, size, limits).run();
}
} // namespace tavo::melody
