#pragma once

#include "melody/gateway/GatewayConfig.h"
#include "melody/gateway/GatewayTransport.h"
#include "melody/gateway/GenerateResult.h"
#include "melody/gateway/ModelTiers.h"
#include "melody/request/GenerationRequest.h"

#include <atomic>
#include <memory>

namespace tavo::melody
{
// One generation: checks the configuration and the request, answers from the
// replay cache when it can (holding the request's replay lock from the
// lookup to the return), otherwise posts the chat-completions request with a
// 300 s budget and at most one retry (429, 500, 502, 503, 504, after 250 ms),
// and maps every outcome to one result whose message is a single line for the
// status label. Blocks; never throws. An empty transport means the built-in
// libcurl transport (a POST). A null cancel flag never cancels.
AiGatewayGenerateResult generateCandidatesViaGateway (const AiGatewayConfig& config,
                                                      AiModelTier tier,
                                                      const GenerationRequest& request,
                                                      const AiGatewayTransport& transport,
                                                      const std::shared_ptr<std::atomic<bool>>& cancelFlag);
} // namespace tavo::melody
