#pragma once

#include "melody/gateway/GatewayTransport.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tavo::melody::detail
{
// The bounds of the built-in transport. Production uses the defaults; tests
// shorten the time-outs.
struct CurlTransferLimits
{
    int minTotalTimeoutMs = 5000;
    int maxTotalTimeoutMs = 300000;
    int maxConnectTimeoutMs = 15000;
    std::size_t maxResponseBytes = maxGatewayResponseBytes;
};

struct CurlTimeouts
{
    int totalMs = 0;
    int connectMs = 0;
};

// libcurl's global initialisation, once per process. performWithCurl runs it
// itself; a caller that must have it done at a known moment (the TLS library
// registers its exit-time cleanup there) runs it first.
void initialiseCurlOnce();

// Total: `timeoutMs` clamped to min ... max; connect: at least the minimum,
// at most maxConnectTimeoutMs.
CurlTimeouts curlTimeoutsFor (int timeoutMs, const CurlTransferLimits& limits);

// The header block as libcurl gets it: CR LF and LF both end a line, each
// line is trimmed, empty lines are dropped.
std::vector<std::string> curlHeaderLines (const juce::String& headers);

AiGatewayHttpResult performWithCurl (const AiGatewayHttpRequest& request, bool post, const CurlTransferLimits& limits);

// A failure text without the transport's trailing
// " (timeoutMs=..., connectTimeoutMs=..., elapsedMs=...)" diagnostic; other
// texts come back unchanged.
juce::String withoutTransferDiagnostic (const juce::String& text);
} // namespace tavo::melody::detail
