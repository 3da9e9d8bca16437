/*
 * Checks how the workbench turns its selector texts, host timing, candidate session and seed into
 * a generation request, and how one MIDI clip is summarised inside that request. The helpers above
 * the tests build clips with TheoryClipBuilder and wrap them as candidates. They send workbench
 * controls through makeGenerationRequestBuildInput into buildGenerationRequest with a fixed clock
 * value, so request ids are predictable. Many tests end by passing the request to
 * validateGenerationRequest, which ties the builder's output to the validator's rules. One test
 * also reads a MIDI file written by a Python script and compares the clip summary as JSON.
 */
#include "melody/common/JsonInputGuard.h"
#include "melody/common/Utf8.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/midi/MidiFileIO.h"
#include "melody/request/ChordInference.h"
#include "workbench/RequestBuilding.h"
#include "melody/request/RequestValidation.h"
#include "melody/request/SourceRoleInference.h"
#include "workbench/WorkbenchRequestInput.h"

#include "request/TheoryClipBuilder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavo::melody
{
namespace
{
using test::TheoryClipBuilder;

// Wraps a buffer as a session candidate whose title repeats its id; the role string later decides
// whether the clip is tagged as imported or generated.
MidiCandidate candidate (const juce::String& id, const juce::String& role, juce::MidiBuffer midi)
{
    MidiCandidate clip;
    clip.id = id;
    clip.title = id;
    clip.role = role;
    clip.midi = std::move (midi);
    return clip;
}

// A low, slow line in C: the role inference calls it a bass part.
juce::MidiBuffer bassLine()
{
    return TheoryClipBuilder().note (36, 0, 1800).note (43, 1920, 3700).note (41, 3840, 5600).note (36, 5760, 7600).build();
}

// A C major triad then an A minor triad, one bar each.
juce::MidiBuffer twoChords()
{
    return TheoryClipBuilder().chord ({ 60, 64, 67 }, 0, 3800).chord ({ 57, 60, 64 }, 3840, 7600).build();
}

// Fills every selector as the workbench shows it, with quirks the tests rely on: the groove keeps
// a trailing space and the prompt is padded with spaces and a newline.
TavoMelodyUiState workbenchControls (const char* operationText)
{
    TavoMelodyUiState controls;
    controls.operation = utf8 (operationText);
    controls.keyRoot = "C";
    controls.scale = utf8 ("大调");
    controls.style = utf8 ("流行");
    controls.emotion = utf8 ("温暖");
    controls.role = utf8 ("旋律");
    controls.instrument = utf8 ("钢琴");
    controls.density = utf8 ("中等");
    controls.groove = utf8 ("律动 ");
    controls.complexity = utf8 ("标准");
    controls.variationAmount = utf8 ("适中");
    controls.bars = "4";
    controls.prompt = utf8 ("  明亮的副歌 \n");
    // Out of order, repeated and out of range: the request gets the lit keys.
    controls.allowedPitchClasses = { 11, 0, 2, 4, 4, 5, 7, 9, 12, -1 };
    return controls;
}

// selectedIndex may be -1 or past the end, and the builder then takes no source clip.
MidiCandidateSession sessionWith (std::vector<MidiCandidate> candidates, int selectedIndex)
{
    return { std::move (candidates), selectedIndex };
}

GenerationRequest buildFromWorkbench (const TavoMelodyUiState& controls, const MidiCandidateSession& session,
                                      int lockedSeed = 0, HostTiming timing = {})
{
    // The fixed millisecond value becomes the request id tavo-melody-1765432109876 that one test
    // expects.
    return buildGenerationRequest (makeGenerationRequestBuildInput (controls, timing, session, lockedSeed, 1765432109876));
}
} // namespace

// ---------------------------------------------------------------- clip summary

TEST (ClipSummary, ImportedClipTakesItsInferredRoleAndTheDraggedSource)
{
    const auto clip = candidate ("import-1", "imported-midi", bassLine());
    // Precondition: this clip really infers as bass, so the checks below show the inference
    // landing only in sourceRole.
    ASSERT_EQ (inferMidiSourceRole (clip.midi), "bass");

    // The arguments after the clip are the time signature numerator and denominator, then a
    // fallback bar count.
    const auto summary = summarizeInputClip (clip, 4, 4, 8);
    // role keeps the candidate's own label; only sourceRole takes the inferred one.
    EXPECT_EQ (summary.role, "imported-midi");
    EXPECT_EQ (summary.sourceRole, "bass");
    EXPECT_EQ (summary.source, "dragged-midi");
    EXPECT_EQ (summary.id, "import-1");
}

TEST (ClipSummary, ImportedClipThatInfersNothingKeepsItsOwnRole)
{
    const auto clip = candidate ("import-2", "imported-midi", TheoryClipBuilder().event (0, 0xB0, 1, 64).build());
    // A clip holding one controller event has no notes to infer a role from, so sourceRole falls
    // back to the candidate's role.
    ASSERT_EQ (inferMidiSourceRole (clip.midi), "unknown");

    EXPECT_EQ (summarizeInputClip (clip, 4, 4, 8).sourceRole, "imported-midi");
}

TEST (ClipSummary, GeneratedCandidateKeepsItsRoleEvenWhenTheNotesSaySomethingElse)
{
    // Only imported clips are re-inferred: a generated candidate's bass-like notes do not override
    // its melody role.
    const auto summary = summarizeInputClip (candidate ("c1", "melody", bassLine()), 4, 4, 8);
    EXPECT_EQ (summary.sourceRole, "melody");
    EXPECT_EQ (summary.source, "selected-candidate");
}

TEST (ClipSummary, LengthIsMeasuredFromTickZeroUnderTheTimeSignature)
{
    const auto late = candidate ("late", "melody", TheoryClipBuilder().note (60, 1920, 5760).build());
    // In 4/4 a bar is 3840 ticks. The clip ends at 5760, which is 1.5 bars from tick zero and
    // rounds up to 2, even though the notes span only 3840 ticks.
    const auto summary = summarizeInputClip (late, 4, 4, 8);
    EXPECT_EQ (summary.bars, 2);
    EXPECT_EQ (summary.startTick, 1920);
    EXPECT_EQ (summary.durationTicks, 3840);

    // 6/8: 2880 ticks per bar.
    EXPECT_EQ (summarizeInputClip (candidate ("a", "melody", TheoryClipBuilder().note (60, 0, 2880).build()), 6, 8, 8).bars, 1);
    // One tick past the 2880-tick bar already counts as a second bar.
    EXPECT_EQ (summarizeInputClip (candidate ("b", "melody", TheoryClipBuilder().note (60, 0, 2881).build()), 6, 8, 8).bars, 2);
}

TEST (ClipSummary, ClipEndingAtTickZeroTakesTheFallbackBars)
{
    const auto clip = candidate ("z", "melody", TheoryClipBuilder().event (0, 0xB0, 7, 90).build());
    // With no note length the fallback is used as given, and a fallback of 0 is raised to 1 bar.
    EXPECT_EQ (summarizeInputClip (clip, 4, 4, 6).bars, 6);
    EXPECT_EQ (summarizeInputClip (clip, 4, 4, 0).bars, 1);
}

TEST (ClipSummary, LargeClipStaysBoundedAndStillValidatesForAnAddedPart)
{
    TheoryClipBuilder builder;
    for (int i = 0; i < 5000; ++i)
        builder.note (40 + i % 30, i * 120, i * 120 + 100);
    for (int i = 0; i < 500; ++i)
        builder.event (i * 7, 0xB0, 1, i % 128).event (i * 7 + 3, 0xE0, 0, i % 128);
    auto clip = candidate ("big", "melody", builder.build());
    clip.articulations.assign (40, { 0, 10, "legato", 1 });

    const auto summary = summarizeInputClip (clip, 4, 4, 8);
    // noteCount stays exact while each sketch is capped: 64 note entries and 32 per expression
    // list, with both truncation flags set.
    EXPECT_EQ (summary.noteCount, 5000);
    EXPECT_EQ (summary.noteSketch.size(), 64u);
    EXPECT_EQ (summary.controllerSketch.size(), 32u);
    EXPECT_EQ (summary.pitchBendSketch.size(), 32u);
    EXPECT_EQ (summary.articulationSketch.size(), 32u);
    EXPECT_EQ (summary.articulationEvents, 40);
    EXPECT_TRUE (summary.noteSketchTruncated);
    EXPECT_TRUE (summary.expressionSketchTruncated);

    GenerationRequestBuildInput input;
    input.operation = "generate_bass";
    input.sourceClip = &clip;
    juce::String message;
    // An added-part operation accepts this oversized source.
    EXPECT_TRUE (validateGenerationRequest (buildGenerationRequest (input), &message)) << message;

    input.operation = "vary";
    // vary is refused for a source above 64 notes, and the message states that limit.
    EXPECT_FALSE (validateGenerationRequest (buildGenerationRequest (input), &message));
    EXPECT_EQ (message, utf8 ("当前精确保留操作最多支持 64 个音符，请先在 DAW 中拆分片段"));
}

TEST (ClipSummary, ImportedMidiFileIsSummarisedAsMidoReadsIt)
{
    // python3-mido writes the file and computes the summary from what it reads
    // back; the clip takes the role of a generated candidate so that the
    // expected summary needs no role inference.
    test::TemporaryFolder folder;
    const auto file = folder.child ("summary-fixture.mid");
    bool ok = false;
    // The script writes the fixture file and prints its expected summary as JSON; ok reports
    // whether it ran.
    const auto printed = test::runSystemPython ("plugin/workbench/tools/summarize_midi_file_with_mido.py", { file.getFullPathName() }, ok);
    ASSERT_TRUE (ok) << printed;

    const auto imported = importMidiClipFile (file);
    ASSERT_TRUE (imported.errorMessage.isEmpty()) << imported.errorMessage;
    auto clip = candidate ("file-clip", "melody", imported.midi);

    GenerationRequest holder;
    // The summary sits inside a request so that toVar serialises it exactly as an inputClips
    // entry.
    holder.inputClips.push_back (summarizeInputClip (clip, 4, 4, 8));
    auto& summary = holder.inputClips.front();
    // Checked here against the replay fingerprint, then emptied so the JSON comparison below
    // judges the remaining fields.
    EXPECT_EQ (summary.contentFingerprint, midiReplayFingerprint (clip.midi));
    summary.contentFingerprint = {};

    // Comparing the UTF-8 bytes of both pretty-printed JSON texts makes any difference in keys,
    // numbers or text fail.
    EXPECT_EQ (toUtf8Bytes (juce::JSON::toString (toVar (holder)["inputClips"][0], true)),
               toUtf8Bytes (juce::JSON::toString (parseGuardedJson (printed), true)));
    EXPECT_TRUE (summary.noteSketchTruncated);
    EXPECT_TRUE (summary.expressionSketchTruncated);
}

// ---------------------------------------------------------------- builder

TEST (RequestBuilder, WithoutSourceClipTheGroupsAreCopiedAndTheOutputKept)
{
    GenerationRequestBuildInput input;
    input.requestId = "tavo-melody-1";
    input.operation = "generate_from_scratch";
    // Without a source clip nothing raises the bar count, so the requested 3 bars pass through.
    input.outputSpec.bars = 3;
    input.userIntent.role = "  lead  ";
    input.hostContext.loopBars = 3;

    const auto request = buildGenerationRequest (input);
    EXPECT_EQ (request.schemaVersion, 2);
    EXPECT_TRUE (request.inputClips.empty());
    EXPECT_EQ (request.outputSpec.bars, 3);
    // Intent text is trimmed on the way in.
    EXPECT_EQ (request.userIntent.role, "lead");
    // A derived seed is at least 1, which keeps it apart from the zero-or-less values that mean
    // unlocked.
    EXPECT_GE (request.seed, 1);
}

TEST (RequestBuilder, DerivedSeedIgnoresTheRequestIdAndFollowsTheClip)
{
    const auto clip = candidate ("c", "melody", twoChords());
    GenerationRequestBuildInput input;
    // Derived seeds follow the clip content, so identical clips give identical seeds whatever the
    // request id.
    input.operation = "vary";
    input.sourceClip = &clip;

    input.requestId = "tavo-melody-1000";
    const auto first = buildGenerationRequest (input);
    input.requestId = "tavo-melody-2000";
    const auto second = buildGenerationRequest (input);
    EXPECT_EQ (first.seed, second.seed);

    // Same id and role, but the one chord ends at 3700 and the second is gone, so the content and
    // the seed both change.
    const auto moved = candidate ("c", "melody", TheoryClipBuilder().chord ({ 60, 64, 67 }, 0, 3700).build());
    input.sourceClip = &moved;
    EXPECT_NE (buildGenerationRequest (input).seed, first.seed);
}

TEST (RequestBuilder, LockedSeedIsSentUnchangedAndZeroOrLessDerivesIt)
{
    GenerationRequestBuildInput input;
    input.operation = "generate_from_scratch";

    input.lockedSeed = 1234;
    // A positive locked seed is copied unchanged.
    EXPECT_EQ (buildGenerationRequest (input).seed, 1234);

    input.lockedSeed = 0;
    const auto derived = buildGenerationRequest (input).seed;
    input.lockedSeed = -5;
    // Zero and negative values both fall back to the same derived seed for the same input.
    EXPECT_EQ (buildGenerationRequest (input).seed, derived);
    EXPECT_NE (derived, 1234);
}

// ---------------------------------------------------------------- workbench input

TEST (WorkbenchRequestInput, SelectorTextsBecomeTheRequestGroups)
{
    const auto session = sessionWith ({}, -1);
    // Timing is bpm, numerator and denominator; 92.5 shows the tempo stays a double.
    const auto request = buildFromWorkbench (workbenchControls ("从零生成"), session, 0, { 92.5, 6, 8 });

    EXPECT_EQ (request.requestId, "tavo-melody-1765432109876");
    EXPECT_EQ (request.operation, "generate_from_scratch");
    EXPECT_DOUBLE_EQ (request.hostContext.bpm, 92.5);
    EXPECT_EQ (request.hostContext.timeSigNumerator, 6);
    EXPECT_EQ (request.hostContext.timeSigDenominator, 8);
    // loopBars comes from the bars selector text 4, while the playhead and the unavailable project
    // key are fixed values.
    EXPECT_EQ (request.hostContext.loopBars, 4);
    EXPECT_EQ (request.hostContext.playheadBars, 0.0);
    EXPECT_FALSE (request.hostContext.projectKeyAvailable);
    EXPECT_EQ (request.hostContext.projectKeySource, "not-provided-by-standard-host");

    EXPECT_EQ (request.musicContext.keyRoot, "C");
    EXPECT_EQ (request.musicContext.scale, utf8 ("大调"));
    // The selector's {11, 0, 2, 4, 4, 5, 7, 9, 12, -1} is sorted, deduplicated and stripped of 12
    // and -1, leaving seven pitch classes.
    EXPECT_EQ (request.musicContext.allowedPitchClasses, (std::vector<int> { 0, 2, 4, 5, 7, 9, 11 }));

    EXPECT_EQ (request.userIntent.styles, juce::StringArray (utf8 ("流行")));
    EXPECT_EQ (request.userIntent.emotions, juce::StringArray (utf8 ("温暖")));
    EXPECT_EQ (request.userIntent.role, utf8 ("旋律"));
    EXPECT_EQ (request.userIntent.groove, utf8 ("律动 ")); // as displayed, not trimmed
    // Unlike groove, the prompt is trimmed of its spaces and newline.
    EXPECT_EQ (request.userIntent.prompt, utf8 ("明亮的副歌"));
    EXPECT_EQ (request.userIntent.complexity, 0.5);
    EXPECT_EQ (request.userIntent.variationAmount, 0.5);
    EXPECT_EQ (request.outputSpec.bars, 4);
    EXPECT_EQ (request.outputSpec.candidates, 1);
    EXPECT_EQ (request.outputSpec.format, "midi");

    juce::String message;
    EXPECT_TRUE (validateGenerationRequest (request, &message)) << message;
}

TEST (WorkbenchRequestInput, EmptySelectorsGiveOneEmptyStyleAndNoPitchClasses)
{
    TavoMelodyUiState controls;
    for (auto* text : { &controls.modelTier, &controls.keyRoot, &controls.scale, &controls.style, &controls.emotion,
                        &controls.role, &controls.instrument, &controls.bars, &controls.density, &controls.groove,
                        &controls.complexity, &controls.variationAmount, &controls.prompt })
        text->clear();
    controls.allowedPitchClasses.clear();
    controls.operation = utf8 ("从零生成");
    const auto request = buildFromWorkbench (controls, sessionWith ({}, -1));
    // An empty style text still yields a one-element list holding an empty string, and emotions
    // likewise keep one entry.
    EXPECT_EQ (request.userIntent.styles, juce::StringArray (juce::String()));
    EXPECT_EQ (request.userIntent.emotions.size(), 1);
    EXPECT_TRUE (request.musicContext.allowedPitchClasses.empty());
    // Empty bars text falls back to 1 bar, and the request still passes validation below.
    EXPECT_EQ (request.outputSpec.bars, 1);

    juce::String message;
    EXPECT_TRUE (validateGenerationRequest (request, &message)) << message;
}

TEST (WorkbenchRequestInput, FromScratchNeverTakesTheSelectedCandidate)
{
    const auto session = sessionWith ({ candidate ("c1", "imported-midi", twoChords()) }, 0);
    // From-scratch generation ignores the selection, even when an imported clip with chords is
    // selected.
    const auto request = buildFromWorkbench (workbenchControls ("从零生成"), session);

    EXPECT_TRUE (request.inputClips.empty());
    EXPECT_EQ (request.musicContext.source, "manual");
    EXPECT_EQ (request.musicContext.keySource, "manual-piano");
    EXPECT_TRUE (request.musicContext.chordProgression.isEmpty());
}

TEST (WorkbenchRequestInput, OperationWithoutSelectedCandidateIsRefusedByValidation)
{
    // Two ways of having no source: an empty session, and an index past the single candidate.
    for (const auto& session : { sessionWith ({}, -1), sessionWith ({ candidate ("c1", "melody", twoChords()) }, 3) })
    {
        const auto request = buildFromWorkbench (workbenchControls ("变奏"), session);
        EXPECT_EQ (request.operation, "vary");
        EXPECT_TRUE (request.inputClips.empty());
        EXPECT_EQ (request.musicContext.source, "manual");

        juce::String message;
        // The builder still produces the request; it is the validator that refuses an editing
        // operation with no clip.
        EXPECT_FALSE (validateGenerationRequest (request, &message));
        EXPECT_EQ (message, utf8 ("当前操作需要先导入 MIDI 或选择候选"));
    }
}

TEST (WorkbenchRequestInput, ImportedSourceIsTaggedAsDraggedWithItsChords)
{
    // Index 1 selects the imported clip, not the generated one before it.
    const auto session = sessionWith ({ candidate ("gen", "melody", bassLine()), candidate ("imp", "imported-midi", twoChords()) }, 1);
    const auto request = buildFromWorkbench (workbenchControls ("变奏"), session);

    ASSERT_EQ (request.inputClips.size(), 1u);
    EXPECT_EQ (request.inputClips[0].id, "imp");
    EXPECT_EQ (request.inputClips[0].source, "dragged-midi");
    EXPECT_EQ (request.musicContext.source, "dragged-midi");
    EXPECT_EQ (request.musicContext.keySource, "dragged-midi-inferred-or-edited");
    // The chords are those inferred from the selected clip's own MIDI.
    EXPECT_EQ (request.musicContext.chordProgression, inferChordProgressionFromMidi (session.candidates[1].midi));
    EXPECT_TRUE (request.musicContext.chordProgression.isNotEmpty());

    juce::String message;
    EXPECT_TRUE (validateGenerationRequest (request, &message)) << message;
}

TEST (WorkbenchRequestInput, GeneratedSourceIsTaggedAsSelectedCandidate)
{
    const auto session = sessionWith ({ candidate ("gen", "melody", twoChords()) }, 0);
    const auto request = buildFromWorkbench (workbenchControls ("人性化力度"), session);

    ASSERT_EQ (request.inputClips.size(), 1u);
    EXPECT_EQ (request.operation, "humanize_velocity");
    EXPECT_EQ (request.musicContext.source, "selected-candidate");
    EXPECT_EQ (request.musicContext.keySource, "selected-candidate-inferred-or-edited");
    EXPECT_EQ (request.inputClips[0].sourceRole, "melody");
    // With a source clip, the intent role becomes the clip's role, melody, in place of the
    // selector's role text.
    EXPECT_EQ (request.userIntent.role, "melody");

    juce::String message;
    EXPECT_TRUE (validateGenerationRequest (request, &message)) << message;
}

TEST (WorkbenchRequestInput, LongerClipRaisesTheOutputButNotTheLoop)
{
    // Five bars of 4/4 under a bars selector of 2.
    const auto clip = candidate ("gen", "melody", TheoryClipBuilder().note (60, 0, 960).note (62, 16000, 16500).build());
    const auto session = sessionWith ({ clip }, 0);
    auto controls = workbenchControls ("添加 CC 表情");
    controls.bars = "2";

    for (const char* operationText : { "变奏", "清理重叠", "添加 CC 表情" })
    {
        SCOPED_TRACE (operationText);
        controls.operation = utf8 (operationText);
        const auto request = buildFromWorkbench (controls, session);
        // The note ending at 16500 spans 16500 / 3840 ≈ 4.3 bars, which rounds up to 5, so these
        // operations widen the output to the clip; the loop keeps the selector's 2.
        EXPECT_EQ (request.outputSpec.bars, 5);
        EXPECT_EQ (request.hostContext.loopBars, 2);

        juce::String message;
        EXPECT_TRUE (validateGenerationRequest (request, &message)) << message;
    }

    controls.operation = utf8 ("补贝斯");
    // Adding a bass part keeps the selector's bar count even over a longer source.
    EXPECT_EQ (buildFromWorkbench (controls, session).outputSpec.bars, 2);
}

TEST (WorkbenchRequestInput, LockedSeedTravelsWithTheRequest)
{
    const auto session = sessionWith ({}, -1);
    EXPECT_EQ (buildFromWorkbench (workbenchControls ("从零生成"), session, 987654).seed, 987654);
}

TEST (WorkbenchRequestInput, BarsTextReadsLeadingDigitsOnly)
{
    // Digits are read after leading spaces and an optional plus sign. Text not starting with a
    // digit, zero and negatives all become 1, and a value beyond int range clamps to the int
    // maximum.
    const std::vector<std::pair<const char*, int>> cases {
        { "8", 8 }, { "  16 bars", 16 }, { "+4", 4 }, { "12小节", 12 }, { "", 1 }, { "abc", 1 },
        { "bars 8", 1 }, { "0", 1 }, { "-3", 1 }, { "99999999999", std::numeric_limits<int>::max() },
    };
    for (const auto& [text, bars] : cases)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (outputBarsForSelectorText (utf8 (text)), bars);
        // The output spec helper parses the text the same way as the plain bar reader.
        EXPECT_EQ (outputSpecForBarsText (utf8 (text)).bars, bars);
    }
}

TEST (WorkbenchRequestInput, ComplexityAndVariationWords)
{
    // The 0.25 word wins when both words appear, and a word inside longer text still matches.
    // Anything else, including empty text, gives 0.5.
    const std::vector<std::pair<const char*, double>> complexity {
        { "简单", 0.25 }, { "复杂", 0.78 }, { "标准", 0.5 }, { "", 0.5 }, { "简单而复杂", 0.25 }, { "很复杂", 0.78 },
    };
    for (const auto& [text, value] : complexity)
        EXPECT_EQ (complexityForSelectorText (utf8 (text)), value) << text;

    // Variation words follow the same order, with the 0.25 word checked first.
    const std::vector<std::pair<const char*, double>> variation {
        { "轻微", 0.25 }, { "大胆", 0.78 }, { "适中", 0.5 }, { "大胆又轻微", 0.25 },
    };
    for (const auto& [text, value] : variation)
        EXPECT_EQ (variationAmountForSelectorText (utf8 (text)), value) << text;
}

TEST (WorkbenchRequestInput, RequestIdCarriesTheWallClock)
{
    // The id is the fixed prefix followed by the millisecond value.
    EXPECT_EQ (generationRequestIdForTime (1700000000123), "tavo-melody-1700000000123");

    const auto before = juce::Time::currentTimeMillis();
    // The wall clock value must fall between two JUCE clock reads taken around it.
    const auto now = currentWallClockMilliseconds();
    EXPECT_GE (now, before);
    EXPECT_LE (now, juce::Time::currentTimeMillis());
}
} // namespace tavo::melody
