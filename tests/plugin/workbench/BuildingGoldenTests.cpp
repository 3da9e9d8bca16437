/*
 * Checks clip summaries and built generation requests against a checked-in JSON file. The file is
 * parsed once; its clips are rebuilt into MidiCandidate values keyed by name, and each request
 * case is turned back into a GenerationRequestBuildInput that may point at one of those clips.
 * Summaries and request text are compared as UTF-8 bytes with the stored outputs, and every built
 * request must also pass validation. A third test reruns the generating script and requires its
 * printed output to equal the file.
 */
#include "melody/common/JsonInputGuard.h"
#include "melody/common/Utf8.h"
#include "workbench/RequestBuilding.h"
#include "melody/request/RequestValidation.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <map>

// Clip summaries and built requests checked against golden/building_golden.json,
// printed by golden/make_building_golden.py (an independent implementation).
// The golden file also carries the clips, as events in buffer order.
namespace tavo::melody
{
namespace
{
// Parsed on first use and kept for the whole run; every test and the clip map read this same
// value.
const juce::var& golden()
{
    static const juce::var parsed = parseGuardedJson (test::testSourceFile ("plugin/workbench/golden/building_golden.json").loadFileAsString());
    return parsed;
}

// Each event is a pair of tick and byte list, added in file order; each articulation is four
// values copied by position into the struct. The title is set to the id because only the id is
// read from the description.
MidiCandidate clipFromGolden (const juce::var& description)
{
    MidiCandidate clip;
    clip.id = description["id"].toString();
    clip.title = clip.id;
    clip.role = description["role"].toString();

    for (const auto& event : *description["events"].getArray())
    {
        juce::Array<juce::uint8> bytes;
        for (const auto& byte : *event[1].getArray())
            bytes.add ((juce::uint8) (int) byte);
        clip.midi.addEvent (bytes.getRawDataPointer(), bytes.size(), (int) event[0]);
    }

    for (const auto& marker : *description["articulations"].getArray())
        clip.articulations.push_back ({ (int) marker[0], (int) marker[1], marker[2].toString(), (int) marker[3] });
    return clip;
}

// Built once from the parsed data; a repeated name would keep the last clip with that name, since
// operator[] assignment overwrites.
const std::map<juce::String, MidiCandidate>& goldenClips()
{
    static const auto clips = [] {
        std::map<juce::String, MidiCandidate> byName;
        for (const auto& description : *golden()["clips"].getArray())
            byName[description["name"].toString()] = clipFromGolden (description);
        return byName;
    }();
    return clips;
}

juce::StringArray stringsFrom (const juce::var& list)
{
    juce::StringArray strings;
    for (const auto& item : *list.getArray())
        strings.add (item.toString());
    return strings;
}

// Copies each field of the case's input by name; a missing field reads as a void var, which
// converts to an empty string or zero.
GenerationRequestBuildInput buildInputFromGolden (const juce::var& in)
{
    GenerationRequestBuildInput input;
    input.requestId = in["requestId"].toString();
    input.operation = in["operation"].toString();
    input.lockedSeed = (int) in["lockedSeed"];

    const auto& host = in["hostContext"];
    input.hostContext.bpm = (double) host["bpm"];
    input.hostContext.timeSigNumerator = (int) host["timeSigNumerator"];
    input.hostContext.timeSigDenominator = (int) host["timeSigDenominator"];
    input.hostContext.loopBars = (int) host["loopBars"];
    input.hostContext.playheadBars = (double) host["playheadBars"];
    input.hostContext.projectKeyAvailable = (bool) host["projectKeyAvailable"];
    input.hostContext.projectKeyRoot = host["projectKeyRoot"].toString();
    input.hostContext.projectScale = host["projectScale"].toString();
    input.hostContext.projectKeySource = host["projectKeySource"].toString();

    const auto& music = in["musicContext"];
    input.musicContext.keyRoot = music["keyRoot"].toString();
    input.musicContext.scale = music["scale"].toString();
    input.musicContext.source = music["source"].toString();
    input.musicContext.keySource = music["keySource"].toString();
    for (const auto& pitchClass : *music["allowedPitchClasses"].getArray())
        input.musicContext.allowedPitchClasses.push_back ((int) pitchClass);
    input.musicContext.chordProgression = music["chordProgression"].toString();

    const auto& intent = in["userIntent"];
    input.userIntent.styles = stringsFrom (intent["styles"]);
    input.userIntent.emotions = stringsFrom (intent["emotions"]);
    input.userIntent.role = intent["role"].toString();
    input.userIntent.instrument = intent["instrument"].toString();
    input.userIntent.density = intent["density"].toString();
    input.userIntent.groove = intent["groove"].toString();
    input.userIntent.complexity = (double) intent["complexity"];
    input.userIntent.variationAmount = (double) intent["variationAmount"];
    input.userIntent.prompt = intent["prompt"].toString();

    const auto& output = in["outputSpec"];
    input.outputSpec.bars = (int) output["bars"];
    input.outputSpec.candidates = (int) output["candidates"];
    input.outputSpec.format = output["format"].toString();

    // sourceClip points into the static clip map, which lives for the whole run; an unknown clip
    // name throws from at() and so fails the test.
    if (! in["clip"].isVoid())
        input.sourceClip = &goldenClips().at (in["clip"].toString());
    return input;
}

// Single-line JSON on both sides, so the comparison does not depend on how the file was indented.
juce::String compactJson (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}
} // namespace

TEST (BuildingGolden, ClipSummariesMatchTheIndependentScript)
{
    // getArray is null when the key is missing or not an array; these asserts keep the loop from
    // passing with no cases at all.
    const auto* cases = golden()["summaries"].getArray();
    ASSERT_NE (cases, nullptr);
    ASSERT_FALSE (cases->isEmpty());

    for (const auto& entry : *cases)
    {
        const auto numerator = (int) entry["timeSigNumerator"];
        const auto denominator = (int) entry["timeSigDenominator"];
        SCOPED_TRACE (entry["clip"].toString() + " " + juce::String (numerator) + "/" + juce::String (denominator));

        // The summary is placed in a request and read back through toVar, so it is checked in the
        // same serialized form a request carries.
        GenerationRequest holder;
        holder.inputClips.push_back (summarizeInputClip (goldenClips().at (entry["clip"].toString()), numerator, denominator,
                                                         (int) entry["fallbackBars"]));
        const auto summary = toVar (holder)["inputClips"][0];
        EXPECT_EQ (toUtf8Bytes (compactJson (summary)), toUtf8Bytes (compactJson (entry["summary"])));
    }
}

TEST (BuildingGolden, BuiltRequestsMatchTheIndependentScriptAndPassValidation)
{
    const auto* cases = golden()["requests"].getArray();
    ASSERT_NE (cases, nullptr);
    ASSERT_FALSE (cases->isEmpty());

    for (const auto& entry : *cases)
    {
        SCOPED_TRACE (entry["input"]["name"].toString());
        const auto request = buildGenerationRequest (buildInputFromGolden (entry["input"]));

        EXPECT_EQ (toUtf8Bytes (toJsonTextForm (request)), toUtf8Bytes (entry["text"].toString()));
        EXPECT_EQ (request.seed, (int) entry["seed"]);
        EXPECT_EQ (request.outputSpec.bars, (int) entry["outputBars"]);
        EXPECT_EQ (request.userIntent.role, entry["role"].toString());

        juce::String message;
        // validateGenerationRequest fills message on failure, and it is printed with the failed
        // expectation.
        EXPECT_TRUE (validateGenerationRequest (request, &message)) << message;
    }
}

TEST (BuildingGoldenScript, CheckedInOutputIsWhatTheScriptPrints)
{
    bool ok = false;
    // ok reports whether the script could be run; its output must equal the checked-in file, so a
    // changed script with a stale file fails here.
    const auto printed = test::runSystemPython ("plugin/workbench/golden/make_building_golden.py", {}, ok);
    ASSERT_TRUE (ok);
    EXPECT_EQ (printed, test::testSourceFile ("plugin/workbench/golden/building_golden.json").loadFileAsString());
}
} // namespace tavo::melody
