#pragma once

// The request, configuration and gateway answers shared by the generation
// call tests, the two-process helper and the benchmarks.
#include "gateway/AnswerFixtures.h"
#include "melody/gateway/GatewayConfig.h"
#include "melody/request/GenerationRequest.h"

#include <string>

namespace tavo::melody::test
{
inline constexpr const char* generationApiKey = "sk-test-4f2a";

inline GenerationRequest leadGenerationRequest (const juce::String& requestId = "tavo-melody-1718000000000")
{
    GenerationRequest request;
    request.requestId = requestId;
    request.seed = 1842;
    request.operation = "generate_from_scratch";
    request.userIntent.role = "lead";
    request.userIntent.instrument = "synth";
    request.userIntent.prompt = juce::String::fromUTF8 ("\xe6\x98\x8e\xe4\xba\xae\xe7\x9a\x84\xe6\x97\x8b\xe5\xbe\x8b");
    request.outputSpec.bars = 4;
    return request;
}

inline AiGatewayConfig gatewayConfigFor (const std::string& baseUrl)
{
    AiGatewayConfig config;
    config.baseUrl = juce::String (baseUrl);
    config.apiKey = generationApiKey;
    return config;
}

// A chat-completions answer with two usable melodic candidates.
inline std::string usableGatewayAnswer()
{
    const auto document = candidatesDocument ({ answerCandidate (melodicNotes (16), { { "id", "candidate-01" } }),
                                                answerCandidate (melodicNotes (12, 62), { { "id", "candidate-02" } }) });
    return compactJson (chatEnvelope (compactJson (document))).toStdString();
}

// A well-formed envelope whose content holds no candidates.
inline std::string unusableGatewayAnswer()
{
    return compactJson (chatEnvelope ("{\"candidates\":[]}")).toStdString();
}
} // namespace tavo::melody::test
