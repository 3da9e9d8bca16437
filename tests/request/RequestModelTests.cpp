/*
 * Checks the JSON form produced by toVar and the value behaviour of GenerationRequest. flatten
 * walks a form into one path:kind line per value, so a single string comparison pins every key,
 * its order and its kind. Other tests check empty lists, values copied unchanged and independent
 * copies. The last test draws default seeds on several threads and checks their range and spread.
 */
#include "melody/request/GenerationRequest.h"

#include "RequestFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace tavo::melody
{
namespace
{
// Bool is tested before int and double, and any value that matches nothing ends as other, which
// the expected list never contains.
juce::String kindOf (const juce::var& value)
{
    if (value.isBool())
        return "bool";
    if (value.isInt())
        return "int";
    if (value.isDouble())
        return "double";
    if (value.isString())
        return "string";
    if (value.isArray())
        return "array";
    if (value.getDynamicObject() != nullptr)
        return "object";
    return "other";
}

// One "path:kind" line per value of the form, in document order.
void flatten (const juce::var& value, const juce::String& path, juce::StringArray& lines)
{
    // Pre-order: a value's own line comes before its elements or properties, and the root's empty
    // path gives the line :object.
    lines.add (path + ":" + kindOf (value));

    // Array elements append [i] to the path with no dot, for example inputClips[0].
    if (auto* array = value.getArray())
        for (int i = 0; i < array->size(); ++i)
            flatten (array->getReference (i), path + "[" + juce::String (i) + "]", lines);

    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            flatten (property.value, (path.isEmpty() ? "" : path + ".") + property.name.toString(), lines);
}

// Puts one element in every list and one entry in each sketch of one clip, so the flattened form
// shows the kind of every element key.
GenerationRequest requestWithOneOfEverything()
{
    GenerationRequest request;
    request.musicContext.allowedPitchClasses = { 0 };
    request.userIntent.styles = { "a" };
    request.userIntent.emotions = { "b" };

    InputClipSummary clip;
    clip.pitchClasses = { 0 };
    clip.noteSketch = { { 60, 0, 1, 1, 1 } };
    clip.controllerSketch = { { 1, 0, 0, 1 } };
    clip.pitchBendSketch = { { 0, 8192, 1 } };
    clip.articulationSketch = { { 0, 0, "x", 1 } };
    request.inputClips = { clip };
    return request;
}
} // namespace

TEST (RequestForm, KeysOrderAndKindsFollowTheRecords)
{
    // Key order here is the order toVar writes. Any added, removed, renamed or reordered key, or a
    // changed kind, breaks the joined comparison.
    const juce::StringArray expected {
        ":object", "schemaVersion:int", "requestId:string", "seed:int", "operation:string",
        "hostContext:object", "hostContext.bpm:double", "hostContext.timeSigNumerator:int",
        "hostContext.timeSigDenominator:int", "hostContext.loopBars:int", "hostContext.playheadBars:double",
        "hostContext.projectKeyAvailable:bool", "hostContext.projectKeyRoot:string",
        "hostContext.projectScale:string", "hostContext.projectKeySource:string",
        "musicContext:object", "musicContext.keyRoot:string", "musicContext.scale:string",
        "musicContext.source:string", "musicContext.keySource:string", "musicContext.allowedPitchClasses:array",
        "musicContext.allowedPitchClasses[0]:int", "musicContext.chordProgression:string",
        "userIntent:object", "userIntent.styles:array", "userIntent.styles[0]:string",
        "userIntent.emotions:array", "userIntent.emotions[0]:string", "userIntent.role:string",
        "userIntent.instrument:string", "userIntent.density:string", "userIntent.groove:string",
        "userIntent.complexity:double", "userIntent.variationAmount:double", "userIntent.prompt:string",
        "inputClips:array", "inputClips[0]:object", "inputClips[0].id:string",
        "inputClips[0].contentFingerprint:string", "inputClips[0].role:string", "inputClips[0].sourceRole:string",
        "inputClips[0].bars:int", "inputClips[0].source:string", "inputClips[0].noteCount:int",
        "inputClips[0].controllerEvents:int", "inputClips[0].pitchBendEvents:int",
        "inputClips[0].articulationEvents:int", "inputClips[0].startTick:int", "inputClips[0].endTick:int",
        "inputClips[0].durationTicks:int", "inputClips[0].minNote:int", "inputClips[0].maxNote:int",
        "inputClips[0].pitchClasses:array", "inputClips[0].pitchClasses[0]:int",
        "inputClips[0].noteSketch:array", "inputClips[0].noteSketch[0]:object",
        "inputClips[0].noteSketch[0].pitch:int", "inputClips[0].noteSketch[0].startTick:int",
        "inputClips[0].noteSketch[0].durationTicks:int", "inputClips[0].noteSketch[0].velocity:int",
        "inputClips[0].noteSketch[0].channel:int",
        "inputClips[0].controllerSketch:array", "inputClips[0].controllerSketch[0]:object",
        "inputClips[0].controllerSketch[0].controller:int", "inputClips[0].controllerSketch[0].tick:int",
        "inputClips[0].controllerSketch[0].value:int", "inputClips[0].controllerSketch[0].channel:int",
        "inputClips[0].pitchBendSketch:array", "inputClips[0].pitchBendSketch[0]:object",
        "inputClips[0].pitchBendSketch[0].tick:int", "inputClips[0].pitchBendSketch[0].value:int",
        "inputClips[0].pitchBendSketch[0].channel:int",
        "inputClips[0].articulationSketch:array", "inputClips[0].articulationSketch[0]:object",
        "inputClips[0].articulationSketch[0].tick:int", "inputClips[0].articulationSketch[0].durationTicks:int",
        "inputClips[0].articulationSketch[0].name:string", "inputClips[0].articulationSketch[0].channel:int",
        "inputClips[0].noteSketchTruncated:bool", "inputClips[0].expressionSketchTruncated:bool",
        "outputSpec:object", "outputSpec.bars:int", "outputSpec.candidates:int", "outputSpec.format:string",
    };

    juce::StringArray actual;
    // A default request has a random seed, but only its kind is compared, so the drawn value does
    // not matter.
    flatten (toVar (requestWithOneOfEverything()), {}, actual);
    EXPECT_EQ (actual.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

TEST (RequestForm, EmptyListsAndNoNoteClipKeepEveryKey)
{
    GenerationRequest request;
    // A default clip with no notes must still have every list key as an empty array, and -1 for
    // minNote and maxNote.
    request.inputClips.resize (1);
    const auto form = toVar (request);

    EXPECT_EQ (form["inputClips"].size(), 1);
    const auto clip = form["inputClips"][0];
    for (const auto* key : { "pitchClasses", "noteSketch", "controllerSketch", "pitchBendSketch", "articulationSketch" })
    {
        SCOPED_TRACE (key);
        ASSERT_TRUE (clip[key].isArray());
        EXPECT_EQ (clip[key].size(), 0);
    }
    EXPECT_EQ ((int) clip["minNote"], -1);
    EXPECT_EQ ((int) clip["maxNote"], -1);
    EXPECT_TRUE (form["userIntent"]["styles"].isArray());
    EXPECT_TRUE (form["musicContext"]["allowedPitchClasses"].isArray());
}

TEST (RequestForm, ValuesAreCopiedUnchangedAndClipsKeepTheirOrder)
{
    auto request = test::richGoldenRequest();
    request.seed = -42;
    // The out-of-range classes 13 and -1 pass through, because toVar copies values without
    // checking them.
    request.musicContext.allowedPitchClasses = { 13, -1 };
    const auto form = toVar (request);

    EXPECT_EQ (form["operation"].toString(), " Vary ");
    EXPECT_EQ ((int) form["seed"], -42);
    EXPECT_EQ ((int) form["musicContext"]["allowedPitchClasses"][0], 13);
    EXPECT_EQ ((int) form["musicContext"]["allowedPitchClasses"][1], -1);
    EXPECT_EQ (form["inputClips"][0]["sourceRole"].toString(), " melody ");
    EXPECT_EQ (form["inputClips"][0]["id"].toString(), "import-1");
    EXPECT_EQ (form["inputClips"][1]["id"].toString(), "cand-2");
    EXPECT_EQ (form["userIntent"]["prompt"].toString(), request.userIntent.prompt);
}

// Editing a copy's strings, string array, nested sketch and clip vector must leave the original as
// it was built.
TEST (RequestRecord, CopiesAreIndependent)
{
    const auto original = test::richGoldenRequest();
    auto copy = original;
    copy.userIntent.styles.set (0, "changed");
    copy.userIntent.prompt = "changed";
    copy.inputClips[0].noteSketch[0].pitch = 0;
    copy.inputClips.pop_back();

    EXPECT_EQ (original.userIntent.styles[0], "lo-fi");
    // Comparing with a freshly built fixture avoids restating the long prompt.
    EXPECT_EQ (original.userIntent.prompt, test::richGoldenRequest().userIntent.prompt);
    EXPECT_EQ (original.inputClips.size(), 2u);
    EXPECT_EQ (original.inputClips[0].noteSketch[0].pitch, 62);
}

TEST (RequestRecord, DefaultSeedsAreDrawnSafelyOnManyThreads)
{
    constexpr int threadCount = 8;
    constexpr int requestsPerThread = 2000;
    // Each thread pushes only into its own vector, so the results are gathered without locking;
    // join makes them visible to this thread.
    std::vector<std::vector<int>> seeds (threadCount);
    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&seeds, t]
                              {
                                  for (int i = 0; i < requestsPerThread; ++i)
                                      seeds[(size_t) t].push_back (GenerationRequest {}.seed);
                              });
    for (auto& thread : threads)
        thread.join();

    // 8 × 2000 = 16000 draws, of which more than 15990 must differ. Random draws over about 2^31
    // values expect only about 16000² / 2^32 ≈ 0.06 repeats.
    std::set<int> distinct;
    for (const auto& perThread : seeds)
        for (auto seed : perThread)
        {
            ASSERT_GE (seed, 0);
            // The drawn seed must lie between 0 and 2147483646.
            ASSERT_LE (seed, 2147483646);
            distinct.insert (seed);
        }

    // Random 31-bit draws: a handful of collisions at most, never a stuck generator.
    EXPECT_GT (distinct.size(), (size_t) (threadCount * requestsPerThread - 10));
}
} // namespace tavo::melody
