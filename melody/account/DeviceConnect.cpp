/*
 * Implements the browser device sign-in. startMelodyConnect registers the device and returns a
 * poll key (code, line feed, secret) and the login URL for the user. pollMelodyConnect splits that
 * key and asks the check endpoint. It keeps polling on transfer failures, transient statuses and
 * answers that are not activated yet, and ends on any other error. On activation it acknowledges
 * the delivery with the nonce when the answer carries one, then returns a verified session with
 * the own source. Every request is a POST through postToAccountService with an empty transport.
 */
#include "melody/account/DeviceConnect.h"

#include "melody/account/detail/AccountJson.h"
#include "melody/account/detail/AccountServiceHttpDetail.h"
#include "melody/account/detail/DeviceConnectDetail.h"
#include "melody/common/ControlCharacters.h"
#include "melody/common/JsonInputGuard.h"

#include <limits>

namespace tavo::melody
{
namespace
{
constexpr const char* registerPath = "/api/v1/device/register";

// Server errors (5xx) and 408, 425 and 429 count as passing conditions: the poll keeps going and
// is marked transient, while any other non-2xx status ends the attempt.
bool isTransientStatus (std::int32_t status)
{
    return status >= 500 || status == 408 || status == 425 || status == 429;
}

juce::String httpStatusText (std::int32_t status)
{
    return "HTTP " + juce::String (status);
}

juce::String transferErrorText (const MelodyAccountHttpResult& result)
{
    return result.text.isNotEmpty() ? result.text : juce::String ("network error");
}

juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::String>> members)
{
    // The var takes the object over at once through JUCE's reference counting, so the object lives
    // exactly as long as the returned value and its copies.
    auto* object = new juce::DynamicObject();
    const juce::var value (object);

    for (const auto& [key, text] : members)
        object->setProperty (key, text);

    return value;
}

MelodyAccountHttpResult postToAccountService (const char* path, const juce::String& headers, const juce::var& body,
                                              std::stop_token stop)
{
    // An empty transport makes detail::send use the built-in performMelodyAccountHttp.
    return detail::send (detail::accountServicePost (path, headers, body, std::move (stop)), {});
}

// "expiresIn" read as an integer: a number with its fraction dropped, a
// string's leading integer, true as 1; anything else 0.
std::int32_t expiresInOf (const juce::var& value)
{
    // Booleans are handled first because accountJsonInt32 gives 0 for anything that is not a
    // number, which would turn true into 0.
    if (value.isBool())
        return static_cast<bool> (value) ? 1 : 0;

    if (! value.isString())
        return detail::accountJsonInt32 (value);

    constexpr auto lowest = static_cast<juce::int64> (std::numeric_limits<std::int32_t>::min());
    constexpr auto highest = static_cast<juce::int64> (std::numeric_limits<std::int32_t>::max());
    // A string is parsed for its leading integer and clamped to the 32-bit range; for example, "
    // 900s" gives 900 and "99999999999" gives 2147483647.
    return static_cast<std::int32_t> (juce::jlimit (lowest, highest, value.toString().trim().getLargeIntValue()));
}

bool hexDigitNeeded (juce::uint8 byte)
{
    // Any byte of 0x80 or above falls outside every listed range, so each byte of a multi-byte
    // UTF-8 character is encoded.
    const auto c = static_cast<char> (byte);
    return ! ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
              || c == '.' || c == '~' || c == '(' || c == ')');
}

// A poll answer that ends the attempt, or keeps it going, with a message.
MelodyConnectPollResult pollVerdict (bool keepPolling, bool transient, juce::String message)
{
    MelodyConnectPollResult result;
    result.keepPolling = keepPolling;
    result.transientError = transient;
    result.message = std::move (message);
    return result;
}

bool acknowledgeDelivery (const juce::String& code, const juce::String& nonce, const juce::String& token,
                          std::stop_token stop)
{
    // A token holding a control character yields no headers, so the acknowledgement fails without
    // any request being sent.
    const auto headers = detail::accountBearerHeaders (token);
    if (! headers)
        return false;

    const auto answer = postToAccountService (detail::accountCheckPath, *headers,
                                              jsonObject ({ { "code", code }, { "tokenDeliveryNonce", nonce } }),
                                              std::move (stop));
    return ! answer.failed && detail::isSuccessStatus (answer.status);
}
} // namespace

namespace detail
{
juce::String percentEncodeUrlParameter (const juce::String& text)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    // Works on the UTF-8 bytes: a space becomes "%20", "/" becomes "%2F", and a two-byte character
    // becomes two "%XX" groups.
    const auto bytes = text.toStdString();
    std::string encoded;
    encoded.reserve (bytes.size() * 3);

    for (const auto c : bytes)
    {
        const auto byte = static_cast<juce::uint8> (c);

        if (! hexDigitNeeded (byte))
        {
            encoded.push_back (c);
            continue;
        }

        encoded.push_back ('%');
        // The high four bits come first, then the low four; for example, '?' (0x3F) is written as
        // "%3F".
        encoded.push_back (hexDigits[byte >> 4]);
        encoded.push_back (hexDigits[byte & 0x0f]);
    }

    return juce::String (encoded);
}

juce::String melodyConnectLoginUrl (const juce::String& origin, const juce::String& deviceCode)
{
    // The whole inner path is encoded so that its "?" and "=" cannot end the outer query; code
    // "AB" gives "<origin>/login?next=%2Fmelody%2Fconnect%3Fcode%3DAB".
    return origin + "/login?next=" + percentEncodeUrlParameter ("/melody/connect?code=" + deviceCode);
}
} // namespace detail

MelodyConnectStartResult startMelodyConnect (std::stop_token stop)
{
    MelodyConnectStartResult result;

    const auto answer = postToAccountService (registerPath, detail::accountJsonHeaders,
                                              jsonObject ({ { "productId", "tavo-melody" }, { "platform", "desktop" } }),
                                              std::move (stop));

    // The checks run in order: transfer failure first, then status, then the shape of the JSON,
    // and the first one that fails sets the error.
    if (answer.failed)
    {
        result.error = transferErrorText (answer);
        return result;
    }

    if (! detail::isSuccessStatus (answer.status))
    {
        result.error = httpStatusText (answer.status);
        return result;
    }

    const auto payload = parseGuardedJson (answer.text);

    if (! isJsonObject (payload))
    {
        result.error = "invalid register response";
        return result;
    }

    const auto code = detail::accountJsonText (payload["code"]).trim();
    const auto secret = detail::accountJsonText (payload["deviceSecret"]).trim();

    // The poll key joins the two with a line feed: a code or secret holding
    // one (or any other control character) would be split elsewhere.
    if (holdsControlCharacter (code) || holdsControlCharacter (secret))
    {
        result.error = "invalid register response";
        return result;
    }

    // expiresIn and the poll key are filled even when the registration ends up not ok.
    result.expiresIn = expiresInOf (payload["expiresIn"]);
    result.pollKey = code + "\n" + secret;

    if (code.isNotEmpty())
        result.loginUrl = detail::melodyConnectLoginUrl (detail::trimOrigin ({}), code);

    result.ok = code.isNotEmpty() && secret.isNotEmpty() && result.loginUrl.isNotEmpty();

    if (! result.ok)
        result.error = "device registration missing code";

    return result;
}

MelodyConnectPollResult pollMelodyConnect (const juce::String& pollKey, std::stop_token stop)
{
    // The key is trimmed and split at its first line feed; "AB\nS1" gives code "AB" and secret
    // "S1", while a key without a line feed gives two empty parts and ends the attempt.
    const auto key = pollKey.trim();
    const auto lineFeed = key.indexOfChar ('\n');
    const auto code = lineFeed < 0 ? juce::String() : key.substring (0, lineFeed).trim();
    const auto secret = lineFeed < 0 ? juce::String() : key.substring (lineFeed + 1).trim();

    if (code.isEmpty() || secret.isEmpty())
        return pollVerdict (false, false, "device secret missing");

    const auto answer = postToAccountService (detail::accountCheckPath, detail::accountJsonHeaders,
                                              jsonObject ({ { "code", code }, { "deviceSecret", secret } }), stop);

    // A transfer failure keeps polling and is marked transient, with the transport's text as the
    // message.
    if (answer.failed)
        return pollVerdict (true, true, transferErrorText (answer));

    if (isTransientStatus (answer.status))
        return pollVerdict (true, true, httpStatusText (answer.status));

    const auto payload = parseGuardedJson (answer.text);

    // A non-2xx status or a non-object body ends the attempt; the message is the service's own
    // error text when there is one, otherwise "HTTP <status>".
    if (! detail::isSuccessStatus (answer.status) || ! isJsonObject (payload))
    {
        const auto serviceText = detail::jsonErrorText (payload);
        return pollVerdict (false, false, serviceText.isNotEmpty() ? serviceText : httpStatusText (answer.status));
    }

    // Not activated yet, or activated without a token: keep polling, not transient, with no
    // message.
    if (! static_cast<bool> (payload["activated"]) || detail::accountJsonText (payload["token"]).trim().isEmpty())
        return pollVerdict (true, false, {});

    auto session = detail::sessionFromPayload (payload, ownAccountSessionSource);
    // The device code comes from the poll key, because a later verification needs both the token
    // and the device code.
    session.deviceCode = code;
    // The session was delivered to this plug-in: it is its own, whatever
    // source the answer named (the store treats only own sessions as its own).
    session.source = ownAccountSessionSource;

    // A blank nonce skips the acknowledgement; with a nonce, the session is handed back only after
    // the acknowledgement got a 2xx answer.
    const auto nonce = detail::accountJsonText (payload["tokenDeliveryNonce"]).trim();

    // A token that could never be sent (it holds a control character) is
    // taken neither with nor without an acknowledgement.
    if (! detail::accountBearerHeaders (session.token)
        || (nonce.isNotEmpty() && ! acknowledgeDelivery (code, nonce, session.token, stop)))
        return pollVerdict (false, false, "token delivery was not acknowledged");

    MelodyConnectPollResult result;
    result.activated = true;
    result.session = std::move (session);
    result.session.verified = true;
    return result;
}
} // namespace tavo::melody
