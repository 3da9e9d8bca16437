/*
 * Turns a juce::var into JSON text held in a std::string, and toJsonText wraps those bytes in a
 * juce::String. JsonWriter walks the var recursively, branching on its type and appending
 * everything to one buffer. Arrays and objects recurse with the indent raised by two spaces, and
 * the JsonSpacing in the JsonFormat decides separators, line ends and indents. Doubles go through
 * jsonNumberText, which chooses fixed or exponent notation by magnitude, formats with
 * std::to_chars and then trims the digits. Strings are escaped byte by byte, and take moves the
 * finished buffer out once.
 */
#include "melody/common/JsonText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace tavo::melody
{
namespace
{
constexpr int indentStep = 2;
// Written after an opening bracket or brace and after each item, in multi-line spacing only.
constexpr std::string_view lineEnd = "\r\n";

// Enough for any double with this many decimals in either notation; more
// decimals than a double can carry add nothing.
constexpr int decimalPlacesCap = 100;

// Decimals used when no limit is given: enough significant digits for the
// magnitude, as JUCE chooses them.
int automaticDecimalPlaces (double magnitude)
{
    // Below 1, each power of ten down adds one decimal so the count of significant digits stays
    // about the same. For example, 0.05 lies in [1e-2, 1e-1) and gets 17 decimals.
    if (magnitude < 1.0)
    {
        if (magnitude >= 1.0e-1) return 16;
        if (magnitude >= 1.0e-2) return 17;
        if (magnitude >= 1.0e-3) return 18;
        if (magnitude >= 1.0e-4) return 19;
        return 20;
    }

    // From 1 upwards there is one decimal fewer per power of ten. For example, 3.5 gets 15, 250.5
    // gets 13, and anything from 1e5 up to the exponent-form threshold of 1e6 gets 10.
    if (magnitude < 1.0e1) return 15;
    if (magnitude < 1.0e2) return 14;
    if (magnitude < 1.0e3) return 13;
    if (magnitude < 1.0e4) return 12;
    if (magnitude < 1.0e5) return 11;
    return 10;
}

// printf-style "%.*f" / "%.*e" in the classic locale.
std::string formatDouble (double value, int decimals, bool scientific)
{
    // With at most 100 decimals, 200 chars hold any value this file formats: fixed notation is
    // only used for magnitudes below 1e6.
    std::array<char, 2 * decimalPlacesCap> buffer {};
    const auto format = scientific ? std::chars_format::scientific : std::chars_format::fixed;
    const auto [end, error] = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, format, decimals);

    // to_chars fails only when the buffer is too small, and the caller then receives an empty
    // text.
    if (error != std::errc())
        return {};

    return { buffer.data(), end };
}

// Drops trailing zeros of the fraction (keeping one digit after the point),
// the '+' and leading zeros of an exponent, and an exponent that is zero.
std::string shortenNumberText (const std::string& text)
{
    // The mantissa is everything before 'e' or 'E', or the whole text when there is none. For
    // example, "1.500000e+06" splits into "1.500000" and "+06" and comes out as "1.5e6".
    const auto exponentAt = text.find_first_of ("eE");
    auto mantissa = text.substr (0, exponentAt);

    if (const auto point = mantissa.find ('.'); point != std::string::npos)
    {
        // Taking the max with point + 1 keeps at least one digit after the point. For example,
        // "2.000" has its last non-zero at the point (index 1), so it erases from index 3 and
        // gives "2.0", not "2.".
        const auto lastKept = std::max (mantissa.find_last_not_of ('0'), point + 1);
        mantissa.erase (lastKept + 1);
    }

    if (exponentAt == std::string::npos)
        return mantissa;

    auto exponent = std::string_view (text).substr (exponentAt + 1);
    std::string sign;

    if (! exponent.empty() && exponent.front() == '-')
    {
        sign = "-";
        exponent.remove_prefix (1);
    }
    else if (! exponent.empty() && exponent.front() == '+')
    {
        exponent.remove_prefix (1);
    }

    const auto firstDigit = exponent.find_first_not_of ('0');

    // An all-zero exponent is dropped together with its letter. For example, zero formatted as
    // "0.000…e+00" becomes "0.0".
    if (firstDigit == std::string_view::npos)
        return mantissa;

    // The letter is copied from the input, so 'e' or 'E' stays as to_chars wrote it.
    return mantissa + text[exponentAt] + sign + std::string (exponent.substr (firstDigit));
}

std::string jsonNumberText (double value, int maxDecimalPlaces)
{
    // NaN and the infinities have no JSON form.
    if (! std::isfinite (value))
        return "null";

    const auto magnitude = std::abs (value);
    // A limit of 0 or less means automatic decimals, and any limit is capped at 100 so the buffer
    // in formatDouble suffices.
    const auto decimals = std::min (maxDecimalPlaces, decimalPlacesCap);

    // Zero lands here because 0 <= 1e-5. For example, 1e40 with 15 decimals is
    // "1.000000000000000e+40", which shortenNumberText turns into "1.0e40".
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        return shortenNumberText (formatDouble (value, decimals > 0 ? decimals : 15, true));

    // The magnitude is below 1e6 here, so the cast to int cannot overflow. For example, 192000
    // gives "192000.0".
    if (static_cast<double> (static_cast<int> (value)) == value)
        return formatDouble (value, 1, false);

    // For example, 0.25 with 15 decimals is "0.250000000000000", shortened to "0.25".
    return shortenNumberText (formatDouble (value, decimals > 0 ? decimals : automaticDecimalPlaces (magnitude), false));
}

void appendEscapedString (std::string& out, const juce::String& text)
{
    static constexpr char hexDigits[] = "0123456789abcdef";

    out += '"';

    // Multi-byte UTF-8 characters pass through unchanged because all their bytes are at least
    // 0x80. The loop stops at the first zero byte.
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto byte = static_cast<unsigned char> (*p);

        switch (byte)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;

            default:
                if (byte < 0x20)
                {
                    out += "\\u00";
                    out += hexDigits[byte >> 4];
                    out += hexDigits[byte & 0x0f];
                }
                else
                {
                    out += static_cast<char> (byte);
                }
                break;
        }
    }

    out += '"';
}

class JsonWriter
{
public:
    explicit JsonWriter (JsonFormat formatToUse) : format (formatToUse) {}

    void write (const juce::var& value, int indent)
    {
        // The order of tests matters: an array var is written by writeArray before the isObject
        // test is reached. Ints and int64s fall to the last branch and print as decimal digits.
        if (value.isString())         appendEscapedString (out, value.toString());
        else if (value.isVoid())      out += "null";
        else if (value.isUndefined()) out += "undefined";
        else if (value.isBool())      out += static_cast<bool> (value) ? "true" : "false";
        else if (value.isDouble())    out += jsonNumberText (static_cast<double> (value), format.maxDecimalPlaces);
        else if (value.isArray())     writeArray (*value.getArray(), indent);
        else if (value.isObject())    writeObject (value.getDynamicObject(), indent);
        else                          out += value.toString().toStdString();
    }

    // Leaves the writer's buffer moved-from, so each writer yields one text.
    std::string take() { return std::move (out); }

private:
    bool isMultiLine() const { return format.spacing == JsonSpacing::multiLine; }

    // The indent is a count of spaces, raised by indentStep per nesting level.
    void writeIndent (int indent) { out.append (static_cast<size_t> (indent), ' '); }

    // What follows an array item or object member: a comma and the spacing's
    // separator between items, a line end after the last one in multi-line.
    void writeItemEnd (bool isLast)
    {
        // Spacing none gives ",", singleLine gives ", ", and multiLine gives "," followed by a
        // line end. The last item gets only the line end, in multi-line spacing.
        if (! isLast)
        {
            out += ',';

            if (format.spacing == JsonSpacing::singleLine)
                out += ' ';
        }

        if (isMultiLine())
            out += lineEnd;
    }

    void writeArray (const juce::Array<juce::var>& items, int indent)
    {
        out += '[';

        // An empty array is "[]" in every spacing.
        if (! items.isEmpty())
        {
            if (isMultiLine())
                out += lineEnd;

            for (int i = 0; i < items.size(); ++i)
            {
                if (isMultiLine())
                    writeIndent (indent + indentStep);

                write (items.getReference (i), indent + indentStep);
                writeItemEnd (i == items.size() - 1);
            }

            if (isMultiLine())
                writeIndent (indent);
        }

        out += ']';
    }

    // Unlike an empty array, an empty object still gets its line end and
    // closing indent in multi-line spacing.
    void writeObject (juce::DynamicObject* object, int indent)
    {
        // An object var without a DynamicObject writes nothing, not even braces.
        if (object == nullptr)
            return;

        // Members are written in the order the property set holds them. For example, {"a":1} at
        // indent 0 in multi-line spacing becomes "{\r\n  \"a\": 1\r\n}".
        const auto& members = object->getProperties();
        out += '{';

        if (isMultiLine())
            out += lineEnd;

        for (int i = 0; i < members.size(); ++i)
        {
            if (isMultiLine())
                writeIndent (indent + indentStep);

            appendEscapedString (out, members.getName (i).toString());
            out += ':';

            if (format.spacing != JsonSpacing::none)
                out += ' ';

            write (members.getValueAt (i), indent + indentStep);
            writeItemEnd (i == members.size() - 1);
        }

        // With no members, multi-line spacing gives "{\r\n}".
        if (isMultiLine())
            writeIndent (indent);

        out += '}';
    }

    JsonFormat format;
    std::string out;
};
} // namespace

std::string toJsonUtf8 (const juce::var& value, JsonFormat format)
{
    JsonWriter writer (format);
    writer.write (value, 0);
    return writer.take();
}

juce::String toJsonText (const juce::var& value, JsonFormat format)
{
    const auto bytes = toJsonUtf8 (value, format);
    // The byte count is passed as an int, so the whole text's UTF-8 is converted, including any
    // zero bytes.
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}
} // namespace tavo::melody
