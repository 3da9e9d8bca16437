// Replays the fixture sets written by golden/make_quality_golden.py, an
// independent reference of the quality check, the operation contracts and the
// ranking score, and compares every finding, verdict and score.
#include "QualityTestClips.h"

#include "melody/midi/CandidateQuality.h"
#include "melody/midi/MidiBufferBuilder.h"
#include "melody/midi/OperationContracts.h"
#include "melody/midi/detail/CandidateRankingDetail.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace tavo::melody;

// Reads a JSON array of numbers into ints in their order. Every fixture list of pitch classes,
// note fields and raw bytes goes through it.
std::vector<int> intsOf (const juce::var& list)
{
    std::vector<int> values;
    for (const auto& value : *list.getArray())
        values.push_back ((int) value);
    return values;
}

// Copies each field of the fixture's "options" object by its key. A key missing from the JSON
// leaves that option at whatever the var converts to.
AiCandidateQualityOptions optionsOf (const juce::var& o)
{
    AiCandidateQualityOptions options;
    options.bars = o["bars"];
    options.timeSigNumerator = o["timeSigNumerator"];
    options.timeSigDenominator = o["timeSigDenominator"];
    options.ticksPerQuarter = o["ticksPerQuarter"];
    options.targetRole = o["targetRole"].toString();
    options.fallbackRole = o["fallbackRole"].toString();
    options.operation = o["operation"].toString();
    options.lowNote = o["lowNote"];
    options.highNote = o["highNote"];
    options.allowedPitchClasses = intsOf (o["allowedPitchClasses"]);
    options.sourceNoteCount = o["sourceNoteCount"];
    options.sourceControllerEventCount = o["sourceControllerEventCount"];
    options.sourceArticulationEventCount = o["sourceArticulationEventCount"];
    options.sourceSketchTruncated = o["sourceSketchTruncated"];

    for (const auto& note : *o["sourceNotes"].getArray())
    {
        const auto n = intsOf (note);   // pitch, start, duration, velocity, channel
        // The initialiser is positional, so InputClipNote's field order has to match the fixture's
        // order too.
        options.sourceNotes.push_back ({ n[0], n[1], n[2], n[3], n[4] });
    }
    return options;
}

MidiCandidate candidateOf (const juce::var& c)
{
    MidiCandidate candidate;
    candidate.role = c["role"].toString();

    // The fixture gives only a count of articulations. Each one becomes an accent at i * 480
    // lasting 480, so a count of 3 gives accents at 0, 480 and 960.
    for (int i = 0; i < (int) c["articulations"]; ++i)
        candidate.articulations.push_back ({ i * 480, 480, "accent", 1 });

    MidiBufferBuilder builder;
    // Each event is [tick, [byte, ...]]. The bytes are narrowed to uint8_t and handed to the
    // builder as one raw message.
    for (const auto& event : *c["events"].getArray())
    {
        std::vector<std::uint8_t> bytes;
        for (const auto byte : intsOf (event[1]))
            bytes.push_back ((std::uint8_t) byte);
        builder.add ((int) event[0], bytes.data(), (int) bytes.size());
    }
    candidate.midi = builder.build();
    return candidate;
}

// Each issue is [candidateIndex, code, message]. It is formatted through the same issueLine as the
// real findings, so both sides compare as identical strings, order included.
std::vector<std::string> expectedLines (const juce::var& issues)
{
    std::vector<std::string> lines;
    for (const auto& issue : *issues.getArray())
        lines.push_back (tavo::melody::test::issueLine ((int) issue[0], issue[1].toString(), issue[2].toString()));
    return lines;
}

TEST (QualityGolden, CheckContractsAndScoresAgreeWithTheReference)
{
    const auto golden = juce::JSON::parse (tavo::melody::test::testSourceFile ("midi/golden/quality_golden.json"));
    const auto* fixtures = golden["fixtures"].getArray();
    ASSERT_NE (fixtures, nullptr);
    // Requiring more than 100 fixtures keeps an empty or truncated golden file from passing with
    // no checks.
    ASSERT_GT (fixtures->size(), 100);

    for (const auto& fixture : *fixtures)
    {
        const auto name = fixture["name"].toString();
        const auto options = optionsOf (fixture["options"]);
        MidiCandidateSet set;
        for (const auto& candidate : *fixture["candidates"].getArray())
            set.candidates.push_back (candidateOf (candidate));

        // The whole list of findings is compared at once, so a finding that is missing, extra or
        // out of order fails this fixture.
        EXPECT_EQ (tavo::melody::test::issueLines (validateAiCandidateSet (set, options).issues), expectedLines (fixture["issues"])) << name;

        const auto verdicts = fixture["contract"];
        const auto scores = fixture["scores"];
        // "contract" and "scores" hold one entry per candidate, indexed by its position in the
        // set.
        for (int i = 0; i < (int) set.candidates.size(); ++i)
        {
            const auto& candidate = set.candidates[(size_t) i];
            // The contract is judged only on the notes extracted from the MIDI. The score takes
            // the whole candidate, including its role and articulations.
            EXPECT_EQ (operationContractSatisfied (extractQualityNotes (candidate.midi), options), (bool) verdicts[i]) << name << ", candidate " << i;
            EXPECT_EQ (detail::candidateQualityScore (candidate, options), (int) scores[i]) << name << ", candidate " << i;
        }
    }
}
} // namespace
