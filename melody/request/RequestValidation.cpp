/*
 * Decides whether a request may be sent, reporting the first rule it breaks. The operation and its
 * source clips are checked first, then the size of the request's JSON form. Each clip's stated
 * note count and bounds are compared with its note sketch, then the operation's row of
 * sourceClipRules applies its target length, truncation and note-cap rules. Field limits are left
 * to RequestShape before the whole text is measured. A Failure holds one of the constant UTF-8
 * messages below; nullopt means the rule held.
 */
#include "melody/request/RequestValidation.h"

#include "melody/common/JsonText.h"
#include "melody/common/Utf8.h"
#include "melody/request/Operations.h"
#include "melody/request/detail/RequestShape.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tavo::melody
{
namespace
{
enum class LengthRule
{
    none,
    atLeastSource,   // target bars must not be shorter than the source
    longerThanSource // target bars must exceed the source
};

// What an operation demands of its source clips beyond needing one.
struct SourceClipRules
{
    const char* operation;
    LengthRule length;
    bool needsUntruncatedSketch;
    int maxNotesPerClip; // 0: no cap
};

// Every row needs an untruncated sketch. Operations missing here (the generate_* ids) get
// rulesFor's empty rules: no length rule, truncation allowed, no cap. A cap is the largest
// noteCount allowed, so extend accepts 4095 notes and rejects 4096.
constexpr SourceClipRules sourceClipRules[] {
    { "vary", LengthRule::atLeastSource, true, 0 },
    { "extend", LengthRule::longerThanSource, true, 4095 },
    { "reharmonize", LengthRule::atLeastSource, true, 0 },
    { "improve_voicing", LengthRule::atLeastSource, true, 4096 },
    { "humanize_timing", LengthRule::atLeastSource, true, 4096 },
    { "humanize_velocity", LengthRule::atLeastSource, true, 4096 },
    { "tighten_groove", LengthRule::atLeastSource, true, 4096 },
    { "reduce_density", LengthRule::atLeastSource, true, 0 },
    { "increase_density", LengthRule::atLeastSource, true, 4095 },
    { "fit_instrument_range", LengthRule::atLeastSource, true, 4096 },
    { "clean_overlaps", LengthRule::atLeastSource, true, 4096 },
    { "add_cc_expression", LengthRule::atLeastSource, true, 4096 },
    { "improve_articulation", LengthRule::atLeastSource, true, 4096 },
};

// `op` must already be trimmed and lower-cased; the match is exact.
SourceClipRules rulesFor (const juce::String& op)
{
    for (const auto& rules : sourceClipRules)
        if (op == rules.operation)
            return rules;
    return { "", LengthRule::none, false, 0 };
}

using Failure = std::optional<const char*>;

constexpr const char* unknownOperation = "未知的生成操作";
constexpr const char* missingSourceClip = "当前操作需要先导入 MIDI 或选择候选";
constexpr const char* missingNoteSketch = "当前操作缺少可验证的源 MIDI 音符摘要";
constexpr const char* countMismatch = "源 MIDI 音符计数与摘要不一致";
constexpr const char* boundsMismatch = "源 MIDI 边界或音域与摘要不一致";
constexpr const char* targetTooShort = "目标小节数短于当前操作必须保留的源片段";
constexpr const char* sketchTruncated = "当前精确保留操作最多支持 64 个音符，请先在 DAW 中拆分片段";
constexpr const char* tooManyNotes = "源片段音符过多，当前操作需要先在 DAW 中拆分到 4096 音符以内";
constexpr const char* fieldOverLimit = "生成请求字段超过安全上限";
constexpr const char* textOverLimit = "生成请求超过 1 MiB 安全上限";

bool hasVerifiableNoteSketch (const std::vector<InputClipSummary>& clips)
{
    // At least one clip must have both a positive count and a sketch; the other clips may lack
    // them.
    return std::any_of (clips.begin(), clips.end(), [] (const InputClipSummary& clip)
                        { return clip.noteCount > 0 && ! clip.noteSketch.empty(); });
}

bool noteCountAgreesWithSketch (const InputClipSummary& clip)
{
    // A truncated sketch must be non-empty and strictly shorter than the count; otherwise the
    // count must equal the sketch size. For example, noteCount 100 with 64 sketched and truncated
    // passes, while 100 sketched and marked truncated fails. An empty sketch with noteCount 0
    // passes.
    const auto sketched = static_cast<std::int64_t> (clip.noteSketch.size());
    if (clip.noteSketchTruncated)
        return sketched > 0 && sketched < clip.noteCount;
    return clip.noteCount == sketched;
}

// Extent of the sketched notes; every sum in 64 bits so that out-of-range
// input cannot overflow.
bool boundsAgreeWithSketch (const InputClipSummary& clip)
{
    // Nothing to compare here; noteCountAgreesWithSketch has already judged the empty case.
    if (clip.noteSketch.empty())
        return true;

    // Start values sit at the opposite ends, so the first sketched note replaces each of them.
    int lowestPitch = 127;
    int highestPitch = 0;
    std::int64_t earliestStart = 2147483647;
    std::int64_t latestEnd = 0;

    for (const auto& note : clip.noteSketch)
    {
        lowestPitch = std::min (lowestPitch, note.pitch);
        highestPitch = std::max (highestPitch, note.pitch);
        earliestStart = std::min (earliestStart, static_cast<std::int64_t> (note.startTick));
        latestEnd = std::max (latestEnd, static_cast<std::int64_t> (note.startTick) + note.durationTicks);
    }

    // Pitch bounds are compared only when the sketch holds every note; tick bounds are always
    // compared.
    if (! clip.noteSketchTruncated && (clip.minNote != lowestPitch || clip.maxNote != highestPitch))
        return false;

    const std::int64_t start = clip.startTick;
    const std::int64_t end = clip.endTick;
    // The clip must enclose every sketched note, and its duration must equal end minus start. For
    // example, clip 0..1920 with duration 1920 and notes spanning 480..1440 passes; a duration of
    // 1900 fails.
    return start <= earliestStart && end >= latestEnd && clip.durationTicks == end - start;
}

Failure checkClipsAgainstSketches (const std::vector<InputClipSummary>& clips)
{
    for (const auto& clip : clips)
    {
        if (! noteCountAgreesWithSketch (clip))
            return countMismatch;
        if (! boundsAgreeWithSketch (clip))
            return boundsMismatch;
    }
    return std::nullopt;
}

int sourceLengthInBars (const std::vector<InputClipSummary>& clips)
{
    // Starting at 1 makes an empty list, or clips claiming 0 bars, count as one bar.
    int bars = 1;
    for (const auto& clip : clips)
        bars = std::max (bars, clip.bars);
    return bars;
}

bool targetLengthFits (LengthRule rule, int targetBars, int sourceBars)
{
    switch (rule)
    {
        // For example, with a 4-bar source, vary accepts a 4-bar target, while extend needs at
        // least 5.
        case LengthRule::atLeastSource:    return targetBars >= sourceBars;
        case LengthRule::longerThanSource: return targetBars > sourceBars;
        case LengthRule::none:             break;
    }
    return true;
}

Failure checkSourceClipRules (const GenerationRequest& request, const SourceClipRules& rules)
{
    const auto& clips = request.inputClips;

    // The order of these checks decides which message is reported when several rules fail.
    if (! targetLengthFits (rules.length, request.outputSpec.bars, sourceLengthInBars (clips)))
        return targetTooShort;

    if (rules.needsUntruncatedSketch
        && std::any_of (clips.begin(), clips.end(), [] (const InputClipSummary& clip) { return clip.noteSketchTruncated; }))
        return sketchTruncated;

    if (rules.maxNotesPerClip > 0
        && std::any_of (clips.begin(), clips.end(), [&] (const InputClipSummary& clip) { return clip.noteCount > rules.maxNotesPerClip; }))
        return tooManyNotes;

    return std::nullopt;
}

Failure checkOperationAndClips (const GenerationRequest& request)
{
    // Normalised once here; rulesFor needs it that way, and the Operations helpers normalise
    // again.
    const auto op = request.operation.trim().toLowerCase();

    if (! isSupportedOperationId (op))
        return unknownOperation;

    const auto needsClip = operationRequiresInputClip (op);
    if (needsClip && request.inputClips.empty())
        return missingSourceClip;
    if (needsClip && ! hasVerifiableNoteSketch (request.inputClips))
        return missingNoteSketch;
    // Only generate_from_scratch can reach here without clips; any clips it does carry are still
    // checked below.
    if (request.inputClips.empty())
        return std::nullopt;

    if (auto failure = checkClipsAgainstSketches (request.inputClips))
        return failure;
    return checkSourceClipRules (request, rulesFor (op));
}

Failure checkJsonForm (const GenerationRequest& request)
{
    // The JSON form is built only once the operation and clip checks pass; field limits come
    // before the size check.
    const auto form = toVar (request);
    if (! detail::generationRequestShapeWithinLimits (form))
        return fieldOverLimit;

    // The limit is inclusive: exactly maxGenerationRequestTextBytes bytes passes.
    if (toJsonText (form).getNumBytesAsUTF8() > maxGenerationRequestTextBytes)
        return textOverLimit;
    return std::nullopt;
}
} // namespace

bool validateGenerationRequest (const GenerationRequest& request, juce::String* message)
{
    auto failure = checkOperationAndClips (request);
    if (! failure)
        failure = checkJsonForm (request);
    if (! failure)
        return true;

    if (message != nullptr)
        *message = utf8 (*failure);
    return false;
}
} // namespace tavo::melody
