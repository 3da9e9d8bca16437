#include "melody/gateway/detail/AnswerJson.h"

#include "melody/common/JsonInputGuard.h"

#include <unordered_set>

namespace tavo::melody::detail
{
namespace
{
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

bool answerTextWithinParserLimits (std::string_view utf8Text, int maxNames)
{
    return ParserLimitScan (utf8Text, maxNames).withinLimits();
}

bool parseAnswerJson (const juce::String& text, juce::var& result)
{
    result = juce::var();

    if (! answerTextWithinParserLimits (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8())))
        return false;

    return parseGuardedJson (text, result);
}
} // namespace tavo::melody::detail
