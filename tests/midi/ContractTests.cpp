/*
 * Tests the pieces behind operationContractSatisfied: turning a clip or a source sketch into
 * sorted QualityNotes, the note predicates and their tick tolerances, greedy one-to-one matching
 * of two note lists, and measures such as signatures, overlap, polyphony and grid deviation. It
 * ends with a table of operation ids, each with source and candidate notes. Clips are written with
 * ClipWriter, built, and passed through extractQualityNotes, the same path a real candidate takes.
 * Most tests loop over named cases and stream the name with each expectation, so a failure points
 * at its row.
 */
#include "QualityTestClips.h"

#include "melody/midi/OperationContracts.h"
#include "melody/midi/detail/OperationContractsDetail.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace tavo::melody
{
// Lets gtest print a note in failure output; the tick range is shown half-open because the end
// tick is exclusive.
void PrintTo (const QualityNoteEvent& n, std::ostream* os)
{
    *os << "{pitch " << n.pitch << " ch " << n.channel << " [" << n.startTick << ", " << n.endTick << ") vel " << n.velocity << "}";
}
} // namespace tavo::melody

namespace
{
using namespace tavo::melody;
using tavo::melody::test::ClipWriter;
using tavo::melody::test::qualityNotesOf;
using tavo::melody::test::sketchOf;
using tavo::melody::test::TestNote;

//==============================================================================
struct ExtractionCase
{
    const char* name;
    // A factory rather than a built writer, so each case constructs its clip fresh when the loop
    // calls it.
    std::function<ClipWriter()> clip;
    QualityNotes expected;
};

TEST (ContractNotes, ExtractionPairsNotesLastInFirstOutAndSortsByStartThenPitch)
{
    // In the repeat case, the note-on at 100 is still open when the note-off at 200 arrives, so it
    // closes first and lasts 100 ticks, and the note-off at 300 closes the note from 0; sorting by
    // start then lists the tick-0 note first. A note-off on its own start tick still gives end =
    // start + 1.
    const std::vector<ExtractionCase> cases {
        { "note-ons only", [] { return ClipWriter().noteOn (0, 60, 100).noteOn (480, 62, 100); }, {} },
        { "overlapping repeats close last-in first-out",
          [] { return ClipWriter().noteOn (0, 60, 80).noteOn (100, 60, 90).noteOff (200, 60).noteOff (300, 60); },
          { { 60, 1, 0, 300, 80 }, { 60, 1, 100, 200, 90 } } },
        { "note-off on the note-on's tick gives one tick",
          [] { return ClipWriter().noteOn (960, 64, 70).noteOff (960, 64); },
          { { 64, 1, 960, 961, 70 } } },
        { "note-on with velocity 0 ends a note",
          [] { return ClipWriter().noteOn (0, 60, 70).noteOn (240, 60, 0); },
          { { 60, 1, 0, 240, 70 } } },
        { "stray note-off and another channel's note-off are ignored",
          [] { return ClipWriter().noteOff (0, 60).noteOn (10, 60, 70).noteOff (20, 60, 2).noteOff (30, 60); },
          { { 60, 1, 10, 30, 70 } } },
        { "channels are numbered 1 to 16",
          [] { return ClipWriter().noteOn (0, 36, 99, 16).noteOff (100, 36, 16); },
          { { 36, 16, 0, 100, 99 } } },
        { "sorted by start, then pitch; other events ignored",
          [] {
              // Both tick-0 notes come out ahead of the tick-5 note, and 60 before 67 although 67
              // was written first; the program change, controller and pitch bend produce no notes.
              return ClipWriter()
                  .programChange (0, 5)
                  .noteOn (0, 67, 50).noteOn (0, 60, 51).controller (10, 1, 64).pitchBend (20, 9000)
                  .noteOn (5, 48, 52).noteOff (400, 48).noteOff (480, 60).noteOff (490, 67);
          },
          { { 60, 1, 0, 480, 51 }, { 67, 1, 0, 490, 50 }, { 48, 1, 5, 400, 52 } } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (extractQualityNotes (c.clip().build()), c.expected) << c.name;
}

TEST (ContractNotes, SketchNotesLastAtLeastOneTickAndSortByStartPitchChannel)
{
    // Read against the expected list, each entry is pitch, start, length, velocity and channel;
    // the zero length and the negative length both become one tick.
    const std::vector<InputClipNote> sketch {
        { 62, 480, 0, 90, 1 },
        { 60, 480, 240, 91, 2 },
        { 60, 480, 240, 92, 1 },
        { 72, 0, -50, 93, 3 },
    };

    // Ordered by start, then pitch, then channel: the two pitch-60 notes at 480 differ only by
    // channel and both come before pitch 62.
    const QualityNotes expected {
        { 72, 3, 0, 1, 93 },
        { 60, 1, 480, 720, 92 },
        { 60, 2, 480, 720, 91 },
        { 62, 1, 480, 481, 90 },
    };
    EXPECT_EQ (qualityNotesFromSourceSketch (sketch), expected);
}

//==============================================================================
struct PredicateCase
{
    const char* name;
    NoteMatchPredicate predicate;
    QualityNoteEvent a;
    QualityNoteEvent b;
    bool expected;
};

TEST (ContractMatching, PredicatesAndTheirTolerances)
{
    using namespace tavo::melody::detail;
    // The reference note spans 960 to 1440 on channel 1; each variant below changes one field,
    // which pins what each predicate looks at.
    const QualityNoteEvent c4 { 60, 1, 960, 1440, 90 };
    // Copies c4 and applies one change to the copy, leaving c4 itself as the fixed reference.
    const auto with = [c4] (std::function<void (QualityNoteEvent&)> change)
    {
        auto n = c4;
        change (n);
        return n;
    };
    const auto louder = with ([] (auto& n) { n.velocity = 100; });
    const auto octaveUp = with ([] (auto& n) { n.pitch = 72; });
    const auto otherChannel = with ([] (auto& n) { n.channel = 2; });
    const auto longer = with ([] (auto& n) { n.endTick = 1500; });

    // The boundary pairs pin the tolerances: timingMatch (120) accepts a shift or a duration
    // change of exactly 120 ticks and rejects 121, and looseMatch accepts an octave together with
    // 240 ticks but not 241. The negative-pitch octave case requires -12 to fall in the same pitch
    // class as 60.
    const std::vector<PredicateCase> cases {
        { "exact ignores velocity", exactMatch, c4, louder, true },
        { "exact needs the end", exactMatch, c4, longer, false },
        { "exact needs the channel", exactMatch, c4, otherChannel, false },
        { "identical needs the velocity", identicalMatch, c4, louder, false },
        { "identical", identicalMatch, c4, c4, true },
        { "velocity-changed", velocityChangedMatch, c4, louder, true },
        { "velocity-changed needs a change", velocityChangedMatch, c4, c4, false },
        { "octave", octaveMatch, c4, octaveUp, true },
        { "octave needs the pitch class", octaveMatch, c4, with ([] (auto& n) { n.pitch = 59; }), false },
        { "octave of a negative pitch", octaveMatch, c4, with ([] (auto& n) { n.pitch = -12; }), true },
        { "re-pitched", repitchedMatch, c4, with ([] (auto& n) { n.pitch = 59; }), true },
        { "re-pitched needs another pitch", repitchedMatch, c4, louder, false },
        { "onset ignores the end", onsetMatch, c4, longer, true },
        { "onset needs the start", onsetMatch, c4, with ([] (auto& n) { n.startTick = 961; n.endTick = 1441; }), false },
        { "moved by its end", movedMatch, c4, longer, true },
        { "moved needs a move", movedMatch, c4, louder, false },
        { "timing 120: start +120", timingMatch (120), c4, with ([] (auto& n) { n.startTick += 120; n.endTick += 120; }), true },
        { "timing 120: start -121", timingMatch (120), c4, with ([] (auto& n) { n.startTick -= 121; n.endTick -= 121; }), false },
        { "timing 120: duration -120", timingMatch (120), c4, with ([] (auto& n) { n.endTick -= 120; }), true },
        { "timing 120: duration +121", timingMatch (120), c4, with ([] (auto& n) { n.endTick += 121; }), false },
        { "timing needs the pitch", timingMatch (240), c4, octaveUp, false },
        { "loose: octave and 240 ticks", looseMatch, c4, with ([] (auto& n) { n.pitch = 48; n.startTick += 240; n.endTick += 480; }), true },
        { "loose: 241 ticks", looseMatch, c4, with ([] (auto& n) { n.startTick += 241; n.endTick += 241; }), false },
        { "loose needs the channel", looseMatch, c4, otherChannel, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.predicate (c.a, c.b), c.expected) << c.name;
}

TEST (ContractMatching, MatchingIsGreedyFirstFitWithOnePartnerPerNote)
{
    // a can pair with x or y, b only with x. A perfect pairing (a-y, b-x)
    // exists, but first-fit gives x to a and leaves b without a partner.
    const QualityNoteEvent a { 60, 1, 0, 480, 90 };
    const QualityNoteEvent b { 60, 1, 0, 700, 90 };
    const QualityNoteEvent x { 60, 1, 0, 600, 90 };
    const QualityNoteEvent y { 60, 1, 0, 380, 90 };
    // Durations are 480 for a, 700 for b, 600 for x and 380 for y: a fits x (off by 120) and y
    // (off by 100), while b fits x (off by 100) but not y (off by 320). With y listed first, a
    // takes y and b gets x, so both pair.
    const auto within120 = detail::timingMatch (120);

    EXPECT_FALSE (everyNoteMatchesUnique ({ a, b }, { x, y }, within120));
    EXPECT_EQ (countUniqueMatches ({ a, b }, { x, y }, within120), 1);
    EXPECT_TRUE (everyNoteMatchesUnique ({ a, b }, { y, x }, within120));

    // Two equal notes need two partners.
    EXPECT_FALSE (everyNoteMatchesUnique ({ a, a }, { a, b }, detail::exactMatch));
    // Only two a's are on the right, so the third a on the left stays unpaired; b never pairs with
    // a under exactMatch because their ends differ.
    EXPECT_EQ (countUniqueMatches ({ a, a, a }, { b, a, a }, detail::exactMatch), 2);
}

TEST (ContractMatching, SizesDecideBeforeAnyNoteIsCompared)
{
    const QualityNoteEvent n { 60, 1, 0, 480, 90 };
    // The predicate counts its calls; zero calls at the end proves each result came from the list
    // sizes alone.
    int calls = 0;
    const NoteMatchPredicate always = [&calls] (const auto&, const auto&) { ++calls; return true; };

    // Lists of different sizes cannot pair one-to-one, so the result is false before any
    // comparison; two empty lists match trivially.
    EXPECT_FALSE (everyNoteMatchesUnique ({ n, n }, { n }, always));
    EXPECT_TRUE (everyNoteMatchesUnique ({}, {}, always));
    EXPECT_EQ (countUniqueMatches ({}, { n }, always), 0);
    EXPECT_EQ (countUniqueMatches ({ n }, {}, always), 0);
    EXPECT_EQ (calls, 0);
}

//==============================================================================
TEST (ContractMeasures, SignaturesCompareRhythmPitchClassesAndPitches)
{
    // Three notes at tick 0, each 960 long; the variants keep that rhythm but change the voicing,
    // the pitches, or one note's channel.
    const auto chord = qualityNotesOf ({ { 60, 0, 960 }, { 64, 0, 960 }, { 67, 0, 960 } });
    const auto revoiced = qualityNotesOf ({ { 55, 0, 960, 40 }, { 60, 0, 960 }, { 64, 0, 960 } });
    const auto reharmonized = qualityNotesOf ({ { 62, 0, 960 }, { 65, 0, 960 }, { 69, 0, 960 } });
    const auto otherChannel = qualityNotesOf ({ { 60, 0, 960, 100, 2 }, { 64, 0, 960 }, { 67, 0, 960 } });

    // The rhythm signature ignores pitch but includes the channel.
    EXPECT_EQ (rhythmSignature (chord), rhythmSignature (reharmonized));
    EXPECT_NE (rhythmSignature (chord), rhythmSignature (otherChannel));
    // With the flag off only pitch classes count, so the revoiced classes 7, 0, 4 (velocity 40
    // included) equal the chord's 0, 4, 7; with the flag on, the actual pitches differ.
    EXPECT_EQ (harmonicSignature (chord, false), harmonicSignature (revoiced, false));
    EXPECT_NE (harmonicSignature (chord, true), harmonicSignature (revoiced, true));
    EXPECT_NE (harmonicSignature (chord, false), harmonicSignature (reharmonized, false));

    // Each entry reads as channel, start, length and pitch class, in ascending pitch class; pitch
    // -1 maps to class 11, so negative pitches wrap instead of giving a negative class.
    const HarmonicSignature expected { { 1, 0, 960, 0 }, { 1, 0, 960, 4 }, { 1, 0, 960, 7 } };
    EXPECT_EQ (harmonicSignature (revoiced, false), expected);
    EXPECT_EQ (harmonicSignature (qualityNotesOf ({ { -1, 5, 10 } }), false), (HarmonicSignature { { 1, 5, 10, 11 } }));
}

struct MeasureCase
{
    const char* name;
    std::vector<TestNote> notes;
    bool overlap;
    int polyphony;
};

TEST (ContractMeasures, SamePitchOverlapAndPolyphony)
{
    // Ends are exclusive, so notes meeting at 960 neither overlap nor sound together; overlap is
    // judged per channel, and in the last case the 0-3000 note overlaps the repeat at 2000 while
    // at most two notes sound at once.
    const std::vector<MeasureCase> cases {
        { "empty", {}, false, 0 },
        { "back to back", { { 60, 0, 960 }, { 67, 960, 960 } }, false, 1 },
        { "same pitch back to back", { { 60, 0, 960 }, { 60, 960, 960 } }, false, 1 },
        { "three-note chord", { { 60, 0, 960 }, { 64, 0, 960 }, { 67, 0, 960 } }, false, 3 },
        { "same pitch overlapping", { { 60, 0, 960 }, { 60, 480, 960 } }, true, 2 },
        { "same pitch on two channels", { { 60, 0, 960, 100, 1 }, { 60, 480, 960, 100, 2 } }, false, 2 },
        { "long note spans a later repeat", { { 60, 0, 3000 }, { 62, 100, 100 }, { 60, 2000, 100 } }, true, 2 },
    };

    for (const auto& c : cases)
    {
        const auto notes = qualityNotesOf (c.notes);
        EXPECT_EQ (hasSamePitchOverlap (notes), c.overlap) << c.name;
        EXPECT_EQ (maximumSimultaneousNotes (notes), c.polyphony) << c.name;
    }
}

TEST (ContractMeasures, GridDeviationCountsDistanceToTheNearestSixteenth)
{
    // The argument 960 gives a sixteenth step of 240: start 250 is 10 from 240, 230 is 10 from
    // 240, 120 is 120 from both 0 and 240, and -10 is 10 from 0, for 150 in total.
    const auto notes = qualityNotesOf ({ { 60, 250 }, { 60, 230 }, { 60, 120 }, { 60, -10 } });
    EXPECT_EQ (detail::gridDeviation (notes, 960), 10 + 10 + 120 + 10);
    EXPECT_EQ (detail::gridDeviation (notes, 0), 0);   // step at least 1
}

//==============================================================================
using Notes = std::vector<TestNote>;

// These helpers take the list by value and return the changed copy, so one base list can feed many
// cases without being altered.
Notes changed (Notes notes, size_t index, std::function<void (TestNote&)> change)
{
    change (notes.at (index));
    return notes;
}

Notes plus (Notes notes, const TestNote& extra)
{
    notes.push_back (extra);
    return notes;
}

Notes without (Notes notes, size_t index)
{
    notes.erase (notes.begin() + (std::ptrdiff_t) index);
    return notes;
}

Notes transposed (Notes notes, int semitones)
{
    for (auto& n : notes)
        n.pitch += semitones;
    return notes;
}

// Each note is 240 long, and a new one starts every 480 ticks; pitches step by 5 and wrap within
// 48 to 71, and velocities cycle through 70 to 89, so neighbouring notes never share a pitch.
Notes steadyLine (int count, int firstStart = 0)
{
    Notes notes;
    for (int i = 0; i < count; ++i)
        notes.push_back ({ 48 + (i * 5) % 24, firstStart + i * 480, 240, 70 + i % 20 });
    return notes;
}

// One row of the contract table; lowNote and highNote give the instrument range, and
// sourceNoteCount is read only when cut marks the source as a truncated sketch.
struct ContractCase
{
    const char* name;
    const char* operation;
    Notes source;
    Notes candidate;
    bool holds;
    int lowNote = 0;
    int highNote = 127;
    bool cut = false;
    int sourceNoteCount = 0;
};

std::vector<ContractCase> contractCases()
{
    // Four back-to-back notes of 480 ticks each; the last ends at 1920, the tick at which the
    // extend cases add their note.
    const Notes four { { 60, 0, 480, 90 }, { 64, 480, 480, 90 }, { 67, 960, 480, 90 }, { 72, 1440, 480, 90 } };
    const auto ten = steadyLine (10);
    const auto sketch64 = steadyLine (64);
    // Each builder returns a change for changed() to apply to one note.
    const auto velocity = [] (int v) { return [v] (TestNote& n) { n.velocity = v; }; };
    const auto moveBy = [] (int ticks) { return [ticks] (TestNote& n) { n.start += ticks; }; };
    const auto pitch = [] (int p) { return [p] (TestNote& n) { n.pitch = p; }; };

    // The 64 sketch notes followed by 36 more far past the sketch's end, making up the full
    // 100-note clip that the cut cases declare.
    Notes sketchPlus36 = sketch64;
    for (int i = 0; i < 36; ++i)
        sketchPlus36.push_back ({ 100, 40000 + i * 10, 5 });

    // firstForty keeps 40 sketch notes exact; fortyWith19Kept shifts notes 19 onward by one tick,
    // so only 19 stay exact, which the table expects to fail.
    const Notes firstForty (sketch64.begin(), sketch64.begin() + 40);
    Notes fortyWith19Kept = firstForty;
    for (size_t i = 19; i < fortyWith19Kept.size(); ++i)
        fortyWith19Kept[i].start += 1;

    // overlapping has a same-pitch overlap of 480 ticks; offGrid's second note sits 10 ticks after
    // the 240 grid line; outOfRange's 70 lies above the 40-64 range that the range cases pass.
    const Notes overlapping { { 60, 0, 960 }, { 60, 480, 960 } };
    const Notes offGrid { { 60, 0, 480 }, { 62, 250, 480 } };
    const Notes outOfRange { { 52, 0, 480 }, { 70, 480, 480 } };

    // In these rows, an id with spaces and capitals behaves like humanize_velocity, a suffixed
    // tighten_groove id is treated as unknown and holds, and any id containing extend is checked
    // as extend. For ten source notes, vary accepts 5 to 16 notes. The octave-up reharmonize fails
    // because it keeps every pitch class. Unknown and generating ids hold for any candidate, as
    // does any operation without source notes.
    return {
        { "humanize_velocity: one velocity changed", "humanize_velocity", four, changed (four, 2, velocity (110)), true },
        { "humanize_velocity: nothing changed", "humanize_velocity", four, four, false },
        { "humanize_velocity: one note one tick late", "humanize_velocity", four, changed (changed (four, 0, velocity (1)), 1, moveBy (1)), false },
        { "humanize_velocity: one note missing", "humanize_velocity", four, changed (without (four, 3), 0, velocity (1)), false },
        { "ids are trimmed and lower-cased", "  Humanize_Velocity ", four, four, false },
        { "add_cc_expression keeps notes, velocity free", "add_cc_expression", four, four, true },
        { "add_cc_expression with a note re-pitched", "add_cc_expression", four, changed (four, 1, pitch (65)), false },
        { "improve_articulation keeps notes", "improve_articulation", four, changed (four, 1, velocity (30)), true },

        { "humanize_timing: one note moved 120", "humanize_timing", four, changed (four, 1, moveBy (120)), true },
        { "humanize_timing: one note moved -121", "humanize_timing", four, changed (four, 1, moveBy (-121)), false },
        { "humanize_timing: nothing moved", "humanize_timing", four, changed (four, 1, velocity (1)), false },

        { "tighten_groove: closer to the grid", "tighten_groove", offGrid, changed (offGrid, 1, moveBy (-10)), true },
        { "tighten_groove: unchanged off the grid", "tighten_groove", offGrid, offGrid, false },
        { "tighten_groove: away from the grid", "tighten_groove", offGrid, changed (offGrid, 1, moveBy (20)), false },
        { "tighten_groove: on the grid stays", "tighten_groove", four, four, true },
        { "tighten_groove is an exact id", "tighten_groove_x", offGrid, Notes {}, true },

        { "clean_overlaps: repeat shortened", "clean_overlaps", overlapping, changed (overlapping, 0, [] (auto& n) { n.length = 480; }), true },
        { "clean_overlaps: overlap kept", "clean_overlaps", overlapping, overlapping, false },
        { "clean_overlaps: start moved", "clean_overlaps", overlapping, changed (overlapping, 1, moveBy (480)), false },

        { "fit_instrument_range: octave down into range", "fit_instrument_range", outOfRange, changed (outOfRange, 1, pitch (58)), true, 40, 64 },
        { "fit_instrument_range: left out of range", "fit_instrument_range", outOfRange, outOfRange, false, 40, 64 },
        { "fit_instrument_range: not an octave", "fit_instrument_range", outOfRange, changed (outOfRange, 1, pitch (59)), false, 40, 64 },
        { "fit_instrument_range: already in range", "fit_instrument_range", four, four, true, 40, 80 },

        { "reduce_density: three of four kept", "reduce_density", four, without (four, 1), true },
        { "reduce_density: all four kept", "reduce_density", four, four, false },
        { "reduce_density: a kept note moved", "reduce_density", four, changed (without (four, 1), 0, moveBy (1)), false },

        { "increase_density: one note added", "increase_density", four, plus (four, { 62, 240, 240 }), true },
        { "increase_density: a source note re-pitched", "increase_density", four, plus (changed (four, 0, pitch (61)), { 62, 240, 240 }), false },
        { "increase_density: nothing added", "increase_density", four, four, false },

        { "extend: note at the source's end", "extend", four, plus (four, { 74, 1920, 480 }), true },
        { "extend: added note starts earlier", "extend", four, plus (four, { 74, 1919, 480 }), false },
        { "extend: source note dropped", "extend", four, plus (plus (without (four, 0), { 74, 1920 }), { 76, 2400 }), false },
        { "extend is a substring test", "x_extend", four, plus (four, { 74, 1920, 480 }), true },

        { "vary: too few notes", "vary", ten, Notes (ten.begin(), ten.begin() + 4), false },
        { "vary: too many notes", "vary", ten, plus (plus (plus (plus (plus (plus (plus (ten, { 1, 9000 }), { 2, 9000 }), { 3, 9000 }), { 4, 9000 }), { 5, 9000 }), { 6, 9000 }), { 7, 9000 }), false },
        { "vary: sixteen notes are the most", "vary", ten, plus (plus (plus (plus (plus (plus (changed (ten, 0, moveBy (10)), { 1, 9000 }), { 2, 9000 }), { 3, 9000 }), { 4, 9000 }), { 5, 9000 }), { 6, 9000 }), true },
        { "vary: five notes are the fewest", "vary", ten, Notes (ten.begin(), ten.begin() + 5), true },
        { "vary: exact copy", "vary", ten, ten, false },
        { "vary: one note moved 10 ticks", "vary", ten, changed (ten, 4, moveBy (10)), true },
        { "vary: everything a semitone up", "vary", ten, transposed (ten, 1), false },

        { "reharmonize: a whole tone up", "reharmonize", four, transposed (four, 2), true },
        { "reharmonize: an octave up", "reharmonize", four, transposed (four, 12), false },
        { "reharmonize: rhythm changed", "reharmonize", four, changed (transposed (four, 2), 0, [] (auto& n) { n.length = 400; }), false },

        { "improve_voicing: one note an octave up", "improve_voicing", four, changed (four, 1, pitch (76)), true },
        { "improve_voicing: unchanged", "improve_voicing", four, four, false },
        { "improve_voicing: one note a tone up", "improve_voicing", four, changed (four, 1, pitch (66)), false },

        { "no source: every operation holds", "humanize_velocity", {}, { { 1, 7 } }, true },
        { "generate operations hold", "generate_bass", four, { { 30, 0 } }, true },
        { "unknown operations hold", "make_it_better", four, {}, true },

        { "cut sketch: full count, exact sketch notes", "humanize_velocity", sketch64, sketchPlus36, true, 0, 127, true, 100 },
        { "cut sketch: one note short", "humanize_velocity", sketch64, without (sketchPlus36, 70), false, 0, 127, true, 100 },
        { "cut sketch: a sketch note changed", "humanize_velocity", sketch64, changed (sketchPlus36, 3, moveBy (1)), false, 0, 127, true, 100 },
        { "cut sketch: vary always fails", "vary", sketch64, changed (sketch64, 4, moveBy (10)), false, 0, 127, true, 100 },
        { "cut sketch: reharmonize always fails", "reharmonize", sketch64, transposed (sketch64, 2), false, 0, 127, true, 100 },
        { "cut sketch: timing needs no moved note", "humanize_timing", sketch64, sketchPlus36, true, 0, 127, true, 100 },
        { "cut sketch: thinning keeps half the shorter list", "reduce_density", sketch64, firstForty, true, 0, 127, true, 100 },
        { "cut sketch: thinning with too few kept", "reduce_density", sketch64, fortyWith19Kept, false, 0, 127, true, 100 },
        { "cut sketch: more than the sketch, fewer than the clip", "increase_density", sketch64, plus (sketch64, { 1, 99999 }), false, 0, 127, true, 100 },
    };
}

// Builds the options each operation reads; in cut rows the sketch holds 64 notes while
// sourceNoteCount claims the full clip, and otherwise the count is just the source size.
TEST (ContractTable, OperationsKeepWhatTheyPromise)
{
    for (const auto& c : contractCases())
    {
        AiCandidateQualityOptions options;
        options.operation = c.operation;
        options.sourceNotes = sketchOf (c.source);
        options.sourceNoteCount = c.cut ? c.sourceNoteCount : (int) c.source.size();
        options.sourceSketchTruncated = c.cut;
        options.lowNote = c.lowNote;
        options.highNote = c.highNote;

        // The candidate passes through ClipWriter and extraction, so it is checked in the sorted
        // note form a real clip would produce.
        const auto candidate = extractQualityNotes (ClipWriter().notes (c.candidate).build());
        EXPECT_EQ (operationContractSatisfied (candidate, options), c.holds) << c.name;
    }
}
} // namespace
