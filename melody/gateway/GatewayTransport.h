#pragma once

#include "melody/common/CurlTransfer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavo::melody
{
// One HTTP exchange with the gateway.
struct AiGatewayHttpRequest
{
    juce::String url;
    juce::String headers; // header lines ended by CR LF (LF alone is accepted too)
    juce::String body;    // empty for a GET
    std::int32_t timeoutMs = 0;
    std::shared_ptr<std::atomic<bool>> cancelFlag; // may be null; true stops the transfer
};

// What happened on the wire. A completed transfer has `failed` false whatever
// its status; `status` may be non-zero although `failed` is true (the transfer
// broke after the status line arrived).
struct AiGatewayHttpResult
{
    std::int32_t status = 0;
    juce::String text; // the body when completed, the error text when failed
    bool failed = false;
};

// A transport performs one blocking exchange. Callers take one as a parameter;
// an empty function means the built-in libcurl transport.
using AiGatewayTransport = std::function<AiGatewayHttpResult (const AiGatewayHttpRequest&)>;

// Largest answer the built-in transport accepts (exactly this many bytes pass).
inline constexpr std::size_t maxGatewayResponseBytes = 8388608;

// The failure text (before its diagnostic suffix) of an answer that went over
// maxGatewayResponseBytes.
inline constexpr const char* gatewayResponseOverflowText = "Gateway response exceeded the 8 MiB safety limit";

// The built-in libcurl transport: a POST of `body` when `post` is true, else a
// GET. Blocks for at most the total time-out (`timeoutMs` kept within 5 s ...
// 300 s). A failure's text is libcurl's description (or the overflow text)
// followed by " (timeoutMs=T, connectTimeoutMs=C, elapsedMs=E)". TLS peers are
// verified; only http and https URLs are followed. Never throws.
AiGatewayHttpResult performWithCurl (const AiGatewayHttpRequest& request, bool post);

// True for a failed transfer whose answer went over the 8 MiB limit.
bool isGatewayResponseOverflow (const AiGatewayHttpResult& result);

// The user-facing line for a failed transfer: the credential is replaced by
// "[redacted]"; a time-out gives the Chinese time-out text with a diagnostic,
// an answer over the size limit the 8 MiB text, anything else the network
// error text followed by the (redacted) message.
juce::String formatNetworkErrorMessage (const juce::String& message, const juce::String& credential);

// Endpoint URLs from a configured base URL, which may name the API root, its
// "/v1" prefix or either endpoint.
juce::String buildChatCompletionsUrl (const juce::String& baseUrl);
juce::String buildModelsUrl (const juce::String& baseUrl);
} // namespace tavo::melody
