/*
 * Converts account sessions between JSON and TavoAccountSession. Reading accepts any var: strings
 * go through accountJsonText and numbers through accountJsonWholeNumber or accountJsonInt32, so
 * wrong types become empty or zero instead of failing. Storing writes a fixed set of keys with the
 * quota object always included. valid and verified are never written, so a stored session read
 * back has valid set and verified false.
 */
#include "melody/account/AccountSession.h"

#include "melody/account/detail/AccountJson.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"

#include <cmath>
#include <limits>

namespace tavo::melody
{
namespace detail
{
juce::String accountJsonText (const juce::var& value)
{
    // A missing key (undefined), an object, an array or a method reads as empty; a number becomes
    // its text, e.g. 42 gives "42".
    if (value.isObject() || value.isArray() || value.isMethod() || value.isUndefined())
        return {};

    return value.toString();
}

std::int64_t accountJsonWholeNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64> (value);

    // Strings, even "123", and other non-numbers read as 0.
    if (! value.isDouble())
        return 0;

    const auto number = static_cast<double> (value);
    // 2^63 is the first double outside the signed 64-bit range.
    constexpr auto limit = 9223372036854775808.0;

    if (std::isnan (number))
        return 0;
    // Any double at or above 2^63, including +infinity, saturates to the largest int64.
    if (number >= limit)
        return std::numeric_limits<std::int64_t>::max();
    // The lowest value stays one above the type's minimum: JUCE's parser
    // cannot read -2^63 back, so a stored session keeps a readable number.
    if (number <= -limit)
        return -std::numeric_limits<std::int64_t>::max();

    // Truncates toward zero: 1.9 gives 1 and -1.9 gives -1.
    return static_cast<std::int64_t> (number);
}

std::int32_t accountJsonInt32 (const juce::var& value)
{
    const auto number = accountJsonWholeNumber (value);
    constexpr auto lowest = static_cast<std::int64_t> (std::numeric_limits<std::int32_t>::min());
    constexpr auto highest = static_cast<std::int64_t> (std::numeric_limits<std::int32_t>::max());
    // Saturates instead of wrapping: 3e9 gives 2147483647.
    return static_cast<std::int32_t> (juce::jlimit (lowest, highest, number));
}

TavoAccountSession accountSessionFromJson (const juce::var& value)
{
    TavoAccountSession session;

    // A non-object gives the default record: not valid and with an empty source.
    if (! isJsonObject (value))
        return session;

    const auto text = [&value] (const char* key) { return accountJsonText (value[key]).trim(); };

    session.valid = true;
    // A missing key converts to false.
    session.activated = static_cast<bool> (value["activated"]);
    session.token = text ("token");
    session.refreshToken = text ("refreshToken");
    session.refreshOperationId = text ("refreshOperationId");
    session.deviceCode = text ("deviceCode");
    session.aiTier = text ("aiTier");
    session.email = text ("email");
    session.tokenExpiresAt = accountJsonWholeNumber (value["tokenExpiresAt"]);

    // The quota fields stay false and 0 when "quota" is absent or not an object.
    if (const auto quota = value["quota"]; isJsonObject (quota))
    {
        session.quotaAvailable = static_cast<bool> (quota["available"]);
        session.quotaRemaining = accountJsonInt32 (quota["remaining"]);
        session.quotaTotal = accountJsonInt32 (quota["total"]);
    }

    session.source = text ("source");

    if (session.source.isEmpty())
        session.source = siblingAccountSessionSource;

    return session;
}
} // namespace detail

bool TavoAccountSession::isUsableForGateway (std::int64_t nowMs) const
{
    // Expiry is strict: a token whose tokenExpiresAt equals nowMs is already unusable.
    return valid && activated && token.trim().isNotEmpty() && (tokenExpiresAt <= 0 || nowMs < tokenExpiresAt) && verified;
}

TavoAccountSession parseTavoAccountSessionJson (const juce::String& text)
{
    return detail::accountSessionFromJson (parseGuardedJson (text));
}

juce::String storedTavoAccountSessionJson (const TavoAccountSession& session)
{
    // Written even when quotaAvailable is false, so the stored text always has a "quota" object.
    auto* quota = new juce::DynamicObject();
    quota->setProperty ("available", session.quotaAvailable);
    quota->setProperty ("remaining", session.quotaRemaining);
    quota->setProperty ("total", session.quotaTotal);
    const juce::var quotaValue (quota);

    auto* object = new juce::DynamicObject();
    // The var holds the object by reference count, so it releases the raw new when value goes out
    // of scope.
    const juce::var value (object);
    object->setProperty ("activated", session.activated);
    object->setProperty ("token", session.token);
    object->setProperty ("refreshToken", session.refreshToken);
    object->setProperty ("refreshOperationId", session.refreshOperationId);
    object->setProperty ("deviceCode", session.deviceCode);
    object->setProperty ("email", session.email);
    object->setProperty ("aiTier", session.aiTier);
    object->setProperty ("tokenExpiresAt", static_cast<juce::int64> (session.tokenExpiresAt));
    object->setProperty ("source", session.source);
    object->setProperty ("quota", quotaValue);

    return toJsonText (value, { JsonSpacing::singleLine, 15 });
}
} // namespace tavo::melody
