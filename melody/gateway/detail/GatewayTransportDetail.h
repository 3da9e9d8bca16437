#pragma once

#include "melody/common/CurlTransfer.h"
#include "melody/gateway/GatewayTransport.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tavo::melody::detail
{
// The bounds of the built-in transport. Production uses these; tests shorten
// the time-outs.
inline constexpr CurlTransferLimits gatewayTransferLimits { 5000, 300000, 15000, maxGatewayResponseBytes };

// The header block as libcurl gets it (shared with the account service).
using ::tavo::melody::curlHeaderLines;

AiGatewayHttpResult performWithCurl (const AiGatewayHttpRequest& request, bool post, const CurlTransferLimits& limits);

// A failure text without the transport's trailing
// " (timeoutMs=..., connectTimeoutMs=..., elapsedMs=...)" diagnostic; other
// texts come back unchanged.
juce::String withoutTransferDiagnostic (const juce::String& text);
} // namespace tavo::melody::detail
