/*
 * Maps the Chinese operation display texts to the workbench's five modes, to operation ids and to
 * the intent controls to show. A static table gives each mode its rail text, tooltip and operation
 * list. Lookups from a text go the other way, by substring tests in a fixed order, so the first
 * phrase that matches decides. intentControlVisibility first derives the mode from the text, then
 * shows some further controls when the text contains certain phrases.
 */
#include "workbench/WorkbenchModes.h"

#include "melody/common/Utf8.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace tavo::melody
{
namespace
{
struct ModeRow
{
    const char* railText;
    const char* railTooltip;
    std::initializer_list<const char*> operations;
};

const std::array<ModeRow, workbenchModeCount>& modeRows()
{
    // Built once on first use. The row order is the mode index, so row 0 is mode "01 创作".
    static const std::array<ModeRow, workbenchModeCount> rows { {
        { "01 创作", "从零建立新的 MIDI 素材", { "从零生成" } },
        { "02 发展", "继续发展、延展或重配当前素材", { "变奏", "延展", "重配和声" } },
        { "03 配器", "为当前素材补充贝斯、Pad 或鼓组", { "补贝斯", "补 Pad", "补鼓组" } },
        { "04 修整", "整理时值、力度、密度、音域与重叠",
          { "优化声部", "人性化时值", "人性化力度", "收紧律动", "减少密度", "增加密度", "适配音域", "清理重叠" } },
        { "05 表情", "补充 CC 表情与奏法信息", { "添加 CC 表情", "优化奏法" } },
    } };
    return rows;
}

bool isModeIndex (int modeIndex) noexcept
{
    return modeIndex >= 0 && modeIndex < workbenchModeCount;
}

bool containsAny (const juce::String& text, std::initializer_list<const char*> phrases)
{
    // This is a case-sensitive substring test, so "补 pad" would not match "Pad".
    return std::any_of (phrases.begin(), phrases.end(), [&text] (const char* phrase) { return text.contains (utf8 (phrase)); });
}

// Key phrase to operation id, tested in this order; the first phrase the
// text contains decides.
const std::array<std::pair<const char*, const char*>, 16>& operationPhrases()
{
    // Order matters when texts share phrases: "重配和声" contains "重配" and resolves to reharmonize,
    // and a text containing both "变奏" and "贝斯" resolves to vary.
    static const std::array<std::pair<const char*, const char*>, 16> phrases { {
        { "变奏", "vary" },
        { "延展", "extend" },
        { "重配", "reharmonize" },
        { "贝斯", "generate_bass" },
        { "Pad", "generate_pad" },
        { "鼓", "generate_drums" },
        { "声部", "improve_voicing" },
        { "时值", "humanize_timing" },
        { "力度", "humanize_velocity" },
        { "收紧", "tighten_groove" },
        { "减少密度", "reduce_density" },
        { "增加密度", "increase_density" },
        { "音域", "fit_instrument_range" },
        { "重叠", "clean_overlaps" },
        { "CC", "add_cc_expression" },
        { "奏法", "improve_articulation" },
    } };
    return phrases;
}
} // namespace

juce::String modeRailText (int modeIndex)
{
    return isModeIndex (modeIndex) ? utf8 (modeRows()[(size_t) modeIndex].railText) : juce::String();
}

juce::String modeRailTooltip (int modeIndex)
{
    return isModeIndex (modeIndex) ? utf8 (modeRows()[(size_t) modeIndex].railTooltip) : juce::String();
}

juce::String modeButtonName (int modeIndex)
{
    // There is no range check: any int gives a name, so 7 gives "ModeButton7".
    return "ModeButton" + juce::String (modeIndex);
}

juce::StringArray operationsForModeIndex (int modeIndex)
{
    // Index 0 and every out-of-range index fall back to row 0, so the operations for 9 are the
    // same as those for 0.
    const auto row = modeIndex >= 1 && modeIndex < workbenchModeCount ? (size_t) modeIndex : 0;
    juce::StringArray texts;
    for (const auto* text : modeRows()[row].operations)
        texts.add (utf8 (text));
    return texts;
}

int modeIndexForOperationText (const juce::String& operationText)
{
    // The groups are tested in mode order 1 to 4, so the earlier group wins a text that has
    // phrases from two groups. "补贝斯" gives 2, and "减少密度" gives 3 through "密度".
    if (containsAny (operationText, { "变奏", "延展", "重配" }))
        return 1;
    if (containsAny (operationText, { "贝斯", "鼓", "Pad" }))
        return 2;
    if (containsAny (operationText, { "声部", "时值", "力度", "收紧", "密度", "音域", "重叠" }))
        return 3;
    if (containsAny (operationText, { "CC", "奏法" }))
        return 4;
    return 0;
}

juce::String operationIdForOperationText (const juce::String& operationText)
{
    for (const auto& [phrase, id] : operationPhrases())
        if (operationText.contains (utf8 (phrase)))
            return id;
    return "generate_from_scratch";
}

juce::String operationTextAfterRebuild (int modeIndex, const juce::String& currentText, bool keepCurrentSelection)
{
    const auto texts = operationsForModeIndex (modeIndex);
    // This compares exactly against the mode's items, unlike the substring tests elsewhere: "变奏 "
    // with a trailing space is replaced by the mode's first item.
    if (keepCurrentSelection && texts.contains (currentText))
        return currentText;
    return texts.isEmpty() ? utf8 ("从零生成") : texts[0];
}

juce::String modeSelectionStatusText (int modeIndex)
{
    const auto railIndex = modeIndex >= 1 && modeIndex < workbenchModeCount ? modeIndex : 0;
    return utf8 ("模式：") + modeRailText (railIndex) + utf8 (" · 准备就绪");
}

IntentControlVisibility intentControlVisibility (const juce::String& operationText,
                                                 bool onboardingShown,
                                                 int candidateCount)
{
    // Returns the default record with every flag false, operation and prompt included.
    if (onboardingShown)
        return {};

    const auto mode = modeIndexForOperationText (operationText);
    const auto inMode = [mode] (std::initializer_list<int> modes) { return std::find (modes.begin(), modes.end(), mode) != modes.end(); };
    const auto has = [&operationText] (const char* phrase) { return operationText.contains (utf8 (phrase)); };

    IntentControlVisibility shown;
    shown.operation = true;
    shown.prompt = true;
    shown.style = inMode ({ 0, 1, 2 });
    shown.emotion = inMode ({ 0, 1, 2 });
    shown.bars = inMode ({ 0, 1, 2 });
    // Example: "补 Pad" gives mode 2 and shows style, emotion, bars, instrument, density, groove
    // and complexity, but not role or variation amount. "收紧律动" gives mode 3, which shows groove
    // through "律动" and shows variation amount.
    shown.role = mode == 0 || (mode == 1 && has ("重配"));
    shown.instrument = inMode ({ 0, 2, 4 }) || (mode == 1 && has ("重配")) || (mode == 3 && (has ("声部") || has ("音域")));
    shown.density = inMode ({ 0, 2 }) || (mode == 3 && has ("密度"));
    shown.groove = inMode ({ 0, 1, 2 }) || (mode == 3 && (has ("律动") || has ("时值")));
    shown.complexity = inMode ({ 0, 2 });
    shown.variationAmount = inMode ({ 1, 3, 4 });
    shown.candidateSelector = candidateCount >= 2;
    return shown;
}
} // namespace tavo::melody
