/*
 * Checks the chat request builders against fixed expectations, starting with byte-for-byte output
 * of buildMelodyUserPayload and buildOpenAiChatCompletionsBody. Both must match lines of a golden
 * text file for two hand-built requests, one per tier. Further tests pin the system prompt by
 * length, character set and SHA-256 digest, and the header block for several credentials. They
 * also pin the body's message layout and the members and values chosen per tier. goldenText looks
 * up a named line, and each request factory builds a fresh request on every call.
 */
#include "melody/common/JsonInputGuard.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/ChatRequest.h"
#include "melody/gateway/MelodyPayload.h"
#include "support/TestFiles.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

namespace tavo::melody
{
namespace
{
// The texts printed by golden/make_chat_golden.py, by name.
juce::String goldenText (const juce::String& name)
{
    const auto file = test::testSourceFile ("gateway/golden/chat_golden.txt");
    juce::StringArray lines;
    // Splitting only on line feeds means a carriage return in the file would stay at the end of
    // the returned text.
    lines.addTokens (file.loadFileAsString(), "\n", {});

    // The first line that starts with the name and a space wins, and everything after that first
    // space is returned.
    for (const auto& line : lines)
        if (line.startsWith (name + " "))
            return line.fromFirstOccurrenceOf (" ", false, false);

    // A missing name fails the test but still returns an empty string, so the caller's comparison
    // runs and reports the mismatch.
    ADD_FAILURE() << "no golden line " << name;
    return {};
}

// Sets only the four host fields the golden requests vary; the rest keep their defaults.
HostContext hostContext (double bpm, int numerator, int denominator, int loopBars)
{
    HostContext host;
    host.bpm = bpm;
    host.timeSigNumerator = numerator;
    host.timeSigDenominator = denominator;
    host.loopBars = loopBars;
    return host;
}

// The same two requests as the golden script.
GenerationRequest lumoRequest()
{
    // Covers a fractional tempo (128.5), a seven-class pitch set, non-ASCII styles and a prompt
    // with a quote, backslash, slash, line feed, tab and BEL, so each escape rule in the payload
    // is exercised.
    GenerationRequest request;
    request.requestId = "tavo-melody-1718000000000";
    request.seed = 1842;
    request.operation = "generate_from_scratch";
    request.hostContext = hostContext (128.5, 4, 4, 8);
    request.musicContext.keyRoot = "D";
    request.musicContext.scale = "dorian";
    request.musicContext.allowedPitchClasses = { 2, 4, 5, 7, 9, 11, 0 };
    request.userIntent.styles = { "lo-fi", utf8 ("城市流行") };
    request.userIntent.emotions = { utf8 ("温暖") };
    request.userIntent.role = "Lead";
    request.userIntent.instrument = "Synth Lead";
    request.userIntent.density = "medium";
    request.userIntent.groove = "swing";
    request.userIntent.complexity = 0.78;
    request.userIntent.variationAmount = 0.25;
    request.userIntent.prompt = utf8 ("明亮的旋律 \"hook\" with a\\backslash, a/slash,\nnew line, tab\t and bell\a.");
    return request;
}

InputClipSummary importedMelodyClip()
{
    // One of each sketch kind, and a sourceRole with surrounding blanks, so the golden text pins
    // how every clip field is written.
    InputClipSummary clip;
    clip.id = "imported-1";
    clip.contentFingerprint = "0123456789abcdef";
    clip.role = "imported-midi";
    clip.sourceRole = " melody ";
    clip.bars = 4;
    clip.source = "dragged-midi";
    clip.noteCount = 3;
    clip.controllerEvents = 1;
    clip.pitchBendEvents = 1;
    clip.articulationEvents = 1;
    clip.endTick = 11520;
    clip.durationTicks = 11520;
    clip.minNote = 57;
    clip.maxNote = 64;
    clip.pitchClasses = { 0, 4, 9 };
    clip.noteSketch = { { 57, 0, 960, 80, 1 }, { 60, 960, 960, 90, 1 }, { 64, 1920, 1920, 100, 1 } };
    clip.controllerSketch = { { 11, 0, 64, 1 } };
    clip.pitchBendSketch = { { 480, 8192, 1 } };
    clip.articulationSketch = { { 0, 2880, "legato", 1 } };
    return clip;
}

GenerationRequest zentraRequest()
{
    GenerationRequest request;
    request.requestId = "tavo-melody-1718000000001";
    // A seed one below the int maximum and an operation with blanks and mixed case put the
    // payload's handling of both under the golden comparison.
    request.seed = 2147483646;
    request.operation = " Humanize_Velocity ";
    request.hostContext = hostContext (96.0, 3, 4, 4);
    request.musicContext.keyRoot = "A";
    request.musicContext.scale = utf8 ("小调");
    request.musicContext.source = "dragged-midi";
    request.musicContext.keySource = "dragged-midi-inferred-or-edited";
    request.musicContext.chordProgression = "Am | F | C | G";
    request.userIntent.styles = { "cinematic" };
    request.userIntent.role = "pad";
    request.userIntent.instrument = "Strings";
    request.userIntent.density = "sparse";
    request.userIntent.groove = "straight";
    request.userIntent.prompt = utf8 ("更有呼吸感");
    request.inputClips = { importedMelodyClip() };
    request.outputSpec.bars = 4;
    return request;
}

// The name picks the golden lines and the test suffix, request is a factory so each test gets its
// own request, and tier selects the body variant.
struct GoldenCase
{
    const char* name;
    GenerationRequest (*request)();
    AiModelTier tier;
};

// Lets gtest report the parameter by its name instead of its raw bytes.
void PrintTo (const GoldenCase& golden, std::ostream* out)
{
    *out << golden.name;
}

class ChatGoldenBody : public ::testing::TestWithParam<GoldenCase>
{
};

// The lambda names each instance after its case, so failures read as lumo or zentra.
INSTANTIATE_TEST_SUITE_P (Requests,
                          ChatGoldenBody,
                          ::testing::Values (GoldenCase { "lumo", lumoRequest, AiModelTier::Lumo },
                                             GoldenCase { "zentra", zentraRequest, AiModelTier::Zentra }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Byte for byte: key order, no whitespace outside strings, raw UTF-8, the
// escapes of quotes, backslashes and control characters (BEL as \u0007),
// doubles such as 128.5 and 96.0, the effective target role and the
// service tier only for Zentra.
TEST_P (ChatGoldenBody, PayloadMatchesTheIndependentScript)
{
    const auto& golden = GetParam();
    // Comparing UTF-8 byte vectors rather than juce::String makes any difference in the encoding
    // of the non-ASCII text visible.
    EXPECT_EQ (toUtf8Bytes (buildMelodyUserPayload (golden.request())),
               toUtf8Bytes (goldenText (juce::String (golden.name) + "-payload")));
}

TEST_P (ChatGoldenBody, BodyMatchesTheIndependentScript)
{
    const auto& golden = GetParam();
    EXPECT_EQ (toUtf8Bytes (buildOpenAiChatCompletionsBody (golden.request(), golden.tier)),
               toUtf8Bytes (goldenText (juce::String (golden.name) + "-body")));
}

TEST (ChatSystemPrompt, IsTheFixedAsciiLine)
{
    const auto prompt = tavoMelodySystemPrompt();
    const auto bytes = toUtf8Bytes (prompt);

    // Any edit to the prompt changes its length or its digest. The matching digest stored in the
    // golden file ties the script's prompt to this one.
    EXPECT_EQ (bytes.size(), 1344u);
    EXPECT_TRUE (prompt.containsOnly (juce::String::charToString (' ') + "!\"#$%&'()*+,-./0123456789:;<=>?@"
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"));
    EXPECT_EQ (juce::SHA256 (bytes.data(), bytes.size()).toHexString(),
               "dfd8a3a2bcba5569ee7d91afdf33d43af899fbfc9c2876c07d55f62844aefc1b");
    EXPECT_EQ (goldenText ("system-prompt-sha256"), "dfd8a3a2bcba5569ee7d91afdf33d43af899fbfc9c2876c07d55f62844aefc1b");
}

struct HeaderCase
{
    const char* credential;
    const char* expected;
};

// Prints the credential quoted and escaped, so the cases holding CR or LF stay readable in failure
// output.
void PrintTo (const HeaderCase& header, std::ostream* out)
{
    *out << ::testing::PrintToString (std::string (header.credential));
}

class ChatHeaders : public ::testing::TestWithParam<HeaderCase>
{
};

// A non-empty credential adds a Bearer line after the content type. Every header line ends in CR
// LF.
INSTANTIATE_TEST_SUITE_P (
    Credentials,
    ChatHeaders,
    ::testing::Values (
        HeaderCase { "", "Content-Type: application/json\r\n" },
        HeaderCase { "sk-test-123", "Content-Type: application/json\r\nAuthorization: Bearer sk-test-123\r\n" },
        // Spaces only is not empty: sent unchanged.
        HeaderCase { "  ", "Content-Type: application/json\r\nAuthorization: Bearer   \r\n" },
        // A line break would smuggle further header lines onto the wire.
        HeaderCase { "sk-1\r\nX-Injected: 1", "Content-Type: application/json\r\n" },
        HeaderCase { "sk-1\nHost: evil.example", "Content-Type: application/json\r\n" }));

TEST_P (ChatHeaders, BuildsTheHeaderBlock)
{
    EXPECT_EQ (buildOpenAiHeaders (GetParam().credential), GetParam().expected);
}

// Two builds of the same request must be identical. The body must hold a system message with the
// fixed prompt and a user message whose content is the payload as one JSON string. That string
// must parse to an object whose first member is task.
TEST (ChatBody, IsDeterministicAndCarriesThePayloadAsOneString)
{
    const auto request = zentraRequest();
    const auto body = buildOpenAiChatCompletionsBody (request, AiModelTier::Zentra);
    EXPECT_EQ (body, buildOpenAiChatCompletionsBody (request, AiModelTier::Zentra));

    const auto parsed = parseGuardedJson (body);
    const auto* messages = parsed["messages"].getArray();
    ASSERT_NE (messages, nullptr);
    ASSERT_EQ (messages->size(), 2);
    EXPECT_EQ ((*messages)[0]["role"].toString(), "system");
    EXPECT_EQ ((*messages)[0]["content"].toString(), tavoMelodySystemPrompt());
    EXPECT_EQ ((*messages)[1]["role"].toString(), "user");

    const auto& content = (*messages)[1]["content"];
    ASSERT_TRUE (content.isString());
    EXPECT_EQ (content.toString(), buildMelodyUserPayload (request));
    const auto payload = parseGuardedJson (content.toString());
    ASSERT_NE (payload.getDynamicObject(), nullptr);
    EXPECT_EQ (payload.getDynamicObject()->getProperties().getName (0).toString(), "task");
}

struct BodyTierCase
{
    // Cast to AiModelTier so values outside the enumerators can be tried; expectedKeys lists the
    // top-level members in order, separated by spaces.
    int tierValue;
    const char* expectedKeys;
    const char* model;
    const char* reasoningEffort;
};

void PrintTo (const BodyTierCase& tierCase, std::ostream* out)
{
    *out << "tier value " << tierCase.tierValue;
}

class ChatBodyTiers : public ::testing::TestWithParam<BodyTierCase>
{
};

// "service_tier" is left out (not written empty) unless the tier has one;
// an out-of-range tier value sends the Lumo row.
INSTANTIATE_TEST_SUITE_P (
    Tiers,
    ChatBodyTiers,
    ::testing::Values (
        BodyTierCase { 0, "model seed reasoning_effort stream response_format messages", "gpt-5.4-mini", "low" },
        BodyTierCase { 1, "model seed reasoning_effort stream response_format messages", "gpt-5.4", "xhigh" },
        BodyTierCase { 2, "model seed reasoning_effort service_tier stream response_format messages", "gpt-5.5", "low" },
        BodyTierCase { 9, "model seed reasoning_effort stream response_format messages", "gpt-5.4-mini", "low" }));

// Seed 0 checks that a zero seed is still written, as an integer. The parsed DynamicObject keeps
// members in text order, so the joined keys check the written order. stream must be the boolean
// false, and response_format an object holding only its type.
TEST_P (ChatBodyTiers, WritesTheTiersMembersInOrder)
{
    const auto& tierCase = GetParam();
    auto request = lumoRequest();
    request.seed = 0;
    const auto parsed = parseGuardedJson (buildOpenAiChatCompletionsBody (request, static_cast<AiModelTier> (tierCase.tierValue)));
    auto* object = parsed.getDynamicObject();
    ASSERT_NE (object, nullptr);

    juce::StringArray keys;
    for (const auto& member : object->getProperties())
        keys.add (member.name.toString());

    EXPECT_EQ (keys.joinIntoString (" "), tierCase.expectedKeys);
    EXPECT_EQ (parsed["model"].toString(), tierCase.model);
    EXPECT_EQ (parsed["reasoning_effort"].toString(), tierCase.reasoningEffort);
    EXPECT_TRUE (parsed["seed"].isInt());
    EXPECT_EQ ((int) parsed["seed"], 0);
    EXPECT_TRUE (parsed["stream"].isBool());
    EXPECT_FALSE ((bool) parsed["stream"]);
    auto* responseFormat = parsed["response_format"].getDynamicObject();
    ASSERT_NE (responseFormat, nullptr);
    EXPECT_EQ (responseFormat->getProperties().size(), 1);
    EXPECT_EQ (parsed["response_format"]["type"].toString(), "json_object");
}
} // namespace
} // namespace tavo::melody
