/*
 * Builds the three parts of a chat-completions call to the gateway: the system prompt, the header
 * block and the JSON body. The body builder takes model, reasoning effort and service tier from
 * the tier's spec and the user message from buildMelodyUserPayload, then writes the whole object
 * without spacing.
 */
#include "melody/gateway/ChatRequest.h"

#include "melody/common/JsonText.h"
#include "melody/gateway/MelodyPayload.h"
#include "melody/gateway/PromptTexts.h"

namespace tavo::melody
{
namespace
{
juce::var messageVar (const juce::String& role, const juce::String& content)
{
    auto message = juce::DynamicObject::Ptr (new juce::DynamicObject());
    message->setProperty ("role", role);
    message->setProperty ("content", content);
    // The returned var keeps its own reference to the object, so it stays alive after the local
    // Ptr goes out of scope.
    return message.get();
}

// A line break inside the credential would end the Authorization line early
// and let the rest of the text through as header lines of its own.
bool canTravelInHeader (const juce::String& credential)
{
    // Each character is tested on its own, so a lone CR or a lone LF is enough to refuse the
    // credential.
    return ! credential.containsAnyOf ("\r\n");
}
} // namespace

juce::String tavoMelodySystemPrompt()
{
    juce::StringArray sentences;

    for (const auto* sentence : prompt::systemPromptSentences)
        sentences.add (sentence);

    // Sentences are joined by single spaces, with none at either end.
    return sentences.joinIntoString (" ");
}

juce::String buildOpenAiHeaders (const juce::String& credential)
{
    juce::String headers ("Content-Type: application/json\r\n");

    // An empty or refused credential leaves only the content-type line, so the request goes out
    // without authorization.
    if (credential.isNotEmpty() && canTravelInHeader (credential))
        headers << "Authorization: Bearer " << credential << "\r\n";

    return headers;
}

juce::String buildOpenAiChatCompletionsBody (const GenerationRequest& request, AiModelTier tier)
{
    const auto spec = getAiModelTierSpec (tier);

    auto responseFormat = juce::DynamicObject::Ptr (new juce::DynamicObject());
    responseFormat->setProperty ("type", "json_object");

    auto body = juce::DynamicObject::Ptr (new juce::DynamicObject());
    body->setProperty ("model", spec.model);
    body->setProperty ("seed", request.seed);
    body->setProperty ("reasoning_effort", spec.reasoningEffort);

    // An empty service tier leaves the key out entirely instead of sending an empty string.
    if (spec.serviceTier.isNotEmpty())
        body->setProperty ("service_tier", spec.serviceTier);

    body->setProperty ("stream", false);
    body->setProperty ("response_format", responseFormat.get());
    // The system message comes first and the user payload second.
    body->setProperty ("messages", juce::Array<juce::var> { messageVar ("system", tavoMelodySystemPrompt()),
                                                            messageVar ("user", buildMelodyUserPayload (request)) });

    return toJsonText (juce::var (body.get()), { JsonSpacing::none });
}
} // namespace tavo::melody
