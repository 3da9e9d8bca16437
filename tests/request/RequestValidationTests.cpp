/*
 * Checks validateGenerationRequest by applying one change at a time to a valid vary request. Each
 * row expects either a pass or one exact message, so it also shows which rule is reached first
 * when several could fail. Further tests cover a null message pointer, the inclusive size limit on
 * the request text form, the detail shape check on hand-made JSON forms, and UTF-8 code point
 * counting. Messages are compared as exact UTF-8 text, so rewording a validation message means
 * updating the constants here.
 */
#include "melody/request/RequestValidation.h"

#include "melody/common/JsonText.h"
#include "melody/common/Utf8.h"
#include "melody/request/detail/RequestShape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tavo::melody
{
namespace
{
// Marks a row that must pass; validation must then leave the message untouched.
constexpr const char* pass = nullptr;
// The exact texts validateGenerationRequest reports, one per rule; the tests compare them after
// utf8 conversion.
constexpr const char* unknownOperation = "未知的生成操作";
constexpr const char* needsSource = "当前操作需要先导入 MIDI 或选择候选";
constexpr const char* noSketch = "当前操作缺少可验证的源 MIDI 音符摘要";
constexpr const char* countMismatch = "源 MIDI 音符计数与摘要不一致";
constexpr const char* boundsMismatch = "源 MIDI 边界或音域与摘要不一致";
constexpr const char* tooShort = "目标小节数短于当前操作必须保留的源片段";
constexpr const char* truncatedSketch = "当前精确保留操作最多支持 64 个音符，请先在 DAW 中拆分片段";
constexpr const char* tooManyNotes = "源片段音符过多，当前操作需要先在 DAW 中拆分到 4096 音符以内";
constexpr const char* overLimit = "生成请求字段超过安全上限";
constexpr const char* overSize = "生成请求超过 1 MiB 安全上限";

// The highest tick the shape rules accept, 2^30 - 1.
constexpr int maxTick = 1073741823;

// A clip whose summary agrees with its sketch: `sketched` notes 120 ticks
// apart, `noteCount` notes in all (more than sketched means truncated).
InputClipSummary clipWithNotes (int sketched, int noteCount, int bars = 2)
{
    // Pitches cycle from 60 to 71 at 120-tick steps. With 3 notes, minNote is 60, maxNote 62 and
    // endTick 3 × 120 = 360; with no notes the bounds are -1 and the end is 0.
    InputClipSummary clip;
    clip.bars = bars;
    clip.noteCount = noteCount;
    // Truncated only when noteCount exceeds the sketch length, which the count rule requires.
    clip.noteSketchTruncated = noteCount > sketched;
    for (int i = 0; i < sketched; ++i)
        clip.noteSketch.push_back ({ 60 + i % 12, i * 120, 120, 100, 1 });

    clip.minNote = sketched > 0 ? 60 : -1;
    // Pitches repeat after 12 notes, so maxNote stops at 71 however many notes are sketched.
    clip.maxNote = sketched > 0 ? 60 + std::min (sketched, 12) - 1 : -1;
    clip.endTick = sketched * 120;
    clip.durationTicks = clip.endTick;
    return clip;
}

// vary on one 2-bar clip of three sketched notes, asking for 4 bars.
GenerationRequest validBase()
{
    // A positive seed, since a negative one fails the shape rules. Four target bars leave room
    // over the two-bar clip.
    GenerationRequest request;
    request.seed = 1234;
    request.operation = "vary";
    request.inputClips = { clipWithNotes (3, 3) };
    request.outputSpec.bars = 4;
    return request;
}

// One table row: a single edit to validBase and the message it must produce.
struct Row
{
    const char* name;
    std::function<void (GenerationRequest&)> change;
    const char* expectedMessage; // null: passes
};

void PrintTo (const Row& row, std::ostream* out)
{
    *out << row.name;
}

class RequestValidationTable : public ::testing::TestWithParam<Row> {};

} // namespace

// The row sections follow the order of the checks. The operation comes first, so an unknown
// operation wins over a missing clip. Then come the source clip, sketch counts and bounds (checked
// on every clip, even for generate_from_scratch), target length and per-operation note caps. The
// field limits come last, so extend with 4096 notes reports the cap, while 4095 gets past the cap
// and fails a field limit.
TEST_P (RequestValidationTable, FirstFailingRuleDecidesTheMessage)
{
    auto request = validBase();
    GetParam().change (request);

    // A sentinel text shows whether a passing validation wrote to the message.
    juce::String message ("untouched");
    // Operation names are trimmed and matched without case (" EXTEND " passes), but the hyphenated
    // scratch spelling is unknown.
    const bool ok = validateGenerationRequest (request, &message);

    // Other rules the rows pin down: a truncated flag needs noteCount above the sketch length. A
    // truncated sketch fails only operations such as vary, and its minNote may lie below the
    // sketched notes. extend needs more bars than the longest clip, counted as at least one bar,
    // while humanize_timing accepts the same length.
    if (GetParam().expectedMessage == pass)
    {
        EXPECT_TRUE (ok) << message;
        EXPECT_EQ (message, "untouched");
    }
    else
    {
        // Shape limits the rows show: denominator 16 passes and 12 fails, and bpm passes from 20
        // to 400 but not as NaN. Negative seeds and repeated pitch classes fail, and prompts count
        // code points, so 4096 Chinese characters pass. Seventeen styles, nine clips and 33
        // controller entries fail, while eight clips and 32 pitch bend entries pass. Channel 0
        // fails even in schema 1.
        EXPECT_FALSE (ok);
        // utf8 turns the UTF-8 literal into a juce::String, so the comparison is of text and not
        // of raw bytes.
        EXPECT_EQ (message, utf8 (GetParam().expectedMessage));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (SingleChanges, RequestValidationTable, ::testing::Values (
    Row { "validBase", [] (auto&) {}, pass },
    // 1: operation
    Row { "unknownOperation", [] (auto& r) { r.operation = "remix"; }, unknownOperation },
    Row { "hyphenatedScratch", [] (auto& r) { r.operation = "generate-from-scratch"; r.inputClips.clear(); }, unknownOperation },
    Row { "emptyOperation", [] (auto& r) { r.operation = ""; }, unknownOperation },
    Row { "unknownBeatsMissingClip", [] (auto& r) { r.operation = "remix"; r.inputClips.clear(); }, unknownOperation },
    Row { "paddedCapitalExtend", [] (auto& r) { r.operation = " EXTEND "; }, pass },
    // 2, 3: source clip
    Row { "varyWithoutClip", [] (auto& r) { r.inputClips.clear(); }, needsSource },
    Row { "scratchWithoutClip", [] (auto& r) { r.operation = "generate_from_scratch"; r.inputClips.clear(); }, pass },
    Row { "clipWithoutNotes", [] (auto& r) { r.inputClips = { clipWithNotes (0, 0) }; }, noSketch },
    Row { "bassOnClipWithoutNotes", [] (auto& r) { r.operation = "generate_bass"; r.inputClips = { clipWithNotes (0, 0) }; }, noSketch },
    Row { "scratchOnClipWithoutNotes", [] (auto& r) { r.operation = "generate_from_scratch"; r.inputClips = { clipWithNotes (0, 0) }; }, pass },
    Row { "oneVerifiableClipIsEnough", [] (auto& r) { r.inputClips.insert (r.inputClips.begin(), clipWithNotes (0, 0)); }, pass },
    // 4.1: counts
    Row { "countAboveSketch", [] (auto& r) { r.inputClips[0].noteCount = 4; }, countMismatch },
    Row { "scratchStillChecksClips", [] (auto& r) { r.operation = "generate_from_scratch"; r.inputClips[0].noteCount = 4; }, countMismatch },
    Row { "truncatedSketchAsLongAsCount", [] (auto& r) { r.inputClips = { clipWithNotes (64, 64) }; r.inputClips[0].noteSketchTruncated = true; }, countMismatch },
    Row { "truncatedSketchOnVary", [] (auto& r) { r.inputClips = { clipWithNotes (64, 65) }; }, truncatedSketch },
    Row { "truncatedSketchOnBass", [] (auto& r) { r.operation = "generate_bass"; r.inputClips = { clipWithNotes (64, 65) }; }, pass },
    Row { "secondClipDecides", [] (auto& r) { r.inputClips.push_back (clipWithNotes (2, 3)); r.inputClips[1].noteSketchTruncated = false; }, countMismatch },
    // 4.3: bounds
    Row { "minNoteBelowSketch", [] (auto& r) { r.inputClips[0].minNote = 59; }, boundsMismatch },
    Row { "maxNoteAboveSketch", [] (auto& r) { r.inputClips[0].maxNote = 63; }, boundsMismatch },
    Row { "truncatedMinNoteBelowSketch", [] (auto& r) { r.operation = "generate_bass"; r.inputClips = { clipWithNotes (64, 65) }; r.inputClips[0].minNote = 40; }, pass },
    Row { "startAfterFirstNote", [] (auto& r) { r.inputClips[0].startTick = 1; r.inputClips[0].durationTicks -= 1; }, boundsMismatch },
    Row { "endBeforeLastNoteEnd", [] (auto& r) { r.inputClips[0].endTick = 359; r.inputClips[0].durationTicks = 359; }, boundsMismatch },
    Row { "durationNotEndMinusStart", [] (auto& r) { r.inputClips[0].durationTicks = 361; }, boundsMismatch },
    Row { "durationDifferenceBeyond32Bits", [] (auto& r) {
              // End minus start is 2147483649, past INT_MAX. The row expects a mismatch, so the
              // check must compare the true difference and not the wrapped value stored here.
              auto& c = r.inputClips[0];
              c.startTick = -2;
              c.endTick = 2147483647;
              c.durationTicks = -2147483647; // what 2147483647 - (-2) wraps to in 32 bits
          }, boundsMismatch },
    Row { "noteEndBeyond32Bits", [] (auto& r) {
              auto& c = r.inputClips[0];
              // The note ends at 2147483000 + 1000 = 2147484000, past endTick. In 32 bits that sum
              // would wrap negative and look in bounds, so the row expects boundsMismatch.
              c.noteSketch[2].startTick = 2147483000;
              c.noteSketch[2].durationTicks = 1000;
              c.endTick = 2147483647;
              c.durationTicks = 2147483647;
          }, boundsMismatch },
    // 5: length
    Row { "extendToSameLength", [] (auto& r) { r.operation = "extend"; r.outputSpec.bars = 2; }, tooShort },
    Row { "extendLonger", [] (auto& r) { r.operation = "extend"; r.outputSpec.bars = 3; }, pass },
    Row { "humanizeSameLength", [] (auto& r) { r.operation = "humanize_timing"; r.outputSpec.bars = 2; }, pass },
    Row { "varyShorter", [] (auto& r) { r.outputSpec.bars = 1; }, tooShort },
    Row { "longestClipSetsSourceLength", [] (auto& r) { r.inputClips.push_back (clipWithNotes (1, 1, 6)); }, tooShort },
    Row { "sourceLengthAtLeastOneBar", [] (auto& r) { r.operation = "extend"; r.inputClips[0].bars = 0; r.outputSpec.bars = 1; }, tooShort },
    Row { "padAnyLength", [] (auto& r) { r.operation = "generate_pad"; r.outputSpec.bars = 1; }, pass },
    // 7: note caps, and which rule sees a long clip first
    Row { "extend4095Notes", [] (auto& r) { r.operation = "extend"; r.inputClips = { clipWithNotes (4095, 4095) }; }, overLimit },
    Row { "extend4096Notes", [] (auto& r) { r.operation = "extend"; r.inputClips = { clipWithNotes (4096, 4096) }; }, tooManyNotes },
    Row { "increaseDensity4096Notes", [] (auto& r) { r.operation = "increase_density"; r.inputClips = { clipWithNotes (4096, 4096) }; }, tooManyNotes },
    Row { "cleanOverlaps4096Notes", [] (auto& r) { r.operation = "clean_overlaps"; r.inputClips = { clipWithNotes (4096, 4096) }; }, overLimit },
    Row { "cleanOverlaps4097Notes", [] (auto& r) { r.operation = "clean_overlaps"; r.inputClips = { clipWithNotes (4097, 4097) }; }, tooManyNotes },
    Row { "reduceDensityHasNoCap", [] (auto& r) { r.operation = "reduce_density"; r.inputClips = { clipWithNotes (4097, 4097) }; }, overLimit },
    // 8: a few shape rules through the whole function (the detail tests cover the rest)
    Row { "denominator12", [] (auto& r) { r.hostContext.timeSigDenominator = 12; }, overLimit },
    Row { "denominator16", [] (auto& r) { r.hostContext.timeSigDenominator = 16; }, pass },
    Row { "bpm19_5", [] (auto& r) { r.hostContext.bpm = 19.5; }, overLimit },
    Row { "bpm20", [] (auto& r) { r.hostContext.bpm = 20.0; }, pass },
    Row { "bpm400", [] (auto& r) { r.hostContext.bpm = 400.0; }, pass },
    Row { "bpm120_5", [] (auto& r) { r.hostContext.bpm = 120.5; }, pass },
    Row { "bpmNaN", [] (auto& r) { r.hostContext.bpm = std::nan (""); }, overLimit },
    Row { "negativeSeed", [] (auto& r) { r.seed = -1; }, overLimit },
    Row { "pitchClassTwice", [] (auto& r) { r.musicContext.allowedPitchClasses = { 0, 4, 4 }; }, overLimit },
    Row { "pitchClassesAnyOrder", [] (auto& r) { r.musicContext.allowedPitchClasses = { 11, 0 }; }, pass },
    Row { "pitchClass12", [] (auto& r) { r.musicContext.allowedPitchClasses = { 12 }; }, overLimit },
    Row { "twelvePitchClasses", [] (auto& r) { r.musicContext.allowedPitchClasses = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }; }, pass },
    Row { "prompt4096ChineseCharacters", [] (auto& r) { r.userIntent.prompt = juce::String::repeatedString (utf8 ("音"), 4096); }, pass },
    Row { "prompt4097Characters", [] (auto& r) { r.userIntent.prompt = juce::String::repeatedString ("a", 4097); }, overLimit },
    Row { "seventeenStyles", [] (auto& r) { for (int i = 0; i < 17; ++i) r.userIntent.styles.add ("s"); }, overLimit },
    Row { "zeroCandidates", [] (auto& r) { r.outputSpec.candidates = 0; }, overLimit },
    Row { "targetBars4097", [] (auto& r) { r.outputSpec.bars = 4097; }, overLimit },
    Row { "nineScratchClips", [] (auto& r) { r.operation = "generate_from_scratch"; r.inputClips.assign (9, clipWithNotes (0, 0)); }, overLimit },
    Row { "eightScratchClips", [] (auto& r) { r.operation = "generate_from_scratch"; r.inputClips.assign (8, clipWithNotes (0, 0)); }, pass },
    Row { "channelZero", [] (auto& r) { r.inputClips[0].noteSketch[0].channel = 0; }, overLimit },
    Row { "channelOptionalOnlyInOlderSchema", [] (auto& r) { r.schemaVersion = 1; r.inputClips[0].noteSketch[0].channel = 0; }, overLimit },
    Row { "noteEndAtTickLimit", [] (auto& r) {
              // The other two notes still end at 240 and 360, so only the third note tests the
              // tick limit.
              auto& c = r.inputClips[0];
              // 1073741800 + 23 = 1073741823, exactly maxTick, and the clip end is set to match,
              // so the bounds rule is satisfied and the row passes.
              c.noteSketch[2].startTick = 1073741800;
              c.noteSketch[2].durationTicks = 23;
              c.endTick = c.durationTicks = maxTick;
          }, pass },
    Row { "noteEndPastTickLimit", [] (auto& r) {
              // One tick further, 1073741824. The clip bounds agree with it, so the failure comes
              // from the tick limit alone.
              auto& c = r.inputClips[0];
              c.noteSketch[2].startTick = 1073741800;
              c.noteSketch[2].durationTicks = 24;
              c.endTick = c.durationTicks = 1073741824;
          }, overLimit },
    Row { "clipTickPastLimit", [] (auto& r) {
              // generate_from_scratch with a noteless clip needs no sketch, and a count of 0
              // matches an empty sketch.
              r.operation = "generate_from_scratch";
              auto clip = clipWithNotes (0, 0);
              // Start and end are both at maxTick + 1, so the zero duration agrees with them and
              // only the limit fails.
              clip.startTick = clip.endTick = maxTick + 1;
              r.inputClips = { clip };
          }, overLimit },
    Row { "controllerEvents100001", [] (auto& r) { r.inputClips[0].controllerEvents = 100001; }, overLimit },
    Row { "thirtyThreeControllerEntries", [] (auto& r) { r.inputClips[0].controllerSketch.assign (33, { 1, 0, 0, 1 }); }, overLimit },
    Row { "thirtyTwoPitchBendEntries", [] (auto& r) { r.inputClips[0].pitchBendSketch.assign (32, { 0, 16383, 16 }); }, pass },
    Row { "pitchBend16384", [] (auto& r) { r.inputClips[0].pitchBendSketch = { { 0, 16384, 1 } }; }, overLimit },
    Row { "articulationName129", [] (auto& r) { r.inputClips[0].articulationSketch = { { 0, 0, juce::String::repeatedString ("x", 129), 1 } }; }, overLimit },
    Row { "fingerprint65", [] (auto& r) { r.inputClips[0].contentFingerprint = juce::String::repeatedString ("f", 65); }, overLimit }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });
// clang-format on

TEST (RequestValidation, NullMessagePointerStillReportsTheResult)
{
    // A null message pointer is allowed; the result still comes back for a pass, an unknown
    // operation and an out-of-range bpm.
    EXPECT_TRUE (validateGenerationRequest (validBase(), nullptr));

    auto request = validBase();
    request.operation = "remix";
    EXPECT_FALSE (validateGenerationRequest (request, nullptr));
    request = validBase();
    request.hostContext.bpm = 1000.0;
    EXPECT_FALSE (validateGenerationRequest (request, nullptr));
}

namespace
{
// Pads the (unchecked) chord progression so that the request's text form is
// exactly `targetBytes` long, using 3-byte characters where asked.
GenerationRequest requestOfTextSize (std::size_t targetBytes, bool threeByteCharacters)
{
    auto request = validBase();
    // The base size is measured with an empty chord progression, which the shape check does not
    // limit.
    const auto baseBytes = toJsonTextForm (request).getNumBytesAsUTF8();
    // padding is unsigned, so targetBytes must be at least the base request's size.
    const auto padding = targetBytes - baseBytes;

    // padding / 3 three-byte characters plus padding % 3 ASCII letters: for example, 10 bytes of
    // padding give three characters and one letter.
    if (threeByteCharacters)
        request.musicContext.chordProgression = juce::String::repeatedString (utf8 ("和"), (int) (padding / 3))
                                                + juce::String::repeatedString ("a", (int) (padding % 3));
    else
        request.musicContext.chordProgression = juce::String::repeatedString ("a", (int) padding);
    return request;
}
} // namespace

TEST (RequestValidation, TextSizeLimitIsInclusive)
{
    for (const bool threeByte : { false, true })
    {
        SCOPED_TRACE (threeByte ? "3-byte characters" : "ASCII");

        // Exactly maxGenerationRequestTextBytes must pass; the ASSERT first confirms that the
        // padding hit the target byte count.
        const auto atLimit = requestOfTextSize (maxGenerationRequestTextBytes, threeByte);
        ASSERT_EQ (toJsonTextForm (atLimit).getNumBytesAsUTF8(), maxGenerationRequestTextBytes);
        juce::String message;
        EXPECT_TRUE (validateGenerationRequest (atLimit, &message)) << message;

        // One byte more fails with the overSize message, for both ASCII and three-byte padding.
        const auto overLimitByOne = requestOfTextSize (maxGenerationRequestTextBytes + 1, threeByte);
        ASSERT_EQ (toJsonTextForm (overLimitByOne).getNumBytesAsUTF8(), maxGenerationRequestTextBytes + 1);
        EXPECT_FALSE (validateGenerationRequest (overLimitByOne, &message));
        EXPECT_EQ (message, utf8 (overSize));
    }
}

// The shape check on hand-made forms: missing keys, wrong kinds, groups that
// are not objects and the older schema cannot come out of toVar.
struct ShapeCase
{
    // A named JSON text and whether detail::generationRequestShapeWithinLimits must accept it.
    const char* name;
    const char* json;
    bool passes;
};

void PrintTo (const ShapeCase& c, std::ostream* out)
{
    *out << c.name;
}

class RequestShapeTable : public ::testing::TestWithParam<ShapeCase> {};

TEST_P (RequestShapeTable, HandMadeForms)
{
    // Parses the raw text, so forms that toVar never builds can be tested.
    const auto form = juce::JSON::parse (utf8 (GetParam().json));
    // The cases show the rules. Missing keys and groups that are not objects pass, while a present
    // key of the wrong kind, null included, fails. Whole doubles pass as ints. Fractional bars and
    // candidates are dropped to whole numbers before the range check, so 4096.9 passes and 0.5
    // fails. Channel is required from schema 2 but optional in schema 1 or without a
    // schemaVersion. Notes need a positive duration, while articulations may have zero.
    EXPECT_EQ (detail::generationRequestShapeWithinLimits (form), GetParam().passes);
}

// Builds a note sketch entry with pitch, start, duration and velocity. extra is spliced in by
// literal concatenation before the closing brace, for example to add a channel.
#define NOTE(extra) R"({"pitch": 60, "startTick": 0, "durationTicks": 1, "velocity": 1)" extra "}"

// clang-format off
INSTANTIATE_TEST_SUITE_P (Cases, RequestShapeTable, ::testing::Values (
    ShapeCase { "emptyObject", "{}", true },
    ShapeCase { "rootArray", "[1, 2]", true },
    ShapeCase { "rootString", "\"x\"", true },
    ShapeCase { "groupNotObject", R"({"hostContext": [1], "userIntent": "x", "outputSpec": 3})", true },
    ShapeCase { "bpmAsString", R"({"hostContext": {"bpm": "120"}})", false },
    ShapeCase { "bpmAsBoolean", R"({"hostContext": {"bpm": true}})", false },
    ShapeCase { "bpmNull", R"({"hostContext": {"bpm": null}})", false },
    ShapeCase { "wholeDoubleDenominator", R"({"hostContext": {"timeSigDenominator": 16.0}})", true },
    ShapeCase { "fractionalNumerator", R"({"hostContext": {"timeSigNumerator": 3.5}})", false },
    ShapeCase { "playheadFraction", R"({"hostContext": {"playheadBars": 4095.5}})", true },
    ShapeCase { "seedMaximum", R"({"seed": 2147483647})", true },
    ShapeCase { "seedPastMaximum", R"({"seed": 2147483648})", false },
    ShapeCase { "seedFraction", R"({"seed": 1.5})", false },
    ShapeCase { "operationNotString", R"({"operation": 5})", false },
    ShapeCase { "styleNotString", R"({"userIntent": {"styles": [1]}})", false },
    ShapeCase { "stylesNotArray", R"({"userIntent": {"styles": "a"}})", false },
    ShapeCase { "complexityAboveOne", R"({"userIntent": {"complexity": 1.01}})", false },
    ShapeCase { "pitchClassFraction", R"({"musicContext": {"allowedPitchClasses": [1.5]}})", false },
    ShapeCase { "pitchClassesNotArray", R"({"musicContext": {"allowedPitchClasses": {}}})", false },
    ShapeCase { "clipsNotArray", R"({"inputClips": {}})", false },
    ShapeCase { "clipNotObject", R"({"inputClips": [1]})", false },
    ShapeCase { "emptyClipObject", R"({"inputClips": [{}]})", true },
    ShapeCase { "sketchNotArray", R"({"inputClips": [{"noteSketch": {}}]})", false },
    ShapeCase { "sketchEntryNotObject", R"({"inputClips": [{"noteSketch": [5]}]})", false },
    ShapeCase { "noteWithoutChannelSchema2", R"({"schemaVersion": 2, "inputClips": [{"noteSketch": [)" NOTE("") R"(]}]})", false },
    ShapeCase { "noteWithoutChannelSchema1", R"({"schemaVersion": 1, "inputClips": [{"noteSketch": [)" NOTE("") R"(]}]})", true },
    ShapeCase { "noteWithoutChannelNoSchema", R"({"inputClips": [{"noteSketch": [)" NOTE("") R"(]}]})", true },
    ShapeCase { "noteChannel16", R"({"schemaVersion": 2, "inputClips": [{"noteSketch": [)" NOTE(", \"channel\": 16") R"(]}]})", true },
    ShapeCase { "noteChannel17OlderSchema", R"({"schemaVersion": 1, "inputClips": [{"noteSketch": [)" NOTE(", \"channel\": 17") R"(]}]})", false },
    ShapeCase { "noteWithoutVelocity", R"({"inputClips": [{"noteSketch": [{"pitch": 60, "startTick": 0, "durationTicks": 1}]}]})", false },
    ShapeCase { "noteZeroDuration", R"({"inputClips": [{"noteSketch": [{"pitch": 60, "startTick": 0, "durationTicks": 0, "velocity": 1}]}]})", false },
    ShapeCase { "controllerWithoutValue", R"({"inputClips": [{"controllerSketch": [{"controller": 1, "tick": 0, "channel": 1}]}]})", false },
    ShapeCase { "pitchBendNegativeTick", R"({"inputClips": [{"pitchBendSketch": [{"tick": -1, "value": 0, "channel": 1}]}]})", false },
    ShapeCase { "articulationWithoutName", R"({"inputClips": [{"articulationSketch": [{"tick": 0, "durationTicks": 0, "channel": 1}]}]})", false },
    ShapeCase { "articulationZeroDuration", R"({"inputClips": [{"articulationSketch": [{"tick": 0, "durationTicks": 0, "name": "x", "channel": 1}]}]})", true },
    ShapeCase { "uncheckedKeysAnyKind", R"({"inputClips": [{"minNote": "low", "bars": [], "noteSketchTruncated": 3}], "outputSpec": {"format": 1}})", true },
    ShapeCase { "barsFractionDropped", R"({"outputSpec": {"bars": 4096.9, "candidates": 8.5}})", true },
    ShapeCase { "barsFractionBelowOne", R"({"outputSpec": {"bars": 0.5}})", false },
    ShapeCase { "barsAsString", R"({"outputSpec": {"bars": "4"}})", false },
    ShapeCase { "barsHuge", R"({"outputSpec": {"bars": 1e300}})", false }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });
// clang-format on

#undef NOTE

TEST (RequestShape, CodePointsCountUtf8LeadBytes)
{
    // Each multi-byte sequence counts once whatever its length. So a CJK character, a letter and a
    // two-byte sequence count 3, and one four-byte sequence counts 1.
    EXPECT_EQ (detail::countUtf8CodePoints (""), 0);
    EXPECT_EQ (detail::countUtf8CodePoints ("abc"), 3);
    EXPECT_EQ (detail::countUtf8CodePoints (utf8 ("音a\xc3\xa9")), 3);
    EXPECT_EQ (detail::countUtf8CodePoints (utf8 ("\xf0\x9f\x8e\xb5")), 1);
}
} // namespace tavo::melody
