#pragma once

#include "melody/account/AccountServiceHttp.h"
#include "melody/account/AccountSession.h"

#include <cstddef>
#include <optional>

// The account unit's HTTP layer: shared by the device connect and the session
// store, not part of the library's interface.
namespace tavo::melody::detail
{
// The device check endpoint: polled while connecting and called to verify a session.
inline constexpr const char* accountCheckPath = "/api/v1/device/check";

// A 2xx answer.
inline bool isSuccessStatus (std::int32_t status)
{
    return status >= 200 && status <= 299;
}

inline constexpr const char* accountJsonHeaders = "Content-Type: application/json\nAccept: application/json";

// The time-out every account-service call sets.
inline constexpr std::int32_t accountRequestTimeoutMs = 15000;

inline constexpr std::int32_t accountMinTimeoutMs = 1000;
inline constexpr std::int32_t accountMaxTimeoutMs = 30000;
inline constexpr std::int32_t accountConnectTimeoutMs = 5000;

// Largest answer accepted (exactly this many bytes still pass).
inline constexpr std::size_t maxAccountResponseBytes = 1048576;
inline constexpr const char* accountResponseOverflowText = "account response exceeded 1 MiB";

// The JSON header block followed by "Authorization: Bearer <token>";
// nothing for a token holding a control character (a line break would add
// header lines of its own): such a token is never sent.
std::optional<juce::String> accountBearerHeaders (const juce::String& token);

// A request body: the JSON object in its multi-line form.
juce::String accountRequestBody (const juce::var& object);

// A POST of `body` (multi-line JSON) to `path` below the configured origin,
// with the given header block, the 15 s time-out and the caller's stop token.
MelodyAccountHttpRequest accountServicePost (const juce::String& path, const juce::String& headers,
                                             const juce::var& body, std::stop_token stop);

// The origin to use: the override trimmed, or the configured origin when the
// override is blank; any trailing "/" removed. Callers pass an empty override.
juce::String trimOrigin (const juce::String& originOverride);

// The total time-out applied for a requested one (1000 ... 30000 ms).
std::int32_t clampedAccountTimeoutMs (std::int32_t requestedMs);

// Sends through `transport`, or through performMelodyAccountHttp when it is
// empty. Blocks. Never throws.
MelodyAccountHttpResult send (const MelodyAccountHttpRequest& request, const MelodyAccountTransport& transport);

// The built-in libcurl transport.
MelodyAccountHttpResult performMelodyAccountHttp (const MelodyAccountHttpRequest& request);

// The error text of a parsed answer: "errorMessageZh" when it is not blank,
// else "error", both trimmed; empty for anything that is not an object.
juce::String jsonErrorText (const juce::var& answer);

// The session a successful check, refresh or delivery answer describes. Adds
// "source" (the default source) and, for an answer with "remaining" and no
// "quota", a "quota" object built from "remaining" and "quotaTotal" to the
// caller's object itself. A session with a token comes back activated and
// verified.
TavoAccountSession sessionFromPayload (const juce::var& payload, const juce::String& defaultSource);

// Points the account service at another origin for this process (an empty
// text goes back to the compiled-in one). Only the tests call this, to reach
// their loopback double; the library itself never does.
void setAccountServiceOriginForTesting (const juce::String& origin);
} // namespace tavo::melody::detail
