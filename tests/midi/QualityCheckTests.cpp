/*
 * Tests the AI candidate quality checks: option defaults and copies, role classification by
 * substring, role text fallback, the requested clip length, and the findings
 * validateAiCandidateSet reports. Candidates come from the note builders here and the shared test
 * clip helpers. Each CheckCase changes the default options through setUp, then compares every
 * finding, with candidate index, code and message, in the order reported. The fixture cases double
 * as a record of which step finds what and in which order the steps run, for example length before
 * the source contract before drum checks.
 */
#include "QualityTestClips.h"

#include "melody/common/Utf8.h"
#include "melody/midi/CandidateQuality.h"
#include "melody/midi/CandidateQualityOptions.h"
#include "melody/midi/detail/CandidateQualityDetail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace
{
using namespace tavo::melody;
using tavo::melody::test::candidateWith;
using tavo::melody::test::candidateWithNotes;
using tavo::melody::test::ClipWriter;
using tavo::melody::test::sketchOf;
using tavo::melody::test::TestNote;
using Notes = std::vector<TestNote>;

TEST (QualityOptions, DefaultsAndIndependentCopies)
{
    const AiCandidateQualityOptions options;
    EXPECT_EQ (options.bars, 8);
    EXPECT_EQ (options.timeSigNumerator, 4);
    EXPECT_EQ (options.timeSigDenominator, 4);
    EXPECT_EQ (options.ticksPerQuarter, 960);
    EXPECT_TRUE (options.targetRole.isEmpty() && options.fallbackRole.isEmpty() && options.operation.isEmpty());
    EXPECT_EQ (options.lowNote, 0);
    EXPECT_EQ (options.highNote, 127);
    EXPECT_TRUE (options.allowedPitchClasses.empty() && options.sourceNotes.empty());
    EXPECT_EQ (options.sourceNoteCount, 0);
    EXPECT_EQ (options.sourceControllerEventCount, 0);
    EXPECT_EQ (options.sourceArticulationEventCount, 0);
    EXPECT_FALSE (options.sourceSketchTruncated);

    // The options must copy by value: changes to the copy's vectors leave the original's pitch
    // classes and source notes untouched.
    auto original = options;
    original.allowedPitchClasses = { 0, 2 };
    original.sourceNotes = sketchOf ({ { 60 } });
    auto copy = original;
    copy.allowedPitchClasses.push_back (4);
    copy.sourceNotes[0].pitch = 61;
    EXPECT_EQ (original.allowedPitchClasses, (std::vector<int> { 0, 2 }));
    EXPECT_EQ (original.sourceNotes[0].pitch, 60);
}

struct RoleCase
{
    juce::String text;
    bool drum;
    bool bass;
    bool pad;
};

// Matching ignores case and works on substrings: "subtle lead" counts as bass because it contains
// "sub", "Drum & Bass" falls into two classes, and the non-ASCII names built with utf8 are matched
// the same way.
TEST (QualityRoles, RoleClassesAreSubstringTests)
{
    const std::vector<RoleCase> cases {
        { "Drums", true, false, false },
        { "PERCUSSION loop", true, false, false },
        { utf8 ("架子鼓"), true, false, false },
        { "Drum & Bass", true, true, false },
        { "808", false, true, false },
        { "subtle lead", false, true, false },
        { utf8 ("贝斯"), false, true, false },
        { utf8 ("低音提琴"), false, true, false },
        { "Warm PAD", false, false, true },
        { utf8 ("铺底"), false, false, true },
        { "melody", false, false, false },
        { "", false, false, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (isDrumRole (c.text), c.drum) << c.text;
        EXPECT_EQ (detail::isBassRole (c.text), c.bass) << c.text;
        EXPECT_EQ (detail::isPadRole (c.text), c.pad) << c.text;
    }
}

TEST (QualityRoles, RoleTextFallsBackWhenBlank)
{
    // The target role wins over the candidate's role, which wins over the fallback role. Each is
    // trimmed, and a role of only whitespace counts as missing.
    AiCandidateQualityOptions options;
    options.fallbackRole = " keys ";
    auto candidate = candidateWithNotes ({}, " \t");
    EXPECT_EQ (detail::qualityRoleText (options, candidate), "keys");

    candidate.role = " lead ";
    EXPECT_EQ (detail::qualityRoleText (options, candidate), "lead");

    options.targetRole = " bass ";
    EXPECT_EQ (detail::qualityRoleText (options, candidate), "bass");
}

// Ticks per beat is ticksPerQuarter × 4 / denominator, rounded half to even, then multiplied by
// numerator and bars. With 7/7 at 960, 3840 / 7 = 548.57 rounds to 549, giving 3843.
TEST (QualityCheck, RequestedLengthRoundsTicksPerBeatHalfToEvenAndClamps)
{
    struct LengthCase
    {
        int ticksPerQuarter, numerator, denominator, bars;
        std::int64_t length;
    };
    constexpr auto intMax = std::numeric_limits<int>::max();

    const std::vector<LengthCase> cases {
        { 960, 4, 4, 1, 3840 },
        { 960, 6, 8, 2, 5760 },
        { 960, 7, 7, 1, 7 * 549 },          // 548.57 rounds up
        { 5, 1, 8, 1, 2 },                  // 2.5 rounds to even
        { 3, 1, 8, 1, 2 },                  // 1.5 rounds to even
        { 1, 1, 8, 1, 1 },                  // 0.5 rounds to 0, then at least 1
        { 0, 0, 0, 0, 4 },                  // every field at least 1
        { -960, -4, -4, -8, 4 },
        { 960, 32, 1, 4096, 32LL * 4096 * 3840 },
        { intMax, intMax, 1, intMax, std::numeric_limits<std::int64_t>::max() },
    };

    for (const auto& c : cases)
    {
        AiCandidateQualityOptions options;
        options.ticksPerQuarter = c.ticksPerQuarter;
        options.timeSigNumerator = c.numerator;
        options.timeSigDenominator = c.denominator;
        options.bars = c.bars;
        EXPECT_EQ (detail::requestedClipLengthTicks (options), c.length)
            << c.ticksPerQuarter << " " << c.numerator << "/" << c.denominator << " x " << c.bars;
    }
}

//==============================================================================
// Melodic notes in a row with varied velocities (80, 81, ...).
Notes line (std::initializer_list<int> pitches, int step = 480, int length = 480, int firstStart = 0)
{
    Notes notes;
    int i = 0;
    for (const auto pitch : pitches)
    {
        notes.push_back ({ pitch, firstStart + i * step, length, 80 + i });
        ++i;
    }
    return notes;
}

// Pitches cycle through 60 to 64 in 240-tick steps with one shared velocity. This is the input the
// flat-velocity check reacts to once there are six notes.
Notes flat (int count, int velocity = 100)
{
    Notes notes;
    for (int i = 0; i < count; ++i)
        notes.push_back ({ 60 + i % 5, i * 240, 240, velocity });
    return notes;
}

// Every hit is 120 ticks long on a 240-tick grid with velocity 100, so only pitch and channel vary
// between drum cases.
Notes drumHits (std::initializer_list<int> pitches, int channel)
{
    Notes notes;
    int i = 0;
    for (const auto pitch : pitches)
        notes.push_back ({ pitch, 240 * i++, 120, 100, channel });
    return notes;
}

// Sixteen pad notes in one bar: four two-note chords of 480 ticks and eight short notes.
Notes padBar()
{
    Notes notes;
    for (int bar = 0; bar < 4; ++bar)
    {
        const auto start = bar * 960;
        notes.push_back ({ 60, start, 480 });
        notes.push_back ({ 64, start, 480 });
        notes.push_back ({ 72, start + 480, 100 });
        notes.push_back ({ 72, start + 600, 100 });
    }
    return notes;
}

struct ExpectedIssue
{
    // Index of the candidate the finding belongs to; -1 marks a finding about the whole set.
    int index;
    const char* code;
    juce::String message;
};

struct CheckCase
{
    const char* name;
    // Changes default options for one case; the fixture test calls it on a fresh options object
    // for each case.
    std::function<void (AiCandidateQualityOptions&)> setUp;
    std::vector<MidiCandidate> candidates;
    std::vector<ExpectedIssue> expected;
};

std::vector<std::string> expectedLines (const std::vector<ExpectedIssue>& issues)
{
    std::vector<std::string> result;
    for (const auto& issue : issues)
        result.push_back (tavo::melody::test::issueLine (issue.index, issue.code, issue.message));
    return result;
}

const juce::String drumChannel = "drums must use MIDI channel 10";
const juce::String drumPitch = "drums must use General MIDI drum note numbers";
const juce::String outsideMask = "pitched note outside requested key/scale mask";
const juce::String noCurve = "CC expression operation added no usable CC1/CC11 curve";

std::vector<CheckCase> checkCases()
{
    const Notes four { { 60, 0, 480, 90 }, { 64, 480, 480, 90 }, { 67, 960, 480, 90 }, { 72, 1440, 480, 90 } };
    auto fourLouder = four;
    fourLouder[2].velocity = 110;

    auto padSevenLong = padBar();
    // Shortening one chord note to 479 leaves seven long notes against nine short ones, enough for
    // the short-note finding. Eight against eight, as in padBar, draws none.
    padSevenLong[0].length = 479;
    auto padSeventeen = padBar();
    // A seventeenth note is too dense for one bar but, in the next case, fine for two.
    padSeventeen.push_back ({ 67, 0, 480 });

    auto withArticulations = [] (MidiCandidate candidate, int count)
    {
        for (int i = 0; i < count; ++i)
            candidate.articulations.push_back ({ i * 480, 480, "staccato", 1 });
        return candidate;
    };

    return {
        { "an empty set", [] (auto&) {}, {}, { { -1, "no_candidates", "candidate set is empty" } } },

        { "a candidate without note-ons stops there; the next is checked",
          [] (auto& o) { o.operation = "generate_bass"; o.targetRole = "drums bass"; o.bars = 1; },
          { candidateWith (ClipWriter().noteOn (0, 60, 0).controller (0, 11, 90).pitchBend (10, 0).noteOff (20000, 30).build()),
            candidateWithNotes ({ { 36, 0, 960, 90, 10 }, { 38, 480, 960, 91, 10 } }) },
          { { 0, "candidate_empty", "candidate contains no note-on events" },
            { 1, "bass_polyphony", "bass layer must remain monophonic" } } },

        { "4/4, one bar: 3840 ticks fit, 3841 do not",
          [] (auto& o) { o.bars = 1; },
          { candidateWithNotes (line ({ 60, 62 }, 1920, 1920)),
            candidateWithNotes (line ({ 60, 62 }, 1920, 1921)),
            candidateWith (ClipWriter().note ({ 60, 0, 480 }).controller (5000, 7, 1).build()) },
          { { 1, "candidate_too_long", "endTick=3841 maxEndTick=3840" },
            { 2, "candidate_too_long", "endTick=5000 maxEndTick=3840" } } },

        { "6/8, two bars: 5760 ticks",
          [] (auto& o) { o.bars = 2; o.timeSigNumerator = 6; o.timeSigDenominator = 8; },
          { candidateWithNotes (line ({ 60 }, 0, 5760)), candidateWithNotes (line ({ 60 }, 0, 5761)) },
          { { 1, "candidate_too_long", "endTick=5761 maxEndTick=5760" } } },

        { "bass register by the candidate's role and the fallback role",
          [] (auto& o) { o.fallbackRole = " Sub "; },
          { candidateWithNotes (line ({ 59, 72 }), "bass"),
            candidateWithNotes (line ({ 60, 72 }), "bass"),
            candidateWithNotes (drumHits ({ 60, 62, 64 }, 10), "Drum Bass"),
            candidateWithNotes (line ({ 64, 70 }), "  ") },
          { { 1, "bass_register", "bass role candidate has no notes below C4; minNote=60" },
            { 3, "bass_register", "bass role candidate has no notes below C4; minNote=64" } } },

        { "drum notes: per-note channel and pitch findings, anchor lane",
          [] (auto& o) { o.targetRole = utf8 ("鼓组"); },
          { candidateWithNotes (drumHits ({ 34, 34, 34 }, 1)),
            candidateWithNotes (drumHits ({ 49, 49, 49, 49 }, 10)),
            candidateWithNotes (drumHits ({ 49, 49, 49 }, 10)),
            candidateWithNotes (drumHits ({ 49, 42, 49, 49 }, 10)),
            candidateWithNotes (drumHits ({ 82, 81, 35, 36 }, 10)) },
          { { 0, "drum_channel", drumChannel }, { 0, "drum_pitch", drumPitch },
            { 0, "drum_channel", drumChannel }, { 0, "drum_pitch", drumPitch },
            { 0, "drum_channel", drumChannel }, { 0, "drum_pitch", drumPitch },
            { 1, "drum_anchor_lane", "drum candidate has no kick, snare, clap, or hi-hat lane" },
            { 4, "drum_pitch", drumPitch } } },

        { "mask {12, -1} acts as {0, 11}; drum parts skip the mask",
          [] (auto& o) { o.allowedPitchClasses = { 12, -1 }; },
          { candidateWithNotes (line ({ 60, 71, 62, 72, 61 })),
            candidateWithNotes (drumHits ({ 61, 62 }, 10), "percussion") },
          { { 0, "pitch_class", outsideMask }, { 0, "pitch_class", outsideMask } } },

        { "major mask: every note-on of pitch 61 is reported",
          [] (auto& o) { o.allowedPitchClasses = { 0, 2, 4, 5, 7, 9, 11 }; },
          { candidateWithNotes (line ({ 61, 60, 61, 61 })) },
          { { 0, "pitch_class", outsideMask }, { 0, "pitch_class", outsideMask }, { 0, "pitch_class", outsideMask } } },

        { "flat velocity from six pitched notes",
          [] (auto& o) { o.operation = "generate_from_scratch"; },
          { candidateWithNotes (flat (6)), candidateWithNotes (flat (5)), candidateWithNotes (flat (8), "Pad"),
            candidateWithNotes (drumHits ({ 36, 38, 42, 36, 38, 42 }, 10), "drums") },
          { { 0, "flat_velocity", "pitched candidate uses identical velocity across 6 notes" } } },

        { "pitch-keeping rework may stay flat",
          [] (auto& o) { o.operation = "humanize_timing"; },
          { candidateWithNotes (flat (7)) },
          {} },

        { "humanizing velocity may not stay flat",
          [] (auto& o) { o.operation = " HUMANIZE_VELOCITY"; },
          { candidateWithNotes (flat (7)) },
          { { 0, "flat_velocity", "pitched candidate uses identical velocity across 7 notes" } } },

        { "pitch bends must end centred, reported by channel",
          [] (auto&) {},
          { candidateWith (ClipWriter().notes (line ({ 60, 62 }))
                               .pitchBend (0, 0, 16).pitchBend (0, 9000, 2).pitchBend (100, 8000, 2)
                               .pitchBend (100, 100, 3).pitchBend (200, 8192, 3).build()) },
          { { 0, "pitch_bend_reset", "pitch bend channel 2 ends at 8000 instead of center 8192" },
            { 0, "pitch_bend_reset", "pitch bend channel 16 ends at 0 instead of center 8192" } } },

        { "controller expression needs a usable CC1/CC11 curve",
          [] (auto& o) { o.operation = "add_cc_expression"; },
          { candidateWith (ClipWriter().notes (flat (6)).controller (0, 11, 127).controller (480, 11, 127).build()),
            candidateWith (ClipWriter().notes (flat (6)).controller (0, 11, 100).controller (480, 11, 127).build()),
            candidateWith (ClipWriter().notes (flat (6)).controller (0, 1, 64).controller (480, 7, 127).build()),
            candidateWith (ClipWriter().notes (flat (6)).controller (0, 1, 0).controller (480, 1, 0).build()) },
          { { 0, "operation_effect", noCurve }, { 2, "operation_effect", noCurve }, { 3, "operation_effect", noCurve } } },

        { "controller expression must add controllers to the source's",
          [] (auto& o) { o.operation = "add_cc_expression"; o.sourceControllerEventCount = 2; },
          { candidateWith (ClipWriter().notes (flat (2)).controller (0, 11, 100).controller (480, 11, 127).build()),
            candidateWith (ClipWriter().notes (flat (2)).controller (0, 11, 100).controller (480, 11, 127).controller (9, 7, 1).build()) },
          { { 0, "operation_effect", noCurve } } },

        { "articulation must add markers to the source's",
          [] (auto& o) { o.operation = "improve_articulation"; o.sourceArticulationEventCount = 2; },
          { withArticulations (candidateWithNotes (line ({ 60, 62 })), 2),
            withArticulations (candidateWithNotes (line ({ 60, 62 })), 3) },
          { { 0, "operation_effect", "articulation operation added no articulation metadata" } } },

        { "pad texture in one bar",
          [] (auto& o) { o.operation = "generate_pad"; o.targetRole = "pad"; o.bars = 1; },
          { candidateWithNotes (padBar()),
            candidateWithNotes (padSevenLong),
            candidateWithNotes (padSeventeen),
            candidateWithNotes ({ { 60, 0, 960 }, { 64, 960, 960 }, { 67, 1920, 960 }, { 72, 2880, 960 } }) },
          { { 1, "pad_articulation", "pad layer is dominated by short notes" },
            { 2, "pad_density", "pad layer is too event-dense" },
            { 3, "pad_polyphony", "pad layer contains no sustained polyphony" } } },

        { "pad density limit grows with the bars",
          [] (auto& o) { o.operation = "generate_pad"; o.targetRole = "pad"; o.bars = 2; },
          { candidateWithNotes (padSeventeen) },
          {} },

        { "chords need two pitch classes on one start",
          [] (auto& o) { o.operation = "generate_chords"; },
          { candidateWithNotes (line ({ 60, 64, 67 })),
            candidateWithNotes ({ { 60, 0, 960, 90 }, { 67, 0, 960, 91 } }),
            candidateWithNotes ({ { 60, 0, 960, 90 }, { 72, 0, 960, 91 } }),
            candidateWith (ClipWriter().noteOn (0, 60, 90).noteOn (0, 67, 91).build()) },
          { { 0, "chord_polyphony", "chord layer contains no simultaneous harmony" },
            { 2, "chord_polyphony", "chord layer contains no simultaneous harmony" },
            { 3, "chord_polyphony", "chord layer contains no simultaneous harmony" } } },

        { "bass lines stay monophonic",
          [] (auto& o) { o.operation = "generate_bass"; o.targetRole = "bass"; },
          { candidateWithNotes (line ({ 36, 38 }, 480, 481)), candidateWithNotes (line ({ 36, 38 }, 480, 480)) },
          { { 0, "bass_polyphony", "bass layer must remain monophonic" } } },

        { "the contract message names the operation as given",
          [four] (auto& o) { o.operation = " Humanize_Velocity "; o.sourceNotes = sketchOf (four); o.sourceNoteCount = 4; },
          { candidateWithNotes (four), candidateWithNotes (fourLouder) },
          { { 0, "operation_contract", "generated notes violate the source-preservation contract for  Humanize_Velocity " } } },

        { "several findings on one drum candidate, in step order",
          [four] (auto& o) { o.operation = "reharmonize"; o.sourceNotes = sketchOf (four); o.sourceNoteCount = 4;
                             // The mask does not apply to a drum part, so no pitch-class finding
                             // appears. The last note ends at 3800 + 100 = 3900.
                             o.bars = 1; o.targetRole = "Drum Kit"; o.allowedPitchClasses = { 0 }; },
          { candidateWith (ClipWriter().notes ({ { 49, 0, 100, 90, 1 }, { 30, 480, 100, 90, 10 }, { 51, 960, 100, 90, 10 },
                                                 { 53, 3800, 100, 90, 2 } })
                               .pitchBend (100, 0, 1).build()) },
          { { 0, "candidate_too_long", "endTick=3900 maxEndTick=3840" },
            { 0, "operation_contract", "generated notes violate the source-preservation contract for reharmonize" },
            { 0, "drum_channel", drumChannel },
            { 0, "drum_pitch", drumPitch },
            { 0, "drum_channel", drumChannel },
            { 0, "drum_anchor_lane", "drum candidate has no kick, snare, clap, or hi-hat lane" },
            { 0, "pitch_bend_reset", "pitch bend channel 1 ends at 0 instead of center 8192" } } },

        { "several findings on one bass candidate, in step order",
          [] (auto& o) { o.operation = "generate_bass"; o.targetRole = utf8 ("低音"); o.allowedPitchClasses = { 0 }; },
          { candidateWithNotes ({ { 60, 0, 480 }, { 72, 0, 480 }, { 62, 480, 480 }, { 72, 960, 480 }, { 84, 1440, 480 }, { 65, 1920, 480 } }) },
          { { 0, "pitch_class", outsideMask },
            { 0, "pitch_class", outsideMask },
            { 0, "bass_register", "bass role candidate has no notes below C4; minNote=60" },
            { 0, "bass_polyphony", "bass layer must remain monophonic" },
            { 0, "flat_velocity", "pitched candidate uses identical velocity across 6 notes" } } },
    };
}

TEST (QualityCheck, AnyKickSnareClapOrHiHatIsAnAnchorLane)
{
    AiCandidateQualityOptions options;
    options.targetRole = "drums";

    // Each candidate has three hits of 49 plus one tested pitch. Only pitches up to 40 and 42, 44
    // or 46 give an anchor lane, and then no finding at all.
    for (int pitch = 35; pitch <= 81; ++pitch)
    {
        MidiCandidateSet set;
        set.candidates.push_back (candidateWithNotes (drumHits ({ 49, 49, 49, pitch }, 10)));
        const auto issues = validateAiCandidateSet (set, options).issues;

        const auto anchor = pitch <= 40 || pitch == 42 || pitch == 44 || pitch == 46;
        EXPECT_EQ (issues.empty(), anchor) << pitch;
    }
}

TEST (QualityCheck, FixtureSetsGiveTheirExactFindings)
{
    // Copies each case so setUp and the candidates can be used without touching the returned
    // table.
    for (auto c : checkCases())
    {
        AiCandidateQualityOptions options;
        c.setUp (options);
        MidiCandidateSet set;
        set.candidates = c.candidates;

        EXPECT_EQ (tavo::melody::test::issueLines (validateAiCandidateSet (set, options).issues), expectedLines (c.expected)) << c.name;
    }
}
} // namespace
