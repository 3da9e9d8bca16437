#include "melody/gateway/detail/AnswerJson.h"

#include "melody/common/JsonInputGuard.h"

#include <unordered_set>

namespace tavo::melody::detail
{
namespace
{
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
} // namespace

bool distinctMemberNamesWithinLimit (std::string_view text, int maxNames)
{
    std::unordered_set<std::string_view> names;
    std::size_t position = 0;

    while (position < text.size() && text[position] != 0)
    {
        const auto quote = text[position++];
        if (quote != '"' && quote != '\'')
            continue;

        const auto end = endOfString (text, position, quote);
        if (end >= text.size())
            return true;

        const auto name = text.substr (position, end - position);
        position = end + 1;

        const auto next = skipSeparators (text, position);
        if (quote != '"' || next >= text.size() || text[next] != ':')
            continue;

        if (names.insert (name).second && static_cast<int> (names.size()) > maxNames)
            return false;
    }

    return true;
}

bool parseAnswerJson (const juce::String& text, juce::var& result)
{
    result = juce::var();

    const std::string_view utf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (! distinctMemberNamesWithinLimit (utf8, maxDistinctAnswerMemberNames))
        return false;

    return parseGuardedJson (text, result);
}
} // namespace tavo::melody::detail
