// Clips read from model answers, against the reader written independently in
// golden/make_answer_golden.py (its output is golden/answer_golden.json).
#include "melody/common/JsonInputGuard.h"
#include "melody/gateway/AnswerReader.h"
#include "melody/midi/MidiClipMetrics.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace tavo::melody
{
namespace
{
// Parses the golden file once, on first use, and keeps the result in a function-local static that
// every later call shares. If the file is missing or unreadable, the value has no array, and the
// test's ASSERT_NE on the array pointer stops the run.
const juce::var& goldenCases()
{
    static const auto cases = parseGuardedJson (test::testSourceFile ("gateway/golden/answer_golden.json").loadFileAsString());
    return cases;
}

// Rebuilds the repair options recorded for one golden case, so that this reader runs with the same
// limits the independent reader used. The allowedPitchClasses pointer is dereferenced without a
// check, so every case's options must hold an array there, even an empty one.
AiGenerationRepairOptions optionsFrom (const juce::var& golden)
{
    AiGenerationRepairOptions options;
    for (const auto& pitchClass : *golden["allowedPitchClasses"].getArray())
        options.allowedPitchClasses.push_back ((int) pitchClass);
    options.role = golden["role"].toString();
    options.lowestNote = golden["lowestNote"];
    options.highestNote = golden["highestNote"];
    options.minVelocity = golden["minVelocity"];
    options.maxVelocity = golden["maxVelocity"];
    options.minNoteLengthTicks = golden["minNoteLengthTicks"];
    return options;
}

// Writes each MIDI event as its position, a colon and its bytes in hex with no separators, e.g. a
// note-on at 480 becomes "480:903c64". Whole clips then compare as string lists, and gtest prints
// the differing events.
juce::StringArray eventTexts (const juce::MidiBuffer& clip)
{
    juce::StringArray texts;
    for (const auto metadata : clip)
        texts.add (juce::String (metadata.samplePosition) + ":"
                   + juce::String::toHexString (metadata.data, metadata.numBytes, 0));
    return texts;
}

// The golden side of the same text form: each event is a two-item array of position and hex,
// joined with a colon. The golden file must use JUCE's unspaced lowercase hex for the lists to
// match.
juce::StringArray eventTexts (const juce::var& golden)
{
    juce::StringArray texts;
    for (const auto& event : *golden.getArray())
        texts.add (event[0].toString() + ":" + event[1].toString());
    return texts;
}

// Writes each articulation as tick/duration/name/channel, the same order the golden arrays use.
juce::StringArray articulationTexts (const std::vector<MidiArticulationEvent>& events)
{
    juce::StringArray texts;
    for (const auto& event : events)
        texts.add (juce::String (event.tick) + "/" + juce::String (event.durationTicks) + "/" + event.name + "/"
                   + juce::String (event.channel));
    return texts;
}

juce::StringArray articulationTexts (const juce::var& golden)
{
    juce::StringArray texts;
    for (const auto& event : *golden.getArray())
        texts.add (event[0].toString() + "/" + event[1].toString() + "/" + event[2].toString() + "/" + event[3].toString());
    return texts;
}

void expectCandidate (const MidiCandidate& candidate, const juce::var& golden)
{
    EXPECT_EQ (candidate.id, golden["id"].toString());
    EXPECT_EQ (candidate.title, golden["title"].toString());
    EXPECT_EQ (candidate.role, golden["role"].toString());
    EXPECT_EQ (candidate.generation.requestId, golden["requestId"].toString());
    EXPECT_EQ (candidate.seed, (int) golden["seed"]);
    EXPECT_EQ (candidate.variantIndex, (int) golden["variantIndex"]);
    EXPECT_EQ (eventTexts (candidate.midi), eventTexts (golden["events"]));
    EXPECT_EQ (articulationTexts (candidate.articulations), articulationTexts (golden["articulations"]));
    EXPECT_EQ (midiReplayFingerprint (candidate.midi), golden["fingerprint"].toString());
}

// Requires at least ten cases, so an empty or cut-off golden file cannot pass with nothing
// checked. A case without an "expected" array is one the reader must refuse.
TEST (AnswerGolden, EveryCaseReadsAsTheIndependentReaderSays)
{
    const auto* cases = goldenCases().getArray();
    ASSERT_NE (cases, nullptr);
    ASSERT_GE (cases->size(), 10);

    for (const auto& golden : *cases)
    {
        SCOPED_TRACE (golden["name"].toString());
        const auto document = parseGuardedJson (golden["answer"].toString());
        const auto set = candidateSetFromParsedAiObject (document, optionsFrom (golden["options"]));
        const auto* expected = golden["expected"].getArray();

        if (expected == nullptr)
        {
            EXPECT_FALSE (set.has_value());
            continue;
        }

        ASSERT_TRUE (set.has_value());
        EXPECT_EQ (set->selectedIndex, 0);
        // Asserted before the loop so that the indexing into set->candidates below stays in range.
        ASSERT_EQ ((int) set->candidates.size(), expected->size());
        for (int i = 0; i < expected->size(); ++i)
            expectCandidate (set->candidates[(size_t) i], expected->getReference (i));
    }
}
} // namespace
} // namespace tavo::melody
