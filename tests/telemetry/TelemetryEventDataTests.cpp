/*
 * Tests the telemetry event-data builders against fixtures where every text that must stay private
 * carries a marker string and a fixed seed. builtData runs each of the six builders once. The
 * first test compares each result's compact JSON with a golden file whose lines are keyed by event
 * name. The other tests check that the marker, the seed and the prompt never appear in the output.
 * They also cover trimming and truncation of the error text, empty and negative selected indices,
 * and that each builder call returns its own object.
 */
#include "melody/common/JsonText.h"
#include "melody/common/Utf8.h"
#include "melody/telemetry/TelemetryEventData.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tavo::melody
{
namespace
{
// The inputs below mirror tests/telemetry/golden/make_event_data_golden.py.
// The marker goes into every text that must never leave the machine.
const char* const marker = "QQ-MARKER-7c1e";
// The leak test searches the JSON for this seed's decimal text, so it must differ from every
// number the builders are meant to emit.
constexpr int markerSeed = 1234567891;

// The marker sits after the text, so a builder that passes this field through, even trimmed, leaks
// the marker.
juce::String withMarker (const char* text)
{
    return utf8 (text) + marker;
}

// Every identifying text field holds the marker; only the counts, bars, sketches and truncation
// flag carry real values. richRequest uses two clips with 12 and 70 notes, and only the second is
// marked truncated.
InputClipSummary inputClip (int notes, int controllers, int pitchBends, int articulations, bool noteTruncated)
{
    InputClipSummary clip;
    clip.id = marker;
    clip.contentFingerprint = marker;
    clip.role = marker;
    clip.sourceRole = marker;
    clip.source = marker;
    clip.bars = 4;
    clip.noteCount = notes;
    clip.controllerEvents = controllers;
    clip.pitchBendEvents = pitchBends;
    clip.articulationEvents = articulations;
    clip.noteSketch = { { 62, 0, 480, 100, 1 } };
    clip.articulationSketch = { { 0, 480, marker, 1 } };
    clip.noteSketchTruncated = noteTruncated;
    return clip;
}

// The chord progression holds only whitespace and every other field keeps its default, giving a
// near-empty request.
GenerationRequest plainRequest()
{
    GenerationRequest request;
    request.seed = markerSeed;
    request.operation = "generate_from_scratch";
    request.musicContext.chordProgression = "   ";
    return request;
}

// Fills every field group and mixes ASCII with CJK text, so the golden comparison covers UTF-8
// output for style, emotion, instrument, density and groove values. The prompt and chord
// progression carry the marker and must not appear.
GenerationRequest richRequest()
{
    GenerationRequest request;
    request.requestId = "tavo-melody-1760000000123";
    request.seed = markerSeed;
    request.operation = "extend_phrase";
    request.hostContext.bpm = 123.5;
    request.hostContext.timeSigNumerator = 7;
    request.hostContext.timeSigDenominator = 8;
    request.hostContext.loopBars = 4;
    request.hostContext.playheadBars = 2.5;
    request.hostContext.projectKeyAvailable = true;
    request.hostContext.projectKeyRoot = marker;
    request.hostContext.projectScale = marker;
    request.hostContext.projectKeySource = marker;
    request.musicContext.keyRoot = "D";
    request.musicContext.scale = utf8 ("多利亚");
    request.musicContext.source = marker;
    request.musicContext.keySource = "inferred-from-midi";
    request.musicContext.allowedPitchClasses = { 2, 4, 5, 7, 9, 11, 0 };
    request.musicContext.chordProgression = withMarker ("Dm7 | G7 ");
    request.userIntent.styles = juce::StringArray { "Lo-fi", utf8 ("城市流行") };
    request.userIntent.emotions = juce::StringArray { utf8 ("温暖") };
    request.userIntent.role = "melody";
    request.userIntent.instrument = utf8 ("钢琴");
    request.userIntent.density = utf8 ("中等");
    request.userIntent.groove = utf8 ("摇摆");
    request.userIntent.complexity = 0.35;
    request.userIntent.variationAmount = 1.0;
    request.userIntent.prompt = withMarker ("温柔的夜晚 ");
    request.inputClips = { inputClip (12, 3, 2, 1, false), inputClip (70, 0, 5, 0, true) };
    request.outputSpec.bars = 16;
    return request;
}

// Events are added in the listed order at their own ticks, so several events can share one tick.
MidiCandidate candidateWith (const char* role, std::initializer_list<std::pair<int, juce::MidiMessage>> events)
{
    MidiCandidate candidate;
    candidate.id = marker;
    candidate.title = marker;
    candidate.role = role;
    candidate.seed = markerSeed;

    for (const auto& [tick, message] : events)
        candidate.midi.addEvent (message, tick);

    return candidate;
}

MidiCandidate bassCandidate()
{
    // The event at tick 1440 is a 0x90 note-on with velocity zero, which MIDI treats as a
    // note-off. The pitch wheel value is 72 << 7 = 9216.
    auto candidate = candidateWith ("bass", {
        { 0, juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100) },
        { 480, juce::MidiMessage::noteOff (1, 40, (juce::uint8) 0) },
        { 480, juce::MidiMessage::controllerEvent (1, 1, 64) },
        { 960, juce::MidiMessage::noteOn (1, 43, (juce::uint8) 90) },
        { 1440, juce::MidiMessage (0x90, 43, 0) },
        { 1500, juce::MidiMessage::pitchWheel (1, 72 << 7) },
    });
    candidate.articulations = { { 0, 240, marker, 1 }, { 960, 240, marker, 1 } };

    auto& g = candidate.generation;
    g.source = marker;
    g.modelTier = marker;
    g.gatewayModel = "tavo-lumo-1";
    g.reasoningEffort = "low";
    g.requestId = marker;
    g.requestFingerprint = marker;
    g.resultMidiFingerprint = marker;
    g.responseId = "resp_42";
    g.elapsedMs = 0;
    g.replayCacheHit = true;
    g.promptTokens = 10;
    g.totalTokens = 120;
    return candidate;
}

MidiCandidate padCandidate()
{
    // Three notes start together at tick 240 and all end at tick 3840, forming one held chord.
    auto candidate = candidateWith ("pad", {
        { 240, juce::MidiMessage::noteOn (2, 60, (juce::uint8) 70) },
        { 240, juce::MidiMessage::noteOn (2, 64, (juce::uint8) 71) },
        { 240, juce::MidiMessage::noteOn (2, 67, (juce::uint8) 72) },
        { 3840, juce::MidiMessage::noteOff (2, 60, (juce::uint8) 0) },
        { 3840, juce::MidiMessage::noteOff (2, 64, (juce::uint8) 0) },
        { 3840, juce::MidiMessage::noteOff (2, 67, (juce::uint8) 0) },
    });
    auto& g = candidate.generation;
    g.gatewayModel = "tavo-zentra-2";
    g.providerModel = "provider-x";
    g.serviceTier = "priority";
    g.elapsedMs = 8123;
    g.completionTokens = 640;
    return candidate;
}

// Holds only controller 64 (sustain) on and off events and no notes at all.
MidiCandidate importedCandidate()
{
    return candidateWith ("unknown", {
        { 100, juce::MidiMessage::controllerEvent (3, 64, 127) },
        { 400, juce::MidiMessage::controllerEvent (3, 64, 0) },
    });
}

juce::String failureText()
{
    // There are 600 copies of one multi-byte character with two spaces on each side. After
    // trimming, 600 code points remain, which the builder must cut to 512 code points rather than
    // bytes.
    return "  " + juce::String::repeatedString (utf8 ("错"), 600) + "  ";
}

// Every builder once, on the golden script's inputs.
std::map<std::string, juce::var> builtData()
{
    MidiCandidateSet completed;
    completed.candidates = { bassCandidate(), padCandidate() };
    // Index 5 is out of range for two candidates; the golden file records what the builder emits
    // for it.
    completed.selectedIndex = 5;

    return {
        { "session_start", buildTavoMelodySessionStartTelemetryData (richRequest(), AiModelTier::Vantor) },
        { "generate_requested", buildTavoMelodyGenerateRequestedTelemetryData (plainRequest(), AiModelTier::Lumo) },
        { "generate_completed", buildTavoMelodyGenerateCompletedTelemetryData (richRequest(), AiModelTier::Zentra, completed) },
        { "generate_failed", buildTavoMelodyGenerateFailedTelemetryData (plainRequest(), AiModelTier::Vantor, failureText()) },
        { "candidate_selected", buildTavoMelodyCandidateSelectedTelemetryData (3, bassCandidate()) },
        { "import_midi", buildTavoMelodyImportMidiTelemetryData (importedCandidate()) },
    };
}

std::map<std::string, juce::String> goldenData()
{
    std::map<std::string, juce::String> golden;
    juce::StringArray lines;
    // Each golden line reads "name<TAB>json". Lines without a tab are skipped, and a repeated name
    // keeps its last line.
    lines.addLines (test::testSourceFile ("telemetry/golden/event_data_golden.txt").loadFileAsString());

    for (const auto& line : lines)
        if (line.containsChar ('\t'))
            golden[line.upToFirstOccurrenceOf ("\t", false, false).toStdString()] = line.fromFirstOccurrenceOf ("\t", false, false);

    return golden;
}

TEST (TelemetryEventData, EveryBuilderMatchesItsGolden)
{
    const auto golden = goldenData();
    const auto built = builtData();
    // Requiring exactly six golden entries means an extra or missing event name fails the test.
    ASSERT_EQ (golden.size(), 6u);

    for (const auto& [name, data] : built)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (golden.count (name), 1u);
        // Compact spacing means the JSON must match the golden text byte for byte, including
        // property order.
        EXPECT_EQ (toJsonText (data, { JsonSpacing::none }), golden.at (name));
    }
}

TEST (TelemetryEventData, NoBuilderLetsPromptChordsIdsTitlesFingerprintsOrSeedOut)
{
    for (const auto& [name, data] : builtData())
    {
        SCOPED_TRACE (name);
        // Default spacing is enough here, since a substring check does not depend on layout.
        const auto text = toJsonText (data);
        EXPECT_FALSE (text.contains (marker));
        // juce::String (int) gives "1234567891", the same digits that any JSON number for the seed
        // would contain.
        EXPECT_FALSE (text.contains (juce::String (markerSeed)));
        EXPECT_FALSE (text.contains (utf8 ("温柔的夜晚")));
    }
}

TEST (TelemetryEventData, FailedErrorIsTrimmedThenCutTo512CodePoints)
{
    const auto data = buildTavoMelodyGenerateFailedTelemetryData (plainRequest(), AiModelTier::Lumo, failureText());
    const auto error = data["error"].toString();
    EXPECT_EQ (error.length(), 512);
    EXPECT_EQ (error, juce::String::repeatedString (utf8 ("错"), 512));

    // Only the surrounding spaces and the newline go; the inner space in "HTTP 500" stays.
    const auto shortError = buildTavoMelodyGenerateFailedTelemetryData (plainRequest(), AiModelTier::Lumo, "  HTTP 500 \n");
    EXPECT_EQ (shortError["error"].toString(), "HTTP 500");
}

TEST (TelemetryEventData, CompletedWithEmptySetEndsAfterTheSelectedIndex)
{
    MidiCandidateSet empty;
    empty.selectedIndex = -1;
    const auto data = buildTavoMelodyGenerateCompletedTelemetryData (plainRequest(), AiModelTier::Lumo, empty);
    const auto& properties = data.getDynamicObject()->getProperties();

    // Checking the last property name shows that an empty set adds no candidate fields after the
    // index.
    EXPECT_EQ (properties.getName (properties.size() - 1).toString(), "selectedCandidateIndex");
    EXPECT_EQ ((int) data["candidateCount"], 0);
    EXPECT_EQ ((int) data["selectedCandidateIndex"], -1);
}

TEST (TelemetryEventData, CompletedWithNegativeIndexDescribesTheFirstCandidate)
{
    MidiCandidateSet set;
    set.candidates = { bassCandidate(), padCandidate() };
    // The index stays -3 in the output, yet the role and gateway model come from the first
    // candidate ("bass", "tavo-lumo-1").
    set.selectedIndex = -3;
    const auto data = buildTavoMelodyGenerateCompletedTelemetryData (plainRequest(), AiModelTier::Lumo, set);

    EXPECT_EQ ((int) data["selectedCandidateIndex"], -3);
    EXPECT_EQ (data["selectedCandidateRole"].toString(), "bass");
    EXPECT_EQ (data["gatewayModel"].toString(), "tavo-lumo-1");
}

TEST (TelemetryEventData, EachBuilderReturnsAFreshObject)
{
    const auto request = plainRequest();
    auto first = buildTavoMelodyGenerateRequestedTelemetryData (request, AiModelTier::Lumo);
    const auto second = buildTavoMelodyGenerateRequestedTelemetryData (request, AiModelTier::Lumo);

    // If the two calls shared one DynamicObject, this change would also show up in second.
    first.getDynamicObject()->setProperty ("eventPhase", "changed");
    EXPECT_EQ (second["eventPhase"].toString(), "requested");
}
} // namespace
} // namespace tavo::melody
