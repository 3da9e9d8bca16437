#pragma once

#include "melody/common/CurlTransfer.h"
#include "melody/telemetry/OwnedAsyncWorker.h"
#include "melody/telemetry/TelemetryDelivery.h"

#include <cstddef>
#include <cstdint>

namespace tavo::melody::detail
{
inline constexpr std::size_t maxTelemetryResponseBytes = 1048576;
inline constexpr const char* telemetryResponseOverflowText = "Telemetry response exceeded the 1 MiB safety limit";
inline constexpr std::size_t telemetryWorkerMaxQueued = 32;

// The account service's origin as compiled in, trimmed, without trailing "/".
juce::String accountServiceOrigin();

// accountServiceOrigin() followed by "/api/v1/telemetry".
juce::String defaultTelemetryEndpoint();

// Whether a TAVO_MELODY_TELEMETRY_URL value (already trimmed) may receive the
// bearer token: an https URL with a host, or an http URL whose host is
// 127.0.0.1, localhost or [::1] (with an optional port). URLs with user
// information, white space or control characters are refused.
bool isAcceptedTelemetryEndpointOverride (const juce::String& url);

// The built-in transport's bounds: total 1 s ... 30 s, connect at most 5 s,
// answers up to 1 MiB.
CurlTransferLimits telemetryTransferLimits();

// Number of events whose trimmed type is not empty.
int countTypedEvents (const std::vector<TavoTelemetryEvent>& events);

// The request postTavoTelemetryEvents hands to the transport.
TavoTelemetryHttpRequest buildTelemetryHttpRequest (const TavoTelemetryConfig& config,
                                                    const std::vector<TavoTelemetryEvent>& events,
                                                    std::stop_token stop);

// Queues a task behind the posts already waiting on the telemetry worker
// (tests use it to wait for the worker to drain). Same refusal rules as a post.
bool postToTelemetryWorker (OwnedAsyncWorker::Task task);

// Stops the process-wide telemetry worker: waiting posts are discarded, a
// running transfer is aborted, and the worker thread is joined; later posts
// are refused. Runs by itself at process exit (or when the plug-in's library
// is unloaded) ahead of the destruction of everything a post uses; tests run
// it earlier. Must not be called from a telemetry task.
void shutdownTavoTelemetryWorker();

// Tasks the worker refused, and asynchronous posts attempted without success.
std::int32_t telemetryAsyncDroppedCount();
std::int32_t telemetryAsyncFailedCount();
} // namespace tavo::melody::detail
