#include "melody/common/JsonInputGuard.h"

#include "melody/common/detail/JsonInputGuardDetail.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

namespace tavo::melody
{
namespace
{
bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

int hexValue (char c)
{
    if (isDigit (c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of at most 18 decimal digits.
std::int64_t digitsValue (std::string_view digits)
{
    std::int64_t value = 0;
    for (const auto digit : digits)
        value = value * 10 + (digit - '0');
    return value;
}

// The value of at most 19 digits known to be at most 2^63 - 1, gathered
// without a signed overflow on the way.
std::int64_t unsignedDigitsValue (std::string_view digits)
{
    std::uint64_t value = 0;
    for (const auto digit : digits)
        value = value * 10 + static_cast<std::uint64_t> (digit - '0');
    return static_cast<std::int64_t> (value);
}

// The digits of an integer part fit JUCE's signed 64-bit accumulator.
bool integerPartFits (std::string_view digits)
{
    static constexpr std::string_view largest = "9223372036854775807";

    if (digits.size() != largest.size())
        return digits.size() < largest.size();
    return digits <= largest;
}

void appendUtf8 (std::string& out, std::uint32_t code)
{
    if (code < 0x80)
    {
        out += static_cast<char> (code);
    }
    else if (code < 0x800)
    {
        out += static_cast<char> (0xc0 | (code >> 6));
        out += static_cast<char> (0x80 | (code & 0x3f));
    }
    else
    {
        out += static_cast<char> (0xe0 | (code >> 12));
        out += static_cast<char> (0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char> (0x80 | (code & 0x3f));
    }
}

// A strict JSON reader (RFC 8259) of the first top-level object or array of
// a text, held to the limits and the number rules, that builds (when asked)
// the juce::var JUCE's own parser makes of the same text. It recurses once
// per container, never deeper than the depth limit. UTF-8 is checked by
// simdjson's validator, string by string: outside strings only ASCII is
// allowed anyway.
class StrictReader
{
public:
    StrictReader (std::string_view textToRead, JsonInputLimits limitsToUse, bool buildValues)
        : text (textToRead), limits (limitsToUse), build (buildValues)
    {
    }

    // The length of the first top-level value, or nothing when refused.
    std::optional<std::size_t> readDocument (juce::var& result)
    {
        skipWhiteSpace();

        // JUCE's parser requires an object or an array at the top level, and
        // stops reading once it is closed.
        if (! (peek() == '{' || peek() == '[') || ! readValue (result))
            return std::nullopt;

        return position;
    }

private:
    char peek() const
    {
        return position < text.size() ? text[position] : '\0';
    }

    void skipWhiteSpace()
    {
        while (position < text.size())
        {
            const auto c = text[position];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++position;
        }
    }

    bool expect (std::string_view word)
    {
        if (text.substr (position, word.size()) != word)
            return false;
        position += word.size();
        return true;
    }

    bool readValue (juce::var& result)
    {
        switch (peek())
        {
            case '{': return readObject (result);
            case '[': return readArray (result);
            case '"': return readStringValue (result);
            case 't': return expect ("true") && assign (result, juce::var (true));
            case 'f': return expect ("false") && assign (result, juce::var (false));
            case 'n': return expect ("null") && assign (result, juce::var());
            default: return readNumber (result);
        }
    }

    bool assign (juce::var& result, juce::var value)
    {
        if (build)
            result = std::move (value);
        return true;
    }

    // Counts one more open container for the life of a scope.
    struct Level
    {
        explicit Level (int& depthToCount) : depth (++depthToCount) {}
        ~Level() { --depth; }
        int& depth;
    };

    bool readArray (juce::var& result)
    {
        const Level level (depth);
        if (depth > limits.maxDepth)
            return false;

        ++position;
        juce::Array<juce::var> items;
        skipWhiteSpace();

        if (peek() != ']')
        {
            for (;;)
            {
                juce::var item;
                skipWhiteSpace();
                if (! readValue (item))
                    return false;
                if (build)
                    items.add (std::move (item));

                skipWhiteSpace();
                if (peek() != ',')
                    break;
                ++position;
            }
        }

        if (peek() != ']')
            return false;
        ++position;
        return ! build || assign (result, juce::var (std::move (items)));
    }

    bool readObject (juce::var& result)
    {
        const Level level (depth);
        if (depth > limits.maxDepth)
            return false;

        ++position;
        juce::DynamicObject::Ptr object (build ? new juce::DynamicObject() : nullptr);
        int members = 0;
        skipWhiteSpace();

        if (peek() != '}')
        {
            for (;;)
            {
                skipWhiteSpace();
                if (++members > limits.maxMembersPerObject || peek() != '"')
                    return false;

                const auto* name = readName();
                skipWhiteSpace();
                if (name == nullptr || peek() != ':')
                    return false;
                ++position;
                skipWhiteSpace();

                juce::var value;
                if (! readValue (value))
                    return false;
                if (build)
                    object->getProperties().set (*name, std::move (value));

                skipWhiteSpace();
                if (peek() != ',')
                    break;
                ++position;
            }
        }

        if (peek() != '}')
            return false;
        ++position;
        return ! build || assign (result, juce::var (object.get()));
    }

    // Reads a string at the current '"' into its UTF-8 bytes: a view into the
    // text when it holds no escape, otherwise the unescaped bytes in
    // `unescaped`. Nothing when the string is not strict JSON.
    std::optional<std::string_view> readString()
    {
        const auto start = ++position;
        bool escaped = false;

        for (;;)
        {
            if (position >= text.size())
                return std::nullopt;

            const auto c = static_cast<unsigned char> (text[position]);
            if (c == '"')
                break;
            if (c < 0x20)
                return std::nullopt;
            if (c == '\\')
            {
                escaped = true;
                position += 2;
                continue;
            }
            ++position;
        }

        const auto raw = text.substr (start, position - start);
        ++position;

        if (! simdjson::validate_utf8 (raw.data(), raw.size()))
            return std::nullopt;

        if (! escaped)
            return raw;

        return unescape (raw);
    }

    std::optional<std::string_view> unescape (std::string_view raw)
    {
        unescaped.clear();
        unescaped.reserve (raw.size());

        for (std::size_t i = 0; i < raw.size(); ++i)
        {
            // The run up to the next escape, in one piece.
            const auto escape = raw.find ('\\', i);
            unescaped.append (raw.substr (i, escape == std::string_view::npos ? raw.size() - i : escape - i));
            if (escape == std::string_view::npos)
                break;
            i = escape;

            if (++i >= raw.size())
                return std::nullopt;

            switch (raw[i])
            {
                case '"': unescaped += '"'; break;
                case '\\': unescaped += '\\'; break;
                case '/': unescaped += '/'; break;
                case 'b': unescaped += '\b'; break;
                case 'f': unescaped += '\f'; break;
                case 'n': unescaped += '\n'; break;
                case 'r': unescaped += '\r'; break;
                case 't': unescaped += '\t'; break;
                case 'u':
                {
                    if (i + 4 >= raw.size())
                        return std::nullopt;

                    std::uint32_t code = 0;
                    for (int digit = 0; digit < 4; ++digit)
                    {
                        const auto value = hexValue (raw[++i]);
                        if (value < 0)
                            return std::nullopt;
                        code = code * 16 + static_cast<std::uint32_t> (value);
                    }

                    // JUCE ends a string at "\u0000" with an error, and
                    // writes each half of an escaped surrogate pair as a
                    // character of its own.
                    if (code == 0 || (code >= 0xd800 && code <= 0xdfff))
                        return std::nullopt;

                    appendUtf8 (unescaped, code);
                    break;
                }
                default: return std::nullopt;
            }
        }

        return std::string_view (unescaped);
    }

    bool readStringValue (juce::var& result)
    {
        const auto utf8 = readString();
        if (! utf8)
            return false;

        if (build)
            result = utf8->empty() ? juce::String() : juce::String::fromUTF8 (utf8->data(), static_cast<int> (utf8->size()));
        return true;
    }

    // The pooled name of a member, made once per distinct name of the
    // document; nothing when the name is refused.
    const juce::Identifier* readName()
    {
        const auto utf8 = readString();

        // JUCE refuses an empty name.
        if (! utf8 || utf8->empty())
            return nullptr;

        if (const auto known = names.find (*utf8); known != names.end())
            return &known->second;

        if (static_cast<int> (names.size()) >= limits.maxDistinctMemberNames)
            return nullptr;

        // An unescaped name lives in the text; an escaped one needs a home
        // of its own for as long as the table.
        auto key = *utf8;
        if (key.data() == unescaped.data())
            key = escapedNames.emplace_back (unescaped);

        const auto identifier = build ? juce::Identifier (juce::String::fromUTF8 (key.data(), static_cast<int> (key.size())))
                                      : placeholderName();
        return &names.emplace (key, identifier).first->second;
    }

    static const juce::Identifier& placeholderName()
    {
        static const juce::Identifier placeholder ("-");
        return placeholder;
    }

    std::string_view digitsFrom (std::size_t start)
    {
        auto end = start;
        while (end < text.size() && isDigit (text[end]))
            ++end;
        position = end;
        return text.substr (start, end - start);
    }

    bool readNumber (juce::var& result)
    {
        const auto start = position;
        const auto negative = peek() == '-';
        if (negative)
            ++position;

        const auto integerPart = digitsFrom (position);
        if (integerPart.empty() || (integerPart.size() > 1 && integerPart.front() == '0') || ! integerPartFits (integerPart))
            return false;

        std::size_t fractionDigits = 0;
        bool decimal = false;

        if (peek() == '.')
        {
            decimal = true;
            fractionDigits = digitsFrom (position + 1).size();
            if (fractionDigits == 0)
                return false;
        }

        if (peek() == 'e' || peek() == 'E')
        {
            decimal = true;
            auto exponentStart = position + 1;
            if (exponentStart < text.size() && (text[exponentStart] == '+' || text[exponentStart] == '-'))
                ++exponentStart;

            auto exponent = digitsFrom (exponentStart);
            if (exponent.empty())
                return false;

            while (exponent.size() > 1 && exponent.front() == '0')
                exponent.remove_prefix (1);

            if (exponent.size() > 3 || digitsValue (exponent) > maxJsonExponentMagnitude)
                return false;
        }

        if (! decimal)
            return readInteger (integerPart, negative, result);

        // JUCE keeps 18 digits: it skips the leading zero of the integer part
        // (a lone "0") but counts every fraction digit.
        const auto integerDigits = integerPart == "0" ? 0 : integerPart.size();
        if (integerDigits + fractionDigits > static_cast<std::size_t> (maxJsonDecimalDigits))
            return false;

        double value = 0.0;
        const auto* first = text.data() + start;
        const auto* last = text.data() + position;
        const auto [end, error] = std::from_chars (first, last, value);
        if (error != std::errc() || end != last || ! std::isfinite (value))
            return false;

        return assign (result, juce::var (value));
    }

    // JUCE gathers the magnitude in an int64 and keeps it as an int when it
    // fits 31 bits, otherwise as an int64.
    bool readInteger (std::string_view digits, bool negative, juce::var& result)
    {
        const auto magnitude = unsignedDigitsValue (digits);
        const auto value = negative ? -magnitude : magnitude;
        return assign (result, (magnitude >> 31) != 0 ? juce::var (static_cast<juce::int64> (value))
                                                      : juce::var (static_cast<int> (value)));
    }

    std::string_view text;
    JsonInputLimits limits;
    bool build;
    std::size_t position = 0;
    int depth = 0;
    std::string unescaped;
    std::deque<std::string> escapedNames;
    std::unordered_map<std::string_view, juce::Identifier> names;
};

// What JUCE's parser would read of a text: up to the first zero byte.
std::string_view upToZeroByte (std::string_view text)
{
    const auto* zero = static_cast<const char*> (std::memchr (text.data(), 0, text.size()));
    return zero == nullptr ? text : text.substr (0, static_cast<std::size_t> (zero - text.data()));
}
} // namespace

namespace detail
{
std::optional<std::size_t> guardedJsonLength (std::string_view utf8Text, JsonInputLimits limits, juce::var* result)
{
    try
    {
        juce::var scratch;
        return StrictReader (upToZeroByte (utf8Text), limits, result != nullptr)
            .readDocument (result != nullptr ? *result : scratch);
    }
    catch (...)
    {
        return std::nullopt;
    }
}
} // namespace detail

bool jsonTextWithinLimits (std::string_view utf8Text, JsonInputLimits limits)
{
    return detail::guardedJsonLength (utf8Text, limits, nullptr).has_value();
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

    juce::var parsed;
    if (! detail::guardedJsonLength (std::string_view (text.toRawUTF8()), limits, &parsed))
        return false;

    result = std::move (parsed);
    return true;
}

juce::var parseGuardedJson (const juce::String& text, JsonInputLimits limits)
{
    juce::var result;
    parseGuardedJson (text, result, limits);
    return result;
}
} // namespace tavo::melody
