/*
 * Compares two juce::var values strictly as JSON: first their kind, then their contents, recursing
 * through arrays and objects with sameJsonValue. memberNames lists an object's member names in
 * their stored order.
 */
#include "support/JsonValueEquality.h"

#include <cmath>
#include <cstring>

namespace tavo::melody::test
{
namespace
{
enum class Kind
{
    none,
    boolean,
    int32,
    int64,
    real,
    text,
    array,
    object,
    other
};

// A var with a non-null dynamic object counts as an object; anything left over is other, which
// sameJsonValue never calls equal.
Kind kindOf (const juce::var& value)
{
    if (value.isVoid()) return Kind::none;
    if (value.isBool()) return Kind::boolean;
    if (value.isInt()) return Kind::int32;
    if (value.isInt64()) return Kind::int64;
    if (value.isDouble()) return Kind::real;
    if (value.isString()) return Kind::text;
    if (value.isArray()) return Kind::array;
    if (value.getDynamicObject() != nullptr) return Kind::object;
    return Kind::other;
}

bool sameArrays (const juce::Array<juce::var>& a, const juce::Array<juce::var>& b)
{
    if (a.size() != b.size())
        return false;

    for (int i = 0; i < a.size(); ++i)
        if (! sameJsonValue (a.getReference (i), b.getReference (i)))
            return false;

    return true;
}

bool sameObjects (const juce::NamedValueSet& a, const juce::NamedValueSet& b)
{
    if (a.size() != b.size())
        return false;

    // Members are compared by position, so {a:1,b:2} and {b:2,a:1} differ at index 0.
    for (int i = 0; i < a.size(); ++i)
        if (a.getName (i) != b.getName (i) || ! sameJsonValue (*a.getVarPointerAt (i), *b.getVarPointerAt (i)))
            return false;

    return true;
}
} // namespace

bool sameJsonValue (const juce::var& a, const juce::var& b)
{
    const auto kind = kindOf (a);
    if (kind != kindOf (b))
        return false;

    // The kinds already match here, so an int 1 and an int64 1 were rejected above.
    switch (kind)
    {
        case Kind::none: return true;
        case Kind::boolean: return static_cast<bool> (a) == static_cast<bool> (b);
        case Kind::int32: return static_cast<int> (a) == static_cast<int> (b);
        case Kind::int64: return static_cast<juce::int64> (a) == static_cast<juce::int64> (b);
        case Kind::real:
        {
            // Plain == calls 0.0 and -0.0 equal, so the sign bit is compared too; NaN fails
            // because it never equals itself.
            const auto x = static_cast<double> (a), y = static_cast<double> (b);
            return x == y && std::signbit (x) == std::signbit (y);
        }
        // Compares the raw UTF-8 bytes of both strings.
        case Kind::text: return std::strcmp (a.toString().toRawUTF8(), b.toString().toRawUTF8()) == 0;
        case Kind::array: return sameArrays (*a.getArray(), *b.getArray());
        case Kind::object:
            return sameObjects (a.getDynamicObject()->getProperties(), b.getDynamicObject()->getProperties());
        case Kind::other: return false;
    }
    return false;
}
juce::StringArray memberNames (const juce::var& object)
{
    juce::StringArray names;
    // getDynamicObject is null for anything that is not an object, which leaves the list empty.
    if (auto* dynamicObject = object.getDynamicObject())
        for (const auto& member : dynamicObject->getProperties())
            names.add (member.name.toString());
    return names;
}
} // namespace tavo::melody::test
