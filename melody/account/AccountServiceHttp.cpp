/*
 * Builds the requests sent to the account service and reads its answers. The origin is the
 * compiled-in TAVO_MELODY_ACCOUNT_ORIGIN unless a test override holds non-blank text.
 * accountServicePost fills in a request, and send hands it to an injected transport or to libcurl.
 * The libcurl path clamps the time-out, caps the response size and polls the stop token.
 * jsonErrorText picks a readable error, and sessionFromPayload turns a check or refresh answer
 * into a TavoAccountSession.
 */
#include "melody/account/AccountServiceHttp.h"

#include "melody/account/detail/AccountJson.h"
#include "melody/account/detail/AccountServiceHttpDetail.h"
#include "melody/common/ControlCharacters.h"
#include "melody/common/CurlTransfer.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"

#include <algorithm>
#include <mutex>

#ifndef TAVO_MELODY_ACCOUNT_ORIGIN
    #error "TAVO_MELODY_ACCOUNT_ORIGIN (the account service origin) must be defined by the build"
#endif

namespace tavo::melody
{
namespace
{
// Shared by configuredOrigin and setAccountServiceOriginForTesting; the mutex keeps a read from
// seeing a half-written origin.
struct OriginOverride
{
    std::mutex mutex;
    juce::String origin;
};

// A function-local static, so it is built on first use and its construction is thread-safe.
OriginOverride& originOverrideForTesting()
{
    static OriginOverride holder;
    return holder;
}

juce::String configuredOrigin()
{
    auto& holder = originOverrideForTesting();
    const std::lock_guard lock (holder.mutex);

    // A blank or whitespace-only override falls back to the build setting; the override itself is
    // returned untrimmed, and trimOrigin trims it.
    if (holder.origin.trim().isNotEmpty())
        return holder.origin;

    return juce::String::fromUTF8 (TAVO_MELODY_ACCOUNT_ORIGIN);
}

bool abortMelodyAccountCurl (const std::stop_token& stop)
{
    // A default-constructed stop_token has no stop state, so stop_possible is false and the
    // transfer is never aborted.
    return stop.stop_possible() && stop.stop_requested();
}
} // namespace

namespace detail
{
std::optional<juce::String> accountBearerHeaders (const juce::String& token)
{
    // A CR or LF in the token could add a header line of its own, so such a token yields no
    // headers; verifyMelodyAccountSession then returns an empty session.
    if (holdsControlCharacter (token))
        return std::nullopt;

    return juce::String (accountJsonHeaders) + "\nAuthorization: Bearer " + token;
}

juce::String accountRequestBody (const juce::var& object)
{
    return toJsonText (object, { JsonSpacing::multiLine, 15 });
}

MelodyAccountHttpRequest accountServicePost (const juce::String& path, const juce::String& headers,
                                             const juce::var& body, std::stop_token stop)
{
    MelodyAccountHttpRequest request;
    // The URL always starts with the configured origin; verifyMelodyAccountSession overwrites it
    // when it is given an override.
    request.url = trimOrigin ({}) + path;
    request.headers = headers;
    request.body = accountRequestBody (body);
    request.timeoutMs = accountRequestTimeoutMs;
    request.post = true;
    request.stop = std::move (stop);
    return request;
}

juce::String trimOrigin (const juce::String& originOverride)
{
    auto origin = originOverride.trim();

    if (origin.isEmpty())
        origin = configuredOrigin().trim();

    // Every trailing slash goes, so an origin ending in "//" plus a path starting with "/" still
    // gives exactly one slash.
    while (origin.endsWithChar ('/'))
        origin = origin.dropLastCharacters (1);

    return origin;
}

std::int32_t clampedAccountTimeoutMs (std::int32_t requestedMs)
{
    // A request left at the struct's default of 0 ms runs with the minimum time-out.
    return std::clamp (requestedMs, accountMinTimeoutMs, accountMaxTimeoutMs);
}

MelodyAccountHttpResult send (const MelodyAccountHttpRequest& request, const MelodyAccountTransport& transport)
{
    // An empty function selects libcurl; a non-empty one replaces the network entirely.
    if (transport)
        return transport (request);

    return performMelodyAccountHttp (request);
}

MelodyAccountHttpResult performMelodyAccountHttp (const MelodyAccountHttpRequest& request)
{
    auto transfer = curlTransferRequest (request.url, request.headers, request.body, request.post);
    transfer.totalTimeoutMs = clampedAccountTimeoutMs (request.timeoutMs);
    transfer.connectTimeoutMs = accountConnectTimeoutMs;
    transfer.maxResponseBytes = maxAccountResponseBytes;
    // Captures request.stop by reference, which holds because the transfer finishes before this
    // function returns.
    transfer.abortRequested = [&stop = request.stop] { return abortMelodyAccountCurl (stop); };

    const auto result = curlTextResult (performCurlTransfer (transfer), accountResponseOverflowText);
    return { result.status, result.text, result.failed };
}

juce::String jsonErrorText (const juce::var& answer)
{
    if (! isJsonObject (answer))
        return {};

    // The Chinese message wins when non-blank; otherwise "error" is used, and a non-object answer
    // gives empty text.
    if (const auto chinese = accountJsonText (answer["errorMessageZh"]).trim(); chinese.isNotEmpty())
        return chinese;

    return accountJsonText (answer["error"]).trim();
}

TavoAccountSession sessionFromPayload (const juce::var& payload, const juce::String& defaultSource)
{
    if (auto* object = isJsonObject (payload) ? payload.getDynamicObject() : nullptr)
    {
        // Adds properties to the caller's object itself, because a var shares its DynamicObject
        // rather than copying it.
        if (! object->hasProperty ("source"))
            object->setProperty ("source", defaultSource);

        // A flat answer such as {"remaining":3,"quotaTotal":10} becomes quota {available:true,
        // remaining:3, total:10}; an existing "quota" object is left untouched.
        if (object->hasProperty ("remaining") && ! object->hasProperty ("quota"))
        {
            auto* quota = new juce::DynamicObject();
            quota->setProperty ("available", true);
            quota->setProperty ("remaining", object->getProperty ("remaining"));
            quota->setProperty ("total", object->getProperty ("quotaTotal"));
            object->setProperty ("quota", juce::var (quota));
        }
    }

    auto session = accountSessionFromJson (payload);

    // Only reached for a non-object payload; an object with a blank "source" already reads as the
    // sibling source.
    if (session.source.isEmpty())
        session.source = defaultSource;

    // Any non-empty token marks the session activated and verified, whatever the answer's
    // "activated" says.
    if (session.token.isNotEmpty())
    {
        session.activated = true;
        session.verified = true;
    }

    return session;
}

void setAccountServiceOriginForTesting (const juce::String& origin)
{
    auto& holder = originOverrideForTesting();
    const std::lock_guard lock (holder.mutex);
    holder.origin = origin;
}
} // namespace detail

juce::String melodyAccountServiceOrigin()
{
    return detail::trimOrigin ({});
}
} // namespace tavo::melody
