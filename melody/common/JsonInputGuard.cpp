#include "melody/common/JsonInputGuard.h"

#include <array>
#include <unordered_set>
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

    // `end` receives how much of the text the parser will read.
    bool withinLimits (std::string_view text, std::size_t& end)
    {
        end = text.size();

        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const char c = text[i];

            // The character after a backslash in a string is taken as it is.
            if (escaped)
            {
                escaped = false;
                continue;
            }

            if (! isStructural (c))
                continue;

            if (c == 0)
            {
                end = i;
                return true;
            }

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
                    {
                        end = i + 1;
                        return true;
                    }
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

inline constexpr std::string_view largestParsableInteger = "9223372036854775807";

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

// Skips what may stand between a member name and its ':'. Bytes of non-ASCII
// characters are skipped too, as they may be white space to the parser; at
// worst a value string then counts as a name.
std::size_t skipSeparators (std::string_view text, std::size_t position)
{
    while (position < text.size())
    {
        const auto byte = static_cast<unsigned char> (text[position]);
        if (byte != ' ' && (byte < 9 || byte > 13) && byte < 0x80)
            break;
        ++position;
    }
    return position;
}

// The end of a string that starts after its opening quote: the position of
// the closing quote, or the text's size when it is not closed.
std::size_t endOfString (std::string_view text, std::size_t position, char quote)
{
    while (position < text.size() && text[position] != quote && text[position] != 0)
        position += text[position] == '\\' ? 2 : 1;

    return position < text.size() && text[position] == quote ? position : text.size();
}

// Digits after a '.', an 'e' or an exponent's sign belong to a fraction or an
// exponent, which the parser reads as a double.
bool startsIntegerPart (std::string_view text, std::size_t position)
{
    if (position == 0)
        return true;

    const auto previous = text[position - 1];
    if (previous == '+' || previous == '-')
        return position < 2 || (text[position - 2] != 'e' && text[position - 2] != 'E');

    return previous != '.' && previous != 'e' && previous != 'E';
}

bool integerFits (std::string_view digits)
{
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix (1);

    if (digits.size() != largestParsableInteger.size())
        return digits.size() < largestParsableInteger.size();

    return digits <= largestParsableInteger;
}

// Counts distinct member names (a double-quoted string followed by ':',
// compared as written, so the count never falls short of what the parser
// will intern) and checks the integer part of every number outside strings.
class ParserLimitScan
{
public:
    ParserLimitScan (std::string_view textToScan, int maxNamesAllowed) : text (textToScan), maxNames (maxNamesAllowed) {}

    bool withinLimits()
    {
        while (position < text.size() && text[position] != 0)
        {
            const auto c = text[position];
            const auto fits = c == '"' || c == '\'' ? stringWithinLimits (c) : numberWithinLimits();
            if (! fits)
                return false;
        }
        return true;
    }

private:
    bool stringWithinLimits (char quote)
    {
        const auto start = position + 1;
        const auto end = endOfString (text, start, quote);
        position = end + 1;

        if (end >= text.size() || quote != '"')
            return true;

        const auto next = skipSeparators (text, position);
        if (next >= text.size() || text[next] != ':')
            return true;

        return ! names.insert (text.substr (start, end - start)).second || static_cast<int> (names.size()) <= maxNames;
    }

    bool numberWithinLimits()
    {
        if (! isDigit (text[position]))
        {
            ++position;
            return true;
        }

        const auto start = position;
        while (position < text.size() && isDigit (text[position]))
            ++position;

        return ! startsIntegerPart (text, start) || integerFits (text.substr (start, position - start));
    }

    std::string_view text;
    int maxNames;
    std::size_t position = 0;
    std::unordered_set<std::string_view> names;
};
} // namespace

bool jsonTextWithinLimits (std::string_view utf8Text, JsonInputLimits limits)
{
    std::size_t end = 0;
    if (! NestingScan (limits).withinLimits (utf8Text, end))
        return false;

    // Only what the parser will read: text after the top-level value is ignored.
    return ParserLimitScan (utf8Text.substr (0, end), limits.maxDistinctMemberNames).withinLimits();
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
