/*
 * Checks the operation table and the request helpers built on it. A parameterised table gives each
 * id's support, need for an input clip and pitch preservation, including padded, upper-case and
 * malformed spellings. effectiveTargetRole decides which role a request targets from its
 * operation, first source clip and intent. targetInstrumentRange maps instrument and role to a
 * note range using that effective role. requestFor builds each request from an operation, an
 * intent role and one input clip per source role.
 */
#include "melody/request/Operations.h"

#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

namespace tavo::melody
{
namespace
{
// Expected facts for one id; an unsupported id expects false for all three.
struct OperationCase
{
    const char* id;
    bool supported;
    bool needsClip;
    bool preservesPitch;
};

// Lets gtest print a parameter as its quoted id in test names and failure output.
void PrintTo (const OperationCase& c, std::ostream* out)
{
    *out << '"' << c.id << '"';
}

class OperationTable : public ::testing::TestWithParam<OperationCase> {};

// Adds one clip per source role in the order given, setting only its source role.
GenerationRequest requestFor (const char* operation, const char* intentRole, std::initializer_list<const char*> sourceRoles)
{
    GenerationRequest request;
    request.operation = operation;
    request.userIntent.role = utf8 (intentRole);
    for (const auto* role : sourceRoles)
    {
        InputClipSummary clip;
        clip.sourceRole = utf8 (role);
        request.inputClips.push_back (clip);
    }
    return request;
}
} // namespace

TEST_P (OperationTable, SupportClipAndPitchFacts)
{
    const auto& c = GetParam();
    EXPECT_EQ (isSupportedOperationId (c.id), c.supported);
    EXPECT_EQ (operationRequiresInputClip (c.id), c.needsClip);
    EXPECT_EQ (operationPreservesSourcePitch (c.id), c.preservesPitch);
}

// Of the supported ids, only generate_from_scratch needs no input clip. Pitch is preserved from
// humanize_timing onward. Padded and upper-case spellings are accepted, so lookup trims whitespace
// and ignores case. Hyphens, inner spaces, a prefix or an empty string are not accepted.
INSTANTIATE_TEST_SUITE_P (Ids, OperationTable, ::testing::Values (
    OperationCase { "generate_from_scratch", true, false, false },
    OperationCase { "vary", true, true, false },
    OperationCase { "extend", true, true, false },
    OperationCase { "reharmonize", true, true, false },
    OperationCase { "generate_bass", true, true, false },
    OperationCase { "generate_pad", true, true, false },
    OperationCase { "generate_drums", true, true, false },
    OperationCase { "generate_chords", true, true, false },
    OperationCase { "generate_accompaniment", true, true, false },
    OperationCase { "improve_voicing", true, true, false },
    OperationCase { "humanize_timing", true, true, true },
    OperationCase { "humanize_velocity", true, true, true },
    OperationCase { "tighten_groove", true, true, true },
    OperationCase { "reduce_density", true, true, true },
    OperationCase { "increase_density", true, true, true },
    OperationCase { "fit_instrument_range", true, true, true },
    OperationCase { "clean_overlaps", true, true, true },
    OperationCase { "add_cc_expression", true, true, true },
    OperationCase { "improve_articulation", true, true, true },
    // Near misses and spellings.
    OperationCase { " GENERATE_BASS ", true, true, false },
    OperationCase { "\tClean_Overlaps\n", true, true, true },
    OperationCase { "generate-from-scratch", false, false, false },
    OperationCase { "generate bass", false, false, false },
    OperationCase { "humanize", false, false, false },
    OperationCase { "", false, false, false }));

TEST (OperationIds, TableHoldsNineteenIdsInOrder)
{
    const auto& ids = supportedOperationIds();
    // Exactly 19 ids: generate_from_scratch first and improve_articulation last.
    ASSERT_EQ (ids.size(), 19);
    EXPECT_EQ (ids[0], "generate_from_scratch");
    EXPECT_EQ (ids[18], "improve_articulation");
}

struct RoleCase
{
    const char* name;
    GenerationRequest request;
    const char* expectedRole;
};

void PrintTo (const RoleCase& c, std::ostream* out)
{
    *out << c.name;
}

class EffectiveRole : public ::testing::TestWithParam<RoleCase> {};

TEST_P (EffectiveRole, FollowsOperationSourceClipAndIntent)
{
    EXPECT_EQ (effectiveTargetRole (GetParam().request), utf8 (GetParam().expectedRole));
}

// Bass, drums, pad and chords generation fix the role whatever the intent or source. Vary, extend
// and humanize take the first clip's trimmed source role. They fall back to the trimmed intent
// role when that role is empty, exactly "unknown" or "imported-midi", or when there is no clip.
// Reharmonize, accompaniment, scratch and unsupported ids ignore the source. The name generator
// uses each case's name for the test name.
INSTANTIATE_TEST_SUITE_P (Cases, EffectiveRole, ::testing::Values (
    RoleCase { "fixedBassIgnoresEverything", requestFor (" GENERATE_BASS ", "lead", { "melody" }), "bass" },
    RoleCase { "fixedDrums", requestFor ("generate_drums", "lead", {}), "drums" },
    RoleCase { "fixedPad", requestFor ("generate_pad", "", {}), "pad" },
    RoleCase { "fixedChords", requestFor ("generate_chords", "", {}), "chords" },
    RoleCase { "varyTakesTrimmedSourceRole", requestFor ("vary", "lead", { " melody " }), "melody" },
    RoleCase { "onlyFirstClipCounts", requestFor ("vary", " lead ", { "", "bass" }), "lead" },
    RoleCase { "unknownFallsBack", requestFor ("vary", " lead ", { "unknown" }), "lead" },
    RoleCase { "importedFallsBack", requestFor ("extend", "lead", { "imported-midi" }), "lead" },
    RoleCase { "caseVariantOfUnknownIsARole", requestFor ("vary", "lead", { "Unknown" }), "Unknown" },
    RoleCase { "noClipFallsBack", requestFor ("vary", " lead ", {}), "lead" },
    RoleCase { "reharmonizeIgnoresSource", requestFor ("reharmonize", "pad", { "melody" }), "pad" },
    RoleCase { "accompanimentIgnoresSource", requestFor ("generate_accompaniment", "chords", { "melody" }), "chords" },
    RoleCase { "scratchIgnoresSource", requestFor ("generate_from_scratch", "lead", { "bass" }), "lead" },
    RoleCase { "unsupportedIgnoresSource", requestFor ("generate-from-scratch", " lead", { "bass" }), "lead" },
    RoleCase { "chineseSourceRole", requestFor ("humanize_timing", "", { "贝斯" }), "贝斯" }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

struct RangeCase
{
    const char* name;
    const char* instrument;
    const char* role;
    int lowest;
    int highest;
};

void PrintTo (const RangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class InstrumentRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P (InstrumentRanges, FirstMatchingRowWins)
{
    const auto& c = GetParam();
    // The operation is fixed as generate_from_scratch, so the effective role is the intent role
    // given.
    auto request = requestFor ("generate_from_scratch", c.role, {});
    request.userIntent.instrument = utf8 (c.instrument);

    EXPECT_EQ (targetInstrumentRange (request), InstrumentRange (c.lowest, c.highest));
}

// A role containing bass or sub, whatever its case and even inside a word, or 808, or the Chinese
// bass word, gives 24–59 whatever the instrument. "bass guitar" with a melody role gets guitar's
// 40–88, and a guitar instrument wins over a keys role. The violin row comes before the strings
// role. With no match, the range is the full 0–127.
INSTANTIATE_TEST_SUITE_P (Cases, InstrumentRanges, ::testing::Values (
    RangeCase { "roleBass", "Piano", "Bass", 24, 59 },
    RangeCase { "roleSubInsideWord", "violin", "SUBtle", 24, 59 },
    RangeCase { "role808", "", "808 lead", 24, 59 },
    RangeCase { "chineseBassRole", "", "低音", 24, 59 },
    RangeCase { "bassInstrumentNeedsBassRole", "bass guitar", "melody", 40, 88 },
    RangeCase { "violoncello", "violoncello", "", 36, 76 },
    RangeCase { "violinBeforeStrings", "violin", "strings", 55, 103 },
    RangeCase { "chineseCello", "大提琴", "", 36, 76 },
    RangeCase { "stringsRole", "", "Strings", 36, 96 },
    RangeCase { "electricPiano", "Electric Piano", "", 21, 108 },
    RangeCase { "keysRole", "", "keys", 21, 108 },
    RangeCase { "guitarBeforeKeysRole", "guitar", "keys", 40, 88 },
    RangeCase { "chineseFlute", "长笛", "melody", 60, 96 },
    RangeCase { "noMatch", "", "melody", 0, 127 }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

TEST (InstrumentRanges, UseTheEffectiveRoleNotTheIntentRole)
{
    // Vary takes the source role bass, so the bass range applies despite the piano intent.
    // Reharmonize ignores the source, and the intent role piano then gives 21–108.
    auto request = requestFor ("vary", "piano", { "bass" });
    EXPECT_EQ (targetInstrumentRange (request), InstrumentRange (24, 59));

    request.operation = "reharmonize";
    EXPECT_EQ (targetInstrumentRange (request), InstrumentRange (21, 108));
}
} // namespace tavo::melody
