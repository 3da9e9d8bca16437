#pragma once

#include "melody/gateway/GatewayConfig.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <stop_token>
#include <vector>

namespace tavo::melody
{
// The settings of one usage-statistics post.
struct TavoTelemetryConfig
{
    juce::String endpoint;
    juce::String accessToken; // the signed-in account's access token (bearer)
    juce::String sessionId;
    std::int32_t timeoutMs = 5000;
    bool enabled = false; // the caller allows this post
};

// One usage event. `data` should hold a JSON object; anything else is sent as
// an empty object.
struct TavoTelemetryEvent
{
    juce::String type;
    juce::var data;
};

// The input of the built-in transport. Always a POST.
struct TavoTelemetryHttpRequest
{
    juce::String url;      // the trimmed endpoint
    juce::String headers;  // header lines joined with CR LF
    juce::String body;     // the JSON body
    std::int32_t timeoutMs = 0; // before clamping
    std::stop_token stop;  // aborts the transfer once stop is requested
};

struct TavoTelemetryHttpResult
{
    bool attempted = false;   // a request was built and handed to the transport
    bool success = false;     // 2xx answer confirming every event sent
    std::int32_t httpStatus = 0;
    juce::String message;     // failure text; empty on success
};

// "tavo-melody-session-" and a random 64-bit value in lower-case hexadecimal
// without leading zeros. Each thread draws from its own generator, seeded
// randomly on first use, so any thread may call this at any time.
juce::String createTavoTelemetrySessionId();

// The delivery settings for the gateway configuration's account token (never
// its API key), with the default endpoint or, when set, the trimmed
// TAVO_MELODY_TELEMETRY_URL. That variable is honoured only for an https URL,
// or an http URL to this machine (127.0.0.1, localhost, [::1]): anything else
// keeps the default, so the bearer token never travels in the clear.
TavoTelemetryConfig telemetryConfigForGatewayConfig (const AiGatewayConfig& config, const juce::String& sessionId,
                                                     bool enabled);

// Endpoint, access token and session id are all non-blank. A token that still
// holds a control character after trimming (a line break would add header
// lines) does not count. `enabled` is not looked at.
bool hasTavoTelemetryCredential (const TavoTelemetryConfig& config);

// One blocking POST of the events that have a non-blank type. Not attempted
// when the config is disabled, has no credential or no event has a type. Does
// not look at the consent (callers do). Total time-out `timeoutMs` kept within
// 1 s ... 30 s, connecting at most 5 s; answers over 1 MiB abort the
// transfer; redirects are not followed; `stop` aborts the transfer. Success
// only for a 2xx answer whose JSON object's "received" equals the number of
// events sent. Never throws.
TavoTelemetryHttpResult postTavoTelemetryEvents (const TavoTelemetryConfig& config,
                                                 const std::vector<TavoTelemetryEvent>& events,
                                                 std::stop_token stop);

// Queues the post on the process-wide telemetry worker (one post at a time, at
// most 32 waiting). False, and nothing queued, when the config is disabled,
// consent is off, there is no credential or no event has a type, or when the
// worker refuses the task (32 already waiting, or shut down). The task checks
// the stop token and the consent again before it sends, so posts queued before
// an opt-out are dropped. Callable from any thread.
bool postTavoTelemetryEventsAsync (TavoTelemetryConfig config, std::vector<TavoTelemetryEvent> events);

// Queues events for the account signed in when the task runs: the task loads
// the gateway configuration (keychain and account service included) on the
// telemetry worker and sends only when that gives an account token. Checks
// only the consent before queuing; false when it is off or the worker refuses
// the task. Callable from any thread.
bool postTavoTelemetryEventsWithCurrentTavoAccountAsync (juce::String sessionId, std::vector<TavoTelemetryEvent> events);
} // namespace tavo::melody
