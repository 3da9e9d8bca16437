// Feeds arbitrary bytes to the gateway answer handling, as a whole answer
// text and as the "content" of a chat envelope. Besides sanitizer findings,
// hangs and runaway memory, it checks that a failure carries a message and
// no candidates, and that a success carries candidates.
#include "FuzzText.h"
#include "melody/gateway/AnswerHandling.h"

#include <cstdlib>

namespace
{
using namespace tavo::melody;

GenerationRequest fuzzRequest()
{
    GenerationRequest request;
    request.requestId = "tavo-melody-1700000000123";
    request.seed = 8080;
    request.operation = "generate_from_scratch";
    request.userIntent.role = "lead";
    request.userIntent.instrument = "synth";
    request.outputSpec.bars = 8;
    return request;
}

juce::String chatEnvelope (const juce::String& content)
{
    auto* message = new juce::DynamicObject();
    message->setProperty ("content", content);
    auto* choice = new juce::DynamicObject();
    choice->setProperty ("message", juce::var (message));
    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("id", "chatcmpl-1");
    envelope->setProperty ("model", "fuzz");
    envelope->setProperty ("choices", juce::Array<juce::var> { juce::var (choice) });
    return juce::JSON::toString (juce::var (envelope), true);
}

void handle (const juce::String& answer)
{
    static const auto request = fuzzRequest();
    const auto result = resultFromSuccessfulGatewayResponse (answer, AiModelTier::Vantor, request, 1, false);

    if (result.ok == result.candidates.candidates.empty() || result.ok == result.message.isNotEmpty())
        std::abort();   // a success without candidates, or a failure that says nothing
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz::receivedText (data, size);
    handle (text);

    // JUCE's writer needs valid text to escape.
    if (text.isNotEmpty() && juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()))
        handle (chatEnvelope (text));
    return 0;
}
