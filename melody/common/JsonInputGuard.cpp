#include "melody/common/JsonInputGuard.h"

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace tavo::melody
{
namespace
{
bool isJsonWhiteSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

// Of a hex digit the strict parser has accepted.
unsigned hexValue (char c)
{
    if (isDigit (c))
        return static_cast<unsigned> (c - '0');
    return static_cast<unsigned> ((c | 0x20) - 'a' + 10);
}

// What JUCE's parser would read of a text: up to the first zero byte.
std::string_view upToZeroByte (std::string_view text)
{
    const auto* zero = static_cast<const char*> (std::memchr (text.data(), 0, text.size()));
    return zero == nullptr ? text : text.substr (0, static_cast<std::size_t> (zero - text.data()));
}

std::size_t skipWhiteSpace (std::string_view text, std::size_t position)
{
    while (position < text.size() && isJsonWhiteSpace (text[position]))
        ++position;
    return position;
}

// The text up to the end of its first top-level object or array, found by
// following strings and brackets only; nothing when no such end is found.
// Only used to retry a text the strict parser refused as a whole: if the cut
// is wrong, the strict parser refuses the cut too.
std::optional<std::string_view> firstTopLevelValue (std::string_view text)
{
    std::size_t depth = 0;
    bool inString = false;

    for (std::size_t i = skipWhiteSpace (text, 0); i < text.size(); ++i)
    {
        const auto c = text[i];

        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            ++depth;
        else if ((c == ']' || c == '}') && depth > 0 && --depth == 0)
            return text.substr (0, i + 1);
    }

    return std::nullopt;
}

// The digits of an integer part fit JUCE's signed 64-bit accumulator.
bool integerPartFits (std::string_view digits)
{
    static constexpr std::string_view largest = "9223372036854775807";

    if (digits.size() != largest.size())
        return digits.size() < largest.size();
    return digits <= largest;
}

// Checks the spelling of numbers and escapes in a text the strict parser has
// accepted, so every token is well formed and backslashes occur only inside
// strings.
class TokenRules
{
public:
    explicit TokenRules (std::string_view textToCheck) : text (textToCheck) {}

    bool hold()
    {
        while (position < text.size())
        {
            const auto c = text[position];

            if (c == '"')
            {
                if (! stringHolds())
                    return false;
            }
            else if (c == '-' || isDigit (c))
            {
                if (! numberHolds())
                    return false;
            }
            else
            {
                ++position;
            }
        }
        return true;
    }

private:
    bool stringHolds()
    {
        ++position;

        for (;;)
        {
            const auto c = text[position++];

            if (c == '"')
                return true;

            if (c != '\\')
                continue;

            if (text[position++] != 'u')
                continue;

            unsigned code = 0;
            for (const auto end = position + 4; position < end; ++position)
                code = code * 16 + hexValue (text[position]);

            // JUCE ends a string at "\u0000" with an error, and writes each
            // half of an escaped surrogate pair as a character of its own.
            if (code == 0 || (code >= 0xd800 && code <= 0xdfff))
                return false;
        }
    }

    std::string_view digitsFrom (std::size_t start)
    {
        auto end = start;
        while (end < text.size() && isDigit (text[end]))
            ++end;
        position = end;
        return text.substr (start, end - start);
    }

    bool numberHolds()
    {
        if (text[position] == '-')
            ++position;

        const auto integerPart = digitsFrom (position);
        if (! integerPartFits (integerPart))
            return false;

        std::size_t fractionDigits = 0;
        bool decimal = false;

        if (position < text.size() && text[position] == '.')
        {
            decimal = true;
            fractionDigits = digitsFrom (position + 1).size();
        }

        if (position < text.size() && (text[position] == 'e' || text[position] == 'E'))
        {
            decimal = true;
            auto start = position + 1;
            if (text[start] == '+' || text[start] == '-')
                ++start;

            auto exponent = digitsFrom (start);
            while (exponent.size() > 1 && exponent.front() == '0')
                exponent.remove_prefix (1);

            if (exponent.size() > 3 || std::stoi (std::string (exponent)) > maxJsonExponentMagnitude)
                return false;
        }

        if (! decimal)
            return true;

        // JUCE skips the leading zeros of the integer part (a lone "0"), but
        // counts every fraction digit.
        const auto integerDigits = integerPart == "0" ? 0 : integerPart.size();
        return integerDigits + fractionDigits <= static_cast<std::size_t> (maxJsonDecimalDigits);
    }

    std::string_view text;
    std::size_t position = 0;
};

// Walks the strict parser's document: counts members and names against the
// limits and, when asked, builds the juce::var that JUCE's parser would.
class DocumentReader
{
public:
    DocumentReader (JsonInputLimits limitsToUse, bool buildValues) : limits (limitsToUse), build (buildValues) {}

    bool read (simdjson::dom::element element, juce::var& result)
    {
        using Type = simdjson::dom::element_type;

        switch (element.type())
        {
            case Type::OBJECT: return readObject (element.get_object().value_unsafe(), result);
            case Type::ARRAY: return readArray (element.get_array().value_unsafe(), result);
            case Type::STRING: return readString (element.get_string().value_unsafe(), result);
            case Type::INT64: return readInteger (element.get_int64().value_unsafe(), result);
            case Type::UINT64: return false; // above the signed 64-bit range
            case Type::DOUBLE: return readDouble (element.get_double().value_unsafe(), result);
            case Type::BOOL: return assign (result, juce::var (element.get_bool().value_unsafe()));
            case Type::NULL_VALUE: return assign (result, juce::var());
        }
        return false;
    }

private:
    bool assign (juce::var& result, juce::var value)
    {
        if (build)
            result = std::move (value);
        return true;
    }

    bool readString (std::string_view utf8, juce::var& result)
    {
        if (build)
            result = utf8.empty() ? juce::String() : juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size()));
        return true;
    }

    // JUCE keeps an integer whose magnitude fits 31 bits as an int, any other
    // as an int64.
    bool readInteger (std::int64_t value, juce::var& result)
    {
        if (value == std::numeric_limits<std::int64_t>::min())
            return false;

        const auto magnitude = value < 0 ? -value : value;
        if (! build)
            return true;

        result = (magnitude >> 31) != 0 ? juce::var (static_cast<juce::int64> (value)) : juce::var (static_cast<int> (value));
        return true;
    }

    bool readDouble (double value, juce::var& result)
    {
        return std::isfinite (value) && assign (result, juce::var (value));
    }

    // Counts one more open container for the life of a scope.
    struct Level
    {
        explicit Level (int& depthToCount) : depth (++depthToCount) {}
        ~Level() { --depth; }
        int& depth;
    };

    bool readArray (simdjson::dom::array array, juce::var& result)
    {
        const Level level (depth);
        if (depth > limits.maxDepth)
            return false;

        juce::Array<juce::var> items;
        if (build)
            items.ensureStorageAllocated (static_cast<int> (array.size()));

        for (const auto item : array)
        {
            juce::var value;
            if (! read (item, value))
                return false;
            if (build)
                items.add (std::move (value));
        }

        return ! build || assign (result, juce::var (std::move (items)));
    }

    bool readObject (simdjson::dom::object object, juce::var& result)
    {
        const Level level (depth);
        if (depth > limits.maxDepth)
            return false;

        juce::DynamicObject::Ptr target (build ? new juce::DynamicObject() : nullptr);
        int members = 0;

        for (const auto member : object)
        {
            if (++members > limits.maxMembersPerObject)
                return false;

            const auto* name = nameFor (member.key);
            if (name == nullptr)
                return false;

            juce::var value;
            if (! read (member.value, value))
                return false;
            if (build)
                target->getProperties().set (*name, std::move (value));
        }

        return ! build || assign (result, juce::var (target.get()));
    }

    // The pooled name, made once per distinct name of the document.
    const juce::Identifier* nameFor (std::string_view key)
    {
        if (key.empty())
            return nullptr;

        if (const auto known = names.find (key); known != names.end())
            return &known->second;

        if (static_cast<int> (names.size()) >= limits.maxDistinctMemberNames)
            return nullptr;

        static const juce::Identifier unused ("-");
        const auto identifier = build ? juce::Identifier (juce::String::fromUTF8 (key.data(), static_cast<int> (key.size()))) : unused;
        return &names.emplace (key, identifier).first->second;
    }

    JsonInputLimits limits;
    bool build;
    int depth = 0;
    std::unordered_map<std::string_view, juce::Identifier> names;
};

// The strict parse of the first top-level value, checked and, when `result`
// is given, built.
bool readGuarded (std::string_view text, JsonInputLimits limits, juce::var* result)
{
    text = upToZeroByte (text);

    // JUCE's parser requires an object or an array at the top level. The
    // strict parser's own depth bound (which counts a scalar inside the
    // deepest container as a level) stops runaway nesting before the walk
    // below counts containers exactly.
    const auto start = skipWhiteSpace (text, 0);
    if (start >= text.size() || (text[start] != '{' && text[start] != '[') || limits.maxDepth < 1)
        return false;

    simdjson::dom::parser parser;
    if (parser.allocate (text.size(), static_cast<std::size_t> (limits.maxDepth) + 1) != simdjson::SUCCESS)
        return false;

    auto document = parser.parse (text.data(), text.size());

    // JUCE stops reading at the end of the first top-level value: whatever
    // follows it is no concern of ours either.
    if (document.error() != simdjson::SUCCESS)
    {
        const auto firstValue = firstTopLevelValue (text);
        if (! firstValue || firstValue->size() == text.size())
            return false;

        text = *firstValue;
        document = parser.parse (text.data(), text.size());
        if (document.error() != simdjson::SUCCESS)
            return false;
    }

    if (! TokenRules (text).hold())
        return false;

    juce::var scratch;
    return DocumentReader (limits, result != nullptr).read (document.value_unsafe(), result != nullptr ? *result : scratch);
}
} // namespace

bool jsonTextWithinLimits (std::string_view utf8Text, JsonInputLimits limits)
{
    try
    {
        return readGuarded (utf8Text, limits, nullptr);
    }
    catch (...)
    {
        return false;
    }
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
        juce::var parsed;
        if (! readGuarded (std::string_view (text.toRawUTF8()), limits, &parsed))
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
