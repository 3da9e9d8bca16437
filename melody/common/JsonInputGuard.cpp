#include "melody/common/JsonInputGuard.h"

#include <array>
#include <vector>

namespace tavo::melody
{
namespace
{
// One open container of the scan: an object counts its members, an array
// does not count anything.
constexpr int notAnObject = -1;

class NestingScan
{
public:
    explicit NestingScan (JsonInputLimits limitsToUse) : limits (limitsToUse) {}

    bool withinLimits (std::string_view text)
    {
        for (const char c : text)
        {
            // The character after a backslash in a string is taken as it is.
            if (escaped)
            {
                escaped = false;
                continue;
            }

            if (! isStructural (c))
                continue;

            if (c == 0)
                return true;

            if (quote != 0)
            {
                skipStringCharacter (c);
                continue;
            }

            switch (c)
            {
                // JUCE reads single-quoted strings as values too.
                case '"':
                case '\'':
                    quote = c;
                    break;

                case '{':
                case '[':
                    if (! open (c == '{' ? 0 : notAnObject))
                        return false;
                    break;

                case '}':
                case ']':
                    if (closeAndCheckTopLevelEnded())
                        return true;
                    break;

                case ':':
                    if (! countMember())
                        return false;
                    break;

                default:
                    break;
            }
        }

        return true;
    }

private:
    // Bytes that can change the scan's state; everything else (letters,
    // digits, whitespace, UTF-8 sequences) is skipped in one test.
    static bool isStructural (char c)
    {
        static constexpr auto table = []
        {
            std::array<bool, 256> t {};

            for (const unsigned char b : std::string_view ("\"'\\{}[]:"))
                t[b] = true;

            t[0] = true;
            return t;
        }();

        return table[static_cast<unsigned char> (c)];
    }

    void skipStringCharacter (char c)
    {
        if (c == '\\')
            escaped = true;
        else if (c == quote)
            quote = 0;
    }

    bool open (int memberCount)
    {
        if (static_cast<int> (openContainers.size()) >= limits.maxDepth)
            return false;

        openContainers.push_back (memberCount);
        return true;
    }

    // JUCE's parser stops reading once the first top-level value is closed.
    bool closeAndCheckTopLevelEnded()
    {
        if (openContainers.empty())
            return false;

        openContainers.pop_back();
        return openContainers.empty();
    }

    // Each member of an object has exactly one ':' at the object's own level.
    bool countMember()
    {
        if (openContainers.empty() || openContainers.back() == notAnObject)
            return true;

        return ++openContainers.back() <= limits.maxMembersPerObject;
    }

    JsonInputLimits limits;
    std::vector<int> openContainers;
    char quote = 0;
    bool escaped = false;
};
} // namespace

bool jsonTextWithinLimits (std::string_view utf8Text, JsonInputLimits limits)
{
    return NestingScan (limits).withinLimits (utf8Text);
}

bool jsonTextWithinLimits (const juce::String& text, JsonInputLimits limits)
{
    // A juce::String holds UTF-8 up to its terminating zero (strlen is far
    // cheaper than getNumBytesAsUTF8, which decodes every character).
    return jsonTextWithinLimits (std::string_view (text.toRawUTF8()), limits);
}

bool parseGuardedJson (const juce::String& text, juce::var& result, JsonInputLimits limits)
{
    result = juce::var();

    try
    {
        if (! jsonTextWithinLimits (text, limits))
            return false;

        juce::var parsed;

        // JUCE reports blank text as a success with a void result.
        if (juce::JSON::parse (text, parsed).failed() || parsed.isVoid())
            return false;

        result = std::move (parsed);
        return true;
    }
    catch (...)
    {
        result = juce::var();
        return false;
    }
}

juce::var parseGuardedJson (const juce::String& text, JsonInputLimits limits)
{
    juce::var result;
    parseGuardedJson (text, result, limits);
    return result;
}
} // namespace tavo::melody
