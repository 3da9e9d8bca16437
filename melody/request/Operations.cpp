/*
 * Classifies operation ids and works out which part a request writes and the pitch range that part
 * should keep. Ids are trimmed and lower-cased before any comparison, so " Vary " and "vary"
 * match. effectiveTargetRole tries a role fixed by the operation, then the first input clip's
 * source role, then the user's stated role. targetInstrumentRange builds on that role and the
 * user's instrument text. The only state is function-local static tables, built on first use.
 */
#include "melody/request/Operations.h"

#include "melody/common/Utf8.h"

#include <array>
#include <initializer_list>
#include <vector>

namespace tavo::melody
{
namespace
{
juce::String normalisedOperation (const juce::String& operation)
{
    return operation.trim().toLowerCase();
}

// Exact, case-sensitive comparison, so `op` must already be normalised by the caller.
bool isOneOf (const juce::String& op, std::initializer_list<const char*> ids)
{
    for (const auto* id : ids)
        if (op == id)
            return true;
    return false;
}

// `Words` is any range of UTF-8 C strings; each goes through utf8 so Chinese literals compare as
// text. The substring test is case-sensitive, so callers lower-case `text` before testing English
// words.
template <typename Words>
bool containsAny (const juce::String& text, const Words& words)
{
    for (const auto* word : words)
        if (text.contains (utf8 (word)))
            return true;
    return false;
}

// The role of the operations that always write one fixed kind of part.
juce::String fixedTargetRole (const juce::String& op)
{
    // An empty result lets effectiveTargetRole fall through to the source clip and then to the
    // user's role.
    if (op == "generate_drums")
        return "drums";
    if (op == "generate_bass")
        return "bass";
    if (op == "generate_pad")
        return "pad";
    if (op == "generate_chords")
        return "chords";
    return {};
}

// The first source clip's role when the operation follows it, else empty.
juce::String sourceClipTargetRole (const GenerationRequest& request, const juce::String& op)
{
    // Unsupported ids, generate_from_scratch, generate_accompaniment and reharmonize never take
    // the source clip's role, so those requests fall through to the user's role.
    if (! operationRequiresInputClip (op) || isOneOf (op, { "generate_accompaniment", "reharmonize" })
        || request.inputClips.empty())
        return {};

    // Only the first clip counts. "unknown" and the imported-MIDI marker name no real part, so
    // they fall through too. The comparison is exact after trimming, so "Unknown" would be
    // returned as a role.
    auto role = request.inputClips.front().sourceRole.trim();
    if (role == "unknown" || role == importedMidiRole)
        return {};
    return role;
}

// One row of the instrument table: if any of `words` appears in the lower-cased
// instrument-and-role text, `range` is the answer.
struct InstrumentRangeRow
{
    std::vector<const char*> words;
    InstrumentRange range;
};
} // namespace

const juce::StringArray& supportedOperationIds()
{
    // Built once; supportedOperationIds returns a reference to this static list.
    static const juce::StringArray ids {
        "generate_from_scratch", "vary", "extend", "reharmonize", "generate_bass",
        "generate_pad", "generate_drums", "generate_chords", "generate_accompaniment",
        "improve_voicing", "humanize_timing", "humanize_velocity", "tighten_groove",
        "reduce_density", "increase_density", "fit_instrument_range", "clean_overlaps",
        "add_cc_expression", "improve_articulation"
    };
    return ids;
}

bool isSupportedOperationId (const juce::String& operation)
{
    return supportedOperationIds().contains (normalisedOperation (operation), false);
}

bool operationRequiresInputClip (const juce::String& operation)
{
    // Unsupported ids give false, so callers must check support separately.
    return isSupportedOperationId (operation) && normalisedOperation (operation) != "generate_from_scratch";
}

bool operationPreservesSourcePitch (const juce::String& operation)
{
    return isOneOf (normalisedOperation (operation),
                    { "humanize_velocity", "humanize_timing", "tighten_groove", "clean_overlaps",
                      "fit_instrument_range", "reduce_density", "increase_density",
                      "add_cc_expression", "improve_articulation" });
}

juce::String effectiveTargetRole (const GenerationRequest& request)
{
    // The order sets precedence: for example, generate_bass gives "bass" even when the user asked
    // for another role.
    const auto op = normalisedOperation (request.operation);

    if (auto role = fixedTargetRole (op); role.isNotEmpty())
        return role;
    if (auto role = sourceClipTargetRole (request, op); role.isNotEmpty())
        return role;
    // This can be empty when the user gave no role.
    return request.userIntent.role.trim();
}

InstrumentRange targetInstrumentRange (const GenerationRequest& request)
{
    const auto role = effectiveTargetRole (request);
    // The instrument rows test this combined text, while the bass check below looks only at the
    // role.
    const auto text = (request.userIntent.instrument + " " + role).toLowerCase();

    static const std::vector<const char*> bassWords { "bass", "808", "sub" };
    static const std::vector<const char*> chineseBassWords { "贝斯", "低音" };
    // Bass wins before any instrument row. For example, role "Sub Bass" lower-cases to "sub bass",
    // contains "bass", and gives 24..59.
    if (containsAny (role.toLowerCase(), bassWords) || containsAny (role, chineseBassWords))
        return { 24, 59 };

    // Rows are tried in order and the first match wins. For example, instrument "String Cello"
    // becomes "string cello", which matches the cello row before the string row and gives 36..76.
    static const std::array<InstrumentRangeRow, 6> rows { {
        { { "violin", "小提琴" }, { 55, 103 } },
        { { "cello", "大提琴" }, { 36, 76 } },
        { { "string", "弦乐" }, { 36, 96 } },
        { { "guitar", "吉他" }, { 40, 88 } },
        { { "piano", "keys", "钢琴", "键盘" }, { 21, 108 } },
        { { "flute", "长笛" }, { 60, 96 } },
    } };

    for (const auto& row : rows)
        if (containsAny (text, row.words))
            return row.range;
    // With no matching word, the whole MIDI range 0..127 is allowed.
    return { 0, 127 };
}
} // namespace tavo::melody
