/*
 * Checks the workbench helpers behind the editor's controls: the operations each mode offers, how
 * operation texts resolve back to modes and ids, and which intent controls each operation shows.
 * It also covers the piano pitch keys and how they settle against a root and scale, and the texts
 * and random draws of the seed lock. One shared table of operation rows drives both the per-mode
 * list checks and the reverse lookups. describe turns a visibility struct into one string, so each
 * case is a single comparison. keysOf and allKeys build the key states that the pitch-key cases
 * compare against.
 */
#include "melody/common/Utf8.h"
#include "melody/request/Operations.h"
#include "workbench/WorkbenchModes.h"
#include "workbench/WorkbenchPitchKeys.h"
#include "workbench/WorkbenchSeedLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavo::melody
{
namespace
{
// One row holds a mode index, a UTF-8 display text and an operation id. The fuzzy-text cases reuse
// this struct, with the id as the expected resolution rather than an exact match.
struct OperationRow
{
    int mode;
    const char* text;
    const char* id;
};

// Every operation of the selector, mode by mode, in item order.
const std::vector<OperationRow>& operationRows()
{
    // Rows run in selector item order within each mode, and modes run 0 to 4.
    // EachModeListsItsOperationsInOrder compares ordered lists, so reordering rows here changes
    // what it expects.
    static const std::vector<OperationRow> rows {
        { 0, "从零生成", "generate_from_scratch" },
        { 1, "变奏", "vary" },
        { 1, "延展", "extend" },
        { 1, "重配和声", "reharmonize" },
        { 2, "补贝斯", "generate_bass" },
        { 2, "补 Pad", "generate_pad" },
        { 2, "补鼓组", "generate_drums" },
        { 3, "优化声部", "improve_voicing" },
        { 3, "人性化时值", "humanize_timing" },
        { 3, "人性化力度", "humanize_velocity" },
        { 3, "收紧律动", "tighten_groove" },
        { 3, "减少密度", "reduce_density" },
        { 3, "增加密度", "increase_density" },
        { 3, "适配音域", "fit_instrument_range" },
        { 3, "清理重叠", "clean_overlaps" },
        { 4, "添加 CC 表情", "add_cc_expression" },
        { 4, "优化奏法", "improve_articulation" },
    };
    return rows;
}

// Visible intent controls written as words: op prompt style emotion bars
// role instrument density groove complexity variation candidates.
juce::String describe (const IntentControlVisibility& v)
{
    juce::StringArray words;
    // The words always come out in this fixed order, never in the order the flags were set.
    // Expected strings in the visibility tests must follow it exactly.
    const std::vector<std::pair<bool, const char*>> flags {
        { v.operation, "op" }, { v.prompt, "prompt" }, { v.style, "style" }, { v.emotion, "emotion" },
        { v.bars, "bars" }, { v.role, "role" }, { v.instrument, "instrument" }, { v.density, "density" },
        { v.groove, "groove" }, { v.complexity, "complexity" }, { v.variationAmount, "variation" },
        { v.candidateSelector, "candidates" },
    };
    for (const auto& [shown, word] : flags)
        if (shown)
            words.add (word);
    return words.joinIntoString (" ");
}

// Builds key states through pitchKeysForAllowedPitchClasses itself, so comparisons against it rely
// on that conversion. KeysAndPitchClassListsConvertBothWays checks that conversion directly.
PitchKeyStates keysOf (std::initializer_list<int> pitchClasses)
{
    return pitchKeysForAllowedPitchClasses (pitchClasses);
}

PitchKeyStates allKeys()
{
    // Value-initialisation clears every key, and fill then lights all of them.
    PitchKeyStates keys {};
    keys.fill (true);
    return keys;
}
} // namespace

// ---------------------------------------------------------------- modes and operations

TEST (WorkbenchModes, EachModeListsItsOperationsInOrder)
{
    // The expected list for each mode is the table filtered to that mode, kept in table order.
    for (int mode = 0; mode < workbenchModeCount; ++mode)
    {
        juce::StringArray expected;
        for (const auto& row : operationRows())
            if (row.mode == mode)
                expected.add (utf8 (row.text));
        EXPECT_EQ (operationsForModeIndex (mode), expected) << mode;
    }

    // Any index outside the modes falls back to a one-item list holding mode 0's only operation.
    for (const int outside : { -1, 5, 99 })
        EXPECT_EQ (operationsForModeIndex (outside), juce::StringArray (utf8 ("从零生成"))) << outside;
}

TEST (WorkbenchModes, EveryOperationTextMapsBackToItsModeAndId)
{
    // Each table text must map back to its own mode and id, and each id must be among the
    // supported operation ids.
    for (const auto& row : operationRows())
    {
        SCOPED_TRACE (row.id);
        EXPECT_EQ (modeIndexForOperationText (utf8 (row.text)), row.mode);
        EXPECT_EQ (operationIdForOperationText (utf8 (row.text)), row.id);
        EXPECT_TRUE (supportedOperationIds().contains (row.id));
    }
}

TEST (WorkbenchModes, TextsThatOnlyContainAKeyPhraseResolveByTheFirstRule)
{
    // Mode and id resolve separately here. A text can map to a mode while its id falls back to
    // generate_from_scratch, as with the bare density phrase. Matching is case-sensitive: "pad"
    // and "cc" reach mode 0, while "Pad 重叠" and "CC only" do not. A text holding two phrases
    // resolves to one operation, so "减少密度 收紧" gives tighten_groove.
    const std::vector<OperationRow> cases {
        { 3, "密度", "generate_from_scratch" },
        { 2, "补 Pad", "generate_pad" },
        { 0, "pad", "generate_from_scratch" },
        { 0, "", "generate_from_scratch" },
        { 0, "随便写写", "generate_from_scratch" },
        { 1, "鼓组变奏", "vary" },
        { 2, "Pad 重叠", "generate_pad" },
        { 3, "音域 奏法", "fit_instrument_range" },
        { 4, "CC only", "add_cc_expression" },
        { 0, "cc", "generate_from_scratch" },
        { 3, "减少密度 收紧", "tighten_groove" },
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.text);
        EXPECT_EQ (modeIndexForOperationText (utf8 (row.text)), row.mode);
        EXPECT_EQ (operationIdForOperationText (utf8 (row.text)), row.id);
    }
}

TEST (WorkbenchModes, RebuildKeepsOnlyAnExactItemOfTheMode)
{
    // The text is kept only when the third argument is true and the text exactly equals an item of
    // the target mode. A trailing space, a partial phrase, a false flag or an item from another
    // mode all give the mode's first item. Mode 7 falls back to mode 0's first item.
    EXPECT_EQ (operationTextAfterRebuild (3, utf8 ("人性化时值"), true), utf8 ("人性化时值"));
    EXPECT_EQ (operationTextAfterRebuild (3, utf8 ("人性化时值 "), true), utf8 ("优化声部"));
    EXPECT_EQ (operationTextAfterRebuild (3, utf8 ("密度"), true), utf8 ("优化声部"));
    EXPECT_EQ (operationTextAfterRebuild (3, utf8 ("人性化时值"), false), utf8 ("优化声部"));
    EXPECT_EQ (operationTextAfterRebuild (1, utf8 ("延展"), false), utf8 ("变奏"));
    EXPECT_EQ (operationTextAfterRebuild (0, utf8 ("变奏"), true), utf8 ("从零生成"));
    EXPECT_EQ (operationTextAfterRebuild (7, "", true), utf8 ("从零生成"));
}

TEST (WorkbenchModes, RailTextsTooltipsNamesAndStatus)
{
    // Each tuple pairs a mode's rail text with its tooltip, indexed by mode.
    const std::vector<std::tuple<const char*, const char*>> rail {
        { "01 创作", "从零建立新的 MIDI 素材" },
        { "02 发展", "继续发展、延展或重配当前素材" },
        { "03 配器", "为当前素材补充贝斯、Pad 或鼓组" },
        { "04 修整", "整理时值、力度、密度、音域与重叠" },
        { "05 表情", "补充 CC 表情与奏法信息" },
    };
    for (int mode = 0; mode < workbenchModeCount; ++mode)
    {
        EXPECT_EQ (modeRailText (mode), utf8 (std::get<0> (rail[(size_t) mode])));
        EXPECT_EQ (modeRailTooltip (mode), utf8 (std::get<1> (rail[(size_t) mode])));
        EXPECT_EQ (modeButtonName (mode), "ModeButton" + juce::String (mode));
    }
    // Index 5, one past the last mode, has no rail text.
    EXPECT_TRUE (modeRailText (5).isEmpty());

    EXPECT_EQ (modeSelectionStatusText (3), utf8 ("模式：04 修整 · 准备就绪"));
    EXPECT_EQ (modeSelectionStatusText (4), utf8 ("模式：05 表情 · 准备就绪"));
    // Mode 0 and every out-of-range index share mode 0's status text.
    for (const int other : { 0, -1, 5 })
        EXPECT_EQ (modeSelectionStatusText (other), utf8 ("模式：01 创作 · 准备就绪")) << other;
}

// ---------------------------------------------------------------- visibility

TEST (WorkbenchModes, VisibilityPerOperation)
{
    // Every case uses no onboarding and a single candidate, so the candidate selector never
    // appears. Fuzzy texts take the control set of the operation they resolve to: the density
    // phrase matches reduce and increase density, and "pad" matches generating from scratch.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "从零生成", "op prompt style emotion bars role instrument density groove complexity" },
        { "变奏", "op prompt style emotion bars groove variation" },
        { "延展", "op prompt style emotion bars groove variation" },
        { "重配和声", "op prompt style emotion bars role instrument groove variation" },
        { "补贝斯", "op prompt style emotion bars instrument density groove complexity" },
        { "补 Pad", "op prompt style emotion bars instrument density groove complexity" },
        { "补鼓组", "op prompt style emotion bars instrument density groove complexity" },
        { "优化声部", "op prompt instrument variation" },
        { "人性化时值", "op prompt groove variation" },
        { "人性化力度", "op prompt variation" },
        { "收紧律动", "op prompt groove variation" },
        { "减少密度", "op prompt density variation" },
        { "增加密度", "op prompt density variation" },
        { "适配音域", "op prompt instrument variation" },
        { "清理重叠", "op prompt variation" },
        { "添加 CC 表情", "op prompt instrument variation" },
        { "优化奏法", "op prompt instrument variation" },
        { "密度", "op prompt density variation" },
        { "pad", "op prompt style emotion bars role instrument density groove complexity" },
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ (describe (intentControlVisibility (utf8 (text), false, 1)), shown) << text;
}

TEST (WorkbenchModes, CandidateSelectorNeedsTwoCandidatesAndOnboardingHidesAll)
{
    // The candidate selector needs at least two candidates: 0 and 1 hide it, and 2 shows it.
    EXPECT_FALSE (intentControlVisibility (utf8 ("变奏"), false, 0).candidateSelector);
    EXPECT_FALSE (intentControlVisibility (utf8 ("变奏"), false, 1).candidateSelector);
    EXPECT_TRUE (intentControlVisibility (utf8 ("变奏"), false, 2).candidateSelector);
    EXPECT_EQ (describe (intentControlVisibility (utf8 ("优化声部"), false, 8)), "op prompt instrument variation candidates");

    // A true second argument hides every control, whatever the operation or candidate count. The
    // result must equal a default-constructed visibility.
    for (const char* text : { "从零生成", "重配和声", "清理重叠" })
        EXPECT_EQ (intentControlVisibility (utf8 (text), true, 8), IntentControlVisibility {}) << text;
}

// ---------------------------------------------------------------- pitch keys

TEST (WorkbenchPitchKeys, NamesAndCustomScaleTexts)
{
    // A key's name is its pitch class plus White or Black: 1 and 10 are black, while 0, 5 and 11
    // are white.
    EXPECT_EQ (pianoKeyName (0), "PianoKey0White");
    EXPECT_EQ (pianoKeyName (1), "PianoKey1Black");
    EXPECT_EQ (pianoKeyName (5), "PianoKey5White");
    EXPECT_EQ (pianoKeyName (10), "PianoKey10Black");
    EXPECT_EQ (pianoKeyName (11), "PianoKey11White");

    // The match trims whitespace, ignores case and accepts either word. Any extra suffix makes it
    // fail.
    for (const char* text : { "custom", " Custom ", "CUSTOM", "自定义", " 自定义\t" })
        EXPECT_TRUE (isCustomScaleText (utf8 (text))) << text;
    for (const char* text : { "", "customs", "自定义音阶", "大调" })
        EXPECT_FALSE (isCustomScaleText (utf8 (text))) << text;
}

TEST (WorkbenchPitchKeys, KeysAndPitchClassListsConvertBothWays)
{
    // Pitch classes come out ascending whatever the input order, and no keys give an empty list.
    // Duplicates are dropped, and so are the out-of-range values 13 and -1.
    EXPECT_EQ (allowedPitchClassesForKeys (keysOf ({ 11, 0, 4 })), (std::vector<int> { 0, 4, 11 }));
    EXPECT_TRUE (allowedPitchClassesForKeys (PitchKeyStates {}).empty());
    EXPECT_EQ (pitchKeysForAllowedPitchClasses ({ 11, 0, 0, 13, -1 }), keysOf ({ 0, 11 }));
}

TEST (WorkbenchPitchKeys, NamedScaleLightsItsKeys)
{
    const auto dMajor = pitchKeysForKeyScale (PitchKeyStates {}, "D", utf8 ("大调"));
    // D major lights D E F# G A B C#, which is pitch classes 2, 4, 6, 7, 9, 11 and 1.
    EXPECT_EQ (dMajor.keys, keysOf ({ 2, 4, 6, 7, 9, 11, 1 }));
    EXPECT_FALSE (dMajor.scaleBecomesCustom);

    // Turning F on no longer matches D major.
    auto clicked = dMajor.keys;
    // Index 5 is F, which lies outside D major.
    clicked[5] = true;
    EXPECT_TRUE (settlePitchKeys (clicked, "D", utf8 ("大调")).scaleBecomesCustom);

    // A named scale replaces whatever was lit before.
    EXPECT_EQ (pitchKeysForKeyScale (allKeys(), "A", "minor").keys, keysOf ({ 9, 11, 0, 2, 4, 5, 7 }));
}

TEST (WorkbenchPitchKeys, UnknownRootOrScaleLightsAllKeysWithoutSwitchingToCustom)
{
    for (const auto& [key, scale] : std::vector<std::pair<const char*, const char*>> {
             { "H", "大调" }, { "C", "blues" }, { "F#", "半音阶" } })
    {
        SCOPED_TRACE (juce::String (key) + " " + utf8 (scale));
        // An unknown root, an unknown scale word, or a scale text outside the named set each light
        // every key. The previously lit key 3 is discarded, and the scale stays as it was.
        const auto update = pitchKeysForKeyScale (keysOf ({ 3 }), key, utf8 (scale));
        EXPECT_EQ (update.keys, allKeys());
        EXPECT_FALSE (update.scaleBecomesCustom);
    }

    // An unknown scale never asks for custom, whatever the keys.
    EXPECT_FALSE (settlePitchKeys (keysOf ({ 1, 2 }), "C", "blues").scaleBecomesCustom);
}

TEST (WorkbenchPitchKeys, CustomScaleKeepsTheKeysAndNeverLeavesAllOff)
{
    // A custom scale keeps the lit keys as they are, and it is already custom, so nothing
    // switches.
    const auto kept = pitchKeysForKeyScale (keysOf ({ 0, 4 }), "G", utf8 ("自定义"));
    EXPECT_EQ (kept.keys, keysOf ({ 0, 4 }));
    EXPECT_FALSE (kept.scaleBecomesCustom);

    // With no key lit under a custom scale, only the root is lit. The unknown root H falls back to
    // C (0), and the flat spelling Bb maps to 10.
    EXPECT_EQ (settlePitchKeys (PitchKeyStates {}, "E", utf8 ("自定义")).keys, keysOf ({ 4 }));
    EXPECT_EQ (settlePitchKeys (PitchKeyStates {}, "H", "custom").keys, keysOf ({ 0 }));
    EXPECT_EQ (pitchKeysForKeyScale (PitchKeyStates {}, "Bb", "Custom").keys, keysOf ({ 10 }));
}

TEST (WorkbenchPitchKeys, EmptyKeysUnderANamedScaleLightTheRootAndSwitchToCustom)
{
    // Under a named scale, an all-off state is not allowed to stand: the root is lit and the scale
    // is flagged to become custom.
    const auto update = settlePitchKeys (PitchKeyStates {}, "D", utf8 ("小调"));
    EXPECT_EQ (update.keys, keysOf ({ 2 }));
    EXPECT_TRUE (update.scaleBecomesCustom);
}

// ---------------------------------------------------------------- seed lock

TEST (WorkbenchSeedLock, ButtonAndStatusTexts)
{
    // Zero and negative seeds both mean the automatic seed.
    for (const int automatic : { 0, -7 })
    {
        EXPECT_EQ (seedButtonText (automatic), utf8 ("种子 自动"));
        EXPECT_EQ (seedButtonTooltip (automatic), utf8 ("自动种子：由当前设置与素材推导。点击锁定一个新种子以复现结果。"));
    }
    // A locked seed is shown as its number, even near the int limit.
    EXPECT_EQ (seedButtonText (2147483646), utf8 ("种子 2147483646"));
    EXPECT_EQ (seedButtonTooltip (42), utf8 ("已锁定生成种子：相同设置与素材将请求可复现的结果。点击恢复自动种子。"));
    EXPECT_EQ (seedLockedStatusText (1234), utf8 ("已锁定生成种子 1234 · 相同设置将请求可复现结果"));
    EXPECT_EQ (seedUnlockedStatusText(), utf8 ("已恢复自动种子 · 由当前设置与素材推导"));
}

TEST (WorkbenchSeedLock, DrawnSeedsAreNeverZeroNorAboveTheBound)
{
    // A fixed seed makes the 20,000 draws repeatable, and each one must lie in 1 to
    // maxLockedGenerationSeed.
    juce::Random random (20251216);
    for (int i = 0; i < 20000; ++i)
    {
        const auto seed = drawLockedGenerationSeed (random);
        ASSERT_GE (seed, 1);
        ASSERT_LE (seed, maxLockedGenerationSeed);
    }

    int fromOtherThread = 0;
    // The overload without arguments must work from another thread as well. join runs before
    // fromOtherThread is read, so the write is complete by then.
    std::thread other ([&fromOtherThread] { fromOtherThread = drawLockedGenerationSeed(); });
    other.join();
    const auto here = drawLockedGenerationSeed();
    EXPECT_GE (fromOtherThread, 1);
    EXPECT_GE (here, 1);
    EXPECT_LE (here, maxLockedGenerationSeed);
}
} // namespace tavo::melody
