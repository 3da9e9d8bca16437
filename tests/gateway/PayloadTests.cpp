/*
 * Builds melody request payloads with buildMelodyUserPayload, parses them back with the guarded
 * JSON parser and checks their structure against the prompt text tables. The tests pin the member
 * order of the payload and of its composition contract. They check which operation directives each
 * operation id selects after trimming and lower-casing, and which role directives follow from the
 * typed role, the instrument and the operation. They also check when the articulation policy is
 * added and how the third hard rule switches to a pitch-preserving sentence. Comparisons go
 * through StringArray, so a mismatch prints the whole list.
 */
#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/MelodyPayload.h"
#include "melody/gateway/PromptTexts.h"
#include "melody/request/Operations.h"

#include "support/JsonValueEquality.h"

#include <gtest/gtest.h>

namespace tavo::melody
{
namespace
{
// Flattens a JSON array into the strings of its elements. Anything that is not an array, including
// a missing member, gives an empty list, so an absent member shows up as an empty list in the
// failure message.
juce::StringArray toStringArray (const juce::var& array)
{
    juce::StringArray texts;

    if (const auto* values = array.getArray())
        for (const auto& value : *values)
            texts.add (value.toString());

    return texts;
}

// Gives the fixed text tables the same shape, so a payload member and a table compare as two
// StringArrays element by element.
template <size_t size>
juce::StringArray toStringArray (const std::array<const char*, size>& texts)
{
    return juce::StringArray (texts.data(), (int) size);
}


// The tests inspect the built text only after parsing it back, so member order and values are
// checked as they appear in the serialized form.
juce::var payloadOf (const GenerationRequest& request)
{
    return parseGuardedJson (buildMelodyUserPayload (request));
}

// A fixed seed keeps requests alike apart from the operation, role and instrument. Role and
// instrument go through utf8 so the non-ASCII role names in the cases reach the request intact.
GenerationRequest requestFor (const char* operation, const char* role = "", const char* instrument = "")
{
    GenerationRequest request;
    request.seed = 7;
    request.operation = operation;
    request.userIntent.role = utf8 (role);
    request.userIntent.instrument = utf8 (instrument);
    return request;
}

TEST (PayloadShape, HasItsMembersInOrderAndTheFourPoliciesWithoutOrchestralMaterial)
{
    // The melody role with a piano is neither orchestral nor a guitar, so the contract has exactly
    // four policies and no articulationPolicy.
    const auto payload = payloadOf (requestFor ("generate_from_scratch", "melody", "piano"));

    EXPECT_EQ (test::memberNames (payload).joinIntoString (" "),
               "task request operationDirectives roleDirectives compositionContract hardRules");
    EXPECT_EQ (payload["task"].toString(), "generate_tavo_melody_midi");
    EXPECT_EQ (test::memberNames (payload["compositionContract"]).joinIntoString (" "),
               "candidateStrategy performancePolicy arrangementPolicy harmonyPolicy");
    EXPECT_EQ (toStringArray (payload["compositionContract"]["performancePolicy"]),
               toStringArray (prompt::contract::performancePolicy));
    // There are seventeen rules for every operation; PayloadHardRules below checks which of them
    // vary.
    EXPECT_EQ (toStringArray (payload["hardRules"]).size(), 17);
}

// The request member is the request's own JSON form with the effective target
// role in place of the typed one.
TEST (PayloadShape, CarriesTheRequestWithItsEffectiveTargetRole)
{
    auto request = requestFor ("vary", "pad", "Strings");
    InputClipSummary clip;
    // For a variation, the clip's padded source role wins over the typed pad role; once trimmed it
    // becomes the melody role that the request member must carry.
    clip.sourceRole = " melody ";
    request.inputClips = { clip };
    request.userIntent.prompt = utf8 ("温暖的 \"pad\"");

    auto expected = request;
    expected.userIntent.role = "melody";

    const auto sent = payloadOf (request)["request"];
    EXPECT_EQ (sent["userIntent"]["role"].toString(), "melody");
    // Comparing the compact text of the whole request, not only the role, shows that every other
    // member, including the non-ASCII prompt with embedded quotes, is serialized just as toVar
    // gives it.
    EXPECT_EQ (toJsonText (sent, { JsonSpacing::none }), toJsonText (toVar (expected), { JsonSpacing::none }));
}

struct OperationCase
{
    const char* operation;
    // Points into the prompt::operation tables, so a case names the expected set rather than
    // copying its sentences.
    const prompt::Directives* directives;
};

// Prints the operation in quotes so the padded and empty ids stay visible in failure output.
void PrintTo (const OperationCase& operationCase, std::ostream* out)
{
    *out << ::testing::PrintToString (std::string (operationCase.operation));
}

class PayloadOperationDirectives : public ::testing::TestWithParam<OperationCase>
{
};

// The nineteen operation ids; "add_cc_expression" reaches the CC directives
// before "add_" would make it an accompaniment, and the layer generators
// count as accompaniment.
INSTANTIATE_TEST_SUITE_P (
    Operations,
    PayloadOperationDirectives,
    ::testing::Values (OperationCase { "generate_from_scratch", &prompt::operation::fromScratch },
                       OperationCase { "vary", &prompt::operation::variation },
                       OperationCase { "extend", &prompt::operation::continuation },
                       OperationCase { "reharmonize", &prompt::operation::reharmonize },
                       OperationCase { "generate_bass", &prompt::operation::accompaniment },
                       OperationCase { "generate_pad", &prompt::operation::accompaniment },
                       OperationCase { "generate_drums", &prompt::operation::accompaniment },
                       OperationCase { "generate_chords", &prompt::operation::accompaniment },
                       OperationCase { "generate_accompaniment", &prompt::operation::accompaniment },
                       OperationCase { "improve_voicing", &prompt::operation::improveVoicing },
                       OperationCase { "humanize_timing", &prompt::operation::humanizeTiming },
                       OperationCase { "humanize_velocity", &prompt::operation::humanizeVelocity },
                       OperationCase { "tighten_groove", &prompt::operation::tightenGroove },
                       OperationCase { "reduce_density", &prompt::operation::reduceDensity },
                       OperationCase { "increase_density", &prompt::operation::increaseDensity },
                       OperationCase { "fit_instrument_range", &prompt::operation::fitInstrumentRange },
                       OperationCase { "clean_overlaps", &prompt::operation::cleanOverlaps },
                       OperationCase { "add_cc_expression", &prompt::operation::ccExpression },
                       OperationCase { "improve_articulation", &prompt::operation::articulation },
                       OperationCase { "  Tighten_Groove ", &prompt::operation::tightenGroove },
                       OperationCase { "", &prompt::operation::fromScratch }),
    [] (const auto& testInfo) { return "case" + std::to_string (testInfo.index); });

// The last two cases show that the id is trimmed and case-folded before matching, and that an
// empty id falls back to the from-scratch directives.
TEST_P (PayloadOperationDirectives, ChoosesTheFirstMatchingDirectives)
{
    const auto& operationCase = GetParam();
    EXPECT_EQ (toStringArray (payloadOf (requestFor (operationCase.operation))["operationDirectives"]),
               toStringArray (*operationCase.directives))
        << "operation \"" << operationCase.operation << "\"";
}

// The directive sets must be told apart: a mix-up of two sets in the text
// table would otherwise pass the selection test above.
TEST (PayloadOperationDirectives, OpenWithTheirOwnSentence)
{
    const std::pair<const prompt::Directives*, const char*> openings[] {
        { &prompt::operation::reharmonize, "Reharmonize against the source contour" },
        { &prompt::operation::improveVoicing, "Improve voicing while" },
        { &prompt::operation::humanizeVelocity, "Humanize velocity by" },
        { &prompt::operation::humanizeTiming, "Humanize timing by" },
        { &prompt::operation::tightenGroove, "Tighten groove by" },
        { &prompt::operation::reduceDensity, "Reduce density by" },
        { &prompt::operation::increaseDensity, "Increase density by" },
        { &prompt::operation::fitInstrumentRange, "Fit the part to the requested instrument range" },
        { &prompt::operation::cleanOverlaps, "Clean note overlap problems" },
        { &prompt::operation::ccExpression, "Add sparse editable CC11 expression" },
        { &prompt::operation::articulation, "Improve articulation metadata" },
        { &prompt::operation::variation, "Create variation by" },
        { &prompt::operation::continuation, "Continue the input idea" },
        { &prompt::operation::accompaniment, "Write accompaniment that supports" },
        { &prompt::operation::fromScratch, "Generate from scratch" },
    };

    // Only the first sentence of each set is checked; the selection test then confirms the right
    // set lands under each id.
    for (const auto& [directives, opening] : openings)
        EXPECT_TRUE (juce::String ((*directives)[0]).startsWith (opening)) << opening;
}

struct RoleCase
{
    const char* label;
    const char* operation;
    const char* role;
    const char* instrument;
    const prompt::Directives* directives;
    // Whether the contract should gain articulationPolicy for this case.
    bool articulationPolicy;
};

void PrintTo (const RoleCase& roleCase, std::ostream* out)
{
    *out << roleCase.label;
}

class PayloadRoleDirectives : public ::testing::TestWithParam<RoleCase>
{
};

// Worked contrasts: "lead pad" selects pad, so pad words are matched before lead words, and a
// blank role counts as empty. generate_bass with the typed role strings gives bass directives and
// no articulation policy, so the policy follows the effective role rather than the typed one.
INSTANTIATE_TEST_SUITE_P (
    Roles,
    PayloadRoleDirectives,
    ::testing::Values (
        // While a role is given, drum, harmony and bass words of the instrument are not looked at.
        RoleCase { "padWithPiano", "generate_from_scratch", "pad", "piano", &prompt::role::pad, false },
        RoleCase { "emptyRoleWith808", "generate_from_scratch", "", "808", &prompt::role::bass, false },
        RoleCase { "emptyRoleWithPiano", "generate_from_scratch", "", "Piano", &prompt::role::harmony, false },
        RoleCase { "emptyRoleWithDrumKit", "generate_from_scratch", " ", "Drum Kit", &prompt::role::drums, false },
        // The orchestral role rule reads the role only, the orchestral flag the instrument too.
        RoleCase { "emptyRoleWithStrings", "generate_from_scratch", "", "strings", &prompt::role::general, true },
        RoleCase { "stringsRole", "generate_from_scratch", "Strings", "", &prompt::role::orchestral, true },
        RoleCase { "chineseBrassRole", "generate_from_scratch", "铜管", "", &prompt::role::orchestral, true },
        RoleCase { "guitarInstrument", "generate_from_scratch", "melody", "Nylon Guitar", &prompt::role::lead, true },
        RoleCase { "leadPad", "generate_from_scratch", "lead pad", "", &prompt::role::pad, false },
        RoleCase { "leadWithBassInstrument", "generate_from_scratch", "Lead", "bass", &prompt::role::lead, false },
        RoleCase { "chineseBassRole", "generate_from_scratch", "贝斯", "", &prompt::role::bass, false },
        RoleCase { "chinesePadRole", "generate_from_scratch", "铺底", "piano", &prompt::role::pad, false },
        RoleCase { "otherRole", "generate_from_scratch", "texture", "", &prompt::role::general, false },
        // The operation fixes the target role: drums, whatever the typed role.
        RoleCase { "generateDrums", "generate_drums", "melody", "piano", &prompt::role::drums, false },
        RoleCase { "generateBass", "generate_bass", "strings", "", &prompt::role::bass, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.label); });

TEST_P (PayloadRoleDirectives, ChoosesByRoleThenInstrument)
{
    const auto& roleCase = GetParam();
    const auto payload = payloadOf (requestFor (roleCase.operation, roleCase.role, roleCase.instrument));

    EXPECT_EQ (toStringArray (payload["roleDirectives"]), toStringArray (*roleCase.directives));

    const auto policies = test::memberNames (payload["compositionContract"]);
    // The policy must be absent as well as present when expected, so both directions of the
    // articulation rule are checked.
    EXPECT_EQ (policies.contains ("articulationPolicy"), roleCase.articulationPolicy);
    // When present, the policy sits third, between performancePolicy and arrangementPolicy, and
    // carries the fixed articulation table.
    if (roleCase.articulationPolicy)
    {
        EXPECT_EQ (policies.joinIntoString (" "),
                   "candidateStrategy performancePolicy articulationPolicy arrangementPolicy harmonyPolicy");
        EXPECT_EQ (toStringArray (payload["compositionContract"]["articulationPolicy"]),
                   toStringArray (prompt::contract::articulationPolicy));
    }
}

TEST (PayloadRoleDirectives, SetsOpenWithTheirOwnSentence)
{
    const std::pair<const prompt::Directives*, const char*> openings[] {
        { &prompt::role::drums, "Use General MIDI drum pitches" },
        { &prompt::role::harmony, "Write playable voicing" },
        { &prompt::role::pad, "Write sustained pad motion" },
        { &prompt::role::orchestral, "Write idiomatic orchestration ranges" },
        { &prompt::role::lead, "Write a memorable lead or counter-melody" },
        { &prompt::role::bass, "Anchor harmony with strong root/fifth logic" },
        { &prompt::role::general, "Write a memorable but editable MIDI line" },
    };

    // As with the operation sets, the opening sentences tell the seven role sets apart.
    for (const auto& [directives, opening] : openings)
        EXPECT_TRUE (juce::String ((*directives)[0]).startsWith (opening)) << opening;
}

// The third hard rule is the pitch-preserving sentence exactly for the
// operations that keep the source pitches; every other rule stays put.
TEST (PayloadHardRules, ThirdRuleFollowsPitchPreservation)
{
    // These are the nine operations that keep source pitches. Each id is trimmed and lower-cased
    // before it is looked up here, matching how the payload builder treats padded ids.
    const juce::StringArray preserving { "humanize_velocity", "humanize_timing", "tighten_groove",
                                         "clean_overlaps", "fit_instrument_range", "reduce_density",
                                         "increase_density", "add_cc_expression", "improve_articulation" };
    const juce::String allowedPitchRule ("All pitched notes must respect musicContext.allowedPitchClasses when the array is not empty.");
    const juce::String preservingRule ("Preserve source pitches, including intentional non-scale passing tones. "
                                       "For newly added notes only, respect musicContext.allowedPitchClasses when it is not empty.");

    // Covers all supported ids plus a padded, mixed-case id and an unknown one. For example, "
    // Clean_Overlaps " becomes clean_overlaps and must get the preserving rule, while
    // unknown_operation gets the allowed-pitch rule.
    auto operations = supportedOperationIds();
    operations.add (" Clean_Overlaps ");
    operations.add ("unknown_operation");

    for (const auto& operation : operations)
    {
        const auto rules = toStringArray (payloadOf (requestFor (operation.toRawUTF8()))["hardRules"]);
        const auto keepsPitch = preserving.contains (operation.trim().toLowerCase());

        // ASSERT leaves the test on a wrong count, so rules[16] below is never read from a shorter
        // list.
        ASSERT_EQ (rules.size(), 17) << operation;
        EXPECT_EQ (rules[2], keepsPitch ? preservingRule : allowedPitchRule) << operation;
        for (int index : { 0, 1, 3, 16 })
            EXPECT_EQ (rules[index], prompt::hardRules[(size_t) index]) << operation;
    }
    // Pins the number of supported ids, so adding an operation fails here until this count is
    // updated, along with the preserving list if the new operation keeps pitches.
    EXPECT_EQ (supportedOperationIds().size(), 19);
}
} // namespace
} // namespace tavo::melody
