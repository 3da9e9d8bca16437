/*
 * Turns the text of a gateway answer into a checked, ranked candidate set.
 * resultFromSuccessfulGatewayResponse first bounds the size. readAnswer then parses the JSON,
 * unwraps a chat-completions envelope (choices[0].message.content, fenced or not) and hands the
 * inner document to detail::candidateSetFromParsedAiObject with repair options derived from the
 * request. When an envelope was present, its id, model and token usage are copied onto each
 * candidate. The set is then validated with quality options derived from the same request, ranked,
 * and stamped with tier and request provenance; the optional cancel flag is polled between these
 * steps, and every failure yields a single-message result.
 */
#include "melody/gateway/AnswerHandling.h"

#include "melody/common/JsonInputGuard.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/detail/AnswerHandlingDetail.h"
#include "melody/gateway/detail/AnswerReaderDetail.h"
#include "melody/gateway/detail/Cancellation.h"
#include "melody/midi/CandidateRanking.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/request/Operations.h"
#include "melody/request/RequestIdentity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tavo::melody
{
namespace
{
// Upper bound, in characters, for the envelope's id and model strings; a longer value makes
// stampEnvelope reject the whole answer.
constexpr int maxEnvelopeTextCharacters = 256;
// MIDI note range forced on bass roles by repairOptionsForRequest: 24 through 59 inclusive.
constexpr int lowestBassNote = 24;
constexpr int highestBassNote = 59;

// Only message and rawResponse are set; the success path sets ok explicitly and this one does not.
AiGatewayGenerateResult failure (const juce::String& message, const juce::String& rawResponse)
{
    AiGatewayGenerateResult result;
    result.message = message;
    result.rawResponse = rawResponse;
    return result;
}

juce::String noCandidatesMessage()
{
    return utf8 ("Tavo AI Gateway 没有返回可用的 MIDI 候选");
}

// Case-insensitive substring match for the Latin words and plain substring match for the two
// Chinese terms, so any role text containing one of them, such as "Sub Bass" or "808 lead", counts
// as bass.
bool isBassRole (const juce::String& role)
{
    return role.containsIgnoreCase ("bass") || role.containsIgnoreCase ("808") || role.containsIgnoreCase ("sub")
           || role.contains (utf8 ("贝斯")) || role.contains (utf8 ("低音"));
}

// A substring test, so any operation name that contains fit_instrument_range, in any letter case,
// counts.
bool isRangeFittingOperation (const juce::String& operation)
{
    return operation.containsIgnoreCase ("fit_instrument_range");
}

// Empty when the operation keeps the source pitches, which switches off pitch-class snapping in
// the reader, since snapPitchToAllowedPitchClass returns the merely clamped pitch for an empty
// list.
std::vector<int> allowedPitchClassesFor (const GenerationRequest& request)
{
    if (operationPreservesSourcePitch (request.operation))
        return {};

    return request.musicContext.allowedPitchClasses;
}

// The parsed candidates document of an answer and, when the answer is a
// chat-completions envelope, that envelope.
struct AnswerDocument
{
    juce::var candidates;
    juce::var envelope;
};

// The model's output when the answer is a chat envelope: choices[0].message.content.
std::optional<juce::String> envelopeContent (const juce::var& answer)
{
    static const juce::Identifier choicesKey ("choices"), messageKey ("message"), contentKey ("content");

    const auto* choices = detail::getProperty (answer, choicesKey).getArray();
    if (choices == nullptr || choices->isEmpty())
        return std::nullopt;

    const auto message = detail::getProperty (choices->getReference (0), messageKey);
    const auto content = detail::getProperty (message, contentKey);
    if (! content.isString())
        return std::nullopt;

    return content.toString();
}

// With no usable choices[0].message.content string, the answer itself is taken as the candidates
// document and the envelope is left void, which tells readAnswer to skip stampEnvelope.
AnswerDocument answerDocument (const juce::var& answer, const std::atomic<bool>* cancelFlag)
{
    const auto content = envelopeContent (answer);
    if (! content)
        return { answer, {} };

    // Returning an empty document makes candidateSetFromParsedAiObject reject it as a non-object,
    // and the caller then reports the cancellation because it checks the flag before testing for a
    // missing set.
    if (detail::isCancelled (cancelFlag))
        return {};

    // Stripping twice unwraps one nested fence: "```json\n```json\n{...}\n```\n```" becomes
    // "```json\n{...}\n```" and then "{...}"; on unfenced text the second pass only trims again.
    const auto stripped = detail::stripMarkdownJsonFence (detail::stripMarkdownJsonFence (*content));
    juce::var candidates;
    // The parse result is not checked here; whatever candidates holds is rejected downstream
    // unless it is a JSON object.
    parseGuardedJson (stripped, candidates);
    return { candidates, answer };
}

// Copies "id", "model" and the token counts of the envelope into every
// candidate. False when "id" or "model" is unusable.
bool stampEnvelope (const juce::var& envelope, MidiCandidateSet& set)
{
    static const juce::Identifier idKey ("id"), modelKey ("model"), usageKey ("usage");
    static const juce::Identifier promptKey ("prompt_tokens"), completionKey ("completion_tokens"),
        totalKey ("total_tokens");

    // An absent id or model falls back to an empty string, which passes and is simply not copied;
    // only a non-string value or one over 256 characters fails.
    const auto responseId = detail::boundedStringProperty (envelope, idKey, {}, maxEnvelopeTextCharacters);
    const auto providerModel = detail::boundedStringProperty (envelope, modelKey, {}, maxEnvelopeTextCharacters);
    if (! responseId || ! providerModel)
        return false;

    // Each count is -1 when usage or the field is missing or unusable, see
    // detail::usageTokenCount.
    const auto usage = detail::getProperty (envelope, usageKey);
    const auto promptTokens = detail::usageTokenCount (usage, promptKey);
    const auto completionTokens = detail::usageTokenCount (usage, completionKey);
    const auto totalTokens = detail::usageTokenCount (usage, totalKey);

    for (auto& candidate : set.candidates)
    {
        auto& generation = candidate.generation;
        generation.promptTokens = promptTokens;
        generation.completionTokens = completionTokens;
        generation.totalTokens = totalTokens;

        // Copied trimmed; an empty value leaves the candidate's existing responseId untouched.
        if (responseId->isNotEmpty())
            generation.responseId = responseId->trim();
        if (providerModel->isNotEmpty())
            generation.providerModel = providerModel->trim();
    }

    return true;
}

// Returns nothing when the text is not a JSON object, the flag is already set, or no candidate set
// can be read; a set read from an envelope whose id or model is unusable is dropped too.
std::optional<MidiCandidateSet> readAnswer (const juce::String& answerText, const AiGenerationRepairOptions& repair,
                                            const std::atomic<bool>* cancelFlag)
{
    juce::var answer;
    if (! parseGuardedJson (answerText, answer) || ! isJsonObject (answer) || detail::isCancelled (cancelFlag))
        return std::nullopt;

    const auto document = answerDocument (answer, cancelFlag);
    auto set = detail::candidateSetFromParsedAiObject (document.candidates, repair, cancelFlag);

    // A bare candidates document, without an envelope, has no id, model or usage to copy.
    if (! set || document.envelope.isVoid())
        return set;

    if (! stampEnvelope (document.envelope, *set))
        return std::nullopt;

    return set;
}

// Runs after ranking, so the ranking works on unstamped candidates and each MIDI fingerprint is
// taken from the candidate's clip as it stands after ranking.
void stampProvenance (MidiCandidateSet& set, AiModelTier tier, const GenerationRequest& request, int elapsedMs,
                      bool fromReplayCache)
{
    const auto row = getAiModelTierSpec (tier);
    const auto requestFingerprint = deterministicGenerationFingerprint (request, row.name);

    for (auto& candidate : set.candidates)
    {
        auto& generation = candidate.generation;
        // Overwrites the document's seed and, below, the requestId read from the answer with the
        // request's own values.
        candidate.seed = request.seed;
        generation.source = "tavo-ai-gateway";
        generation.modelTier = row.name;
        generation.gatewayModel = row.model;
        // The tier's label stands in only when the envelope supplied no provider model.
        if (generation.providerModel.trim().isEmpty())
            generation.providerModel = row.label;
        generation.reasoningEffort = row.reasoningEffort;
        generation.serviceTier = row.serviceTier;
        // A negative elapsed time is recorded as 0.
        generation.elapsedMs = std::max (0, elapsedMs);
        generation.replayCacheHit = fromReplayCache;
        generation.requestId = request.requestId;
        generation.requestFingerprint = requestFingerprint;
        generation.resultMidiFingerprint = midiReplayFingerprint (candidate.midi);
    }
}
} // namespace

namespace detail
{
// Allowed pitch classes and target role are always set. A note range is added only for bass roles
// or range fitting: a bass role gets 24..59 even under fit_instrument_range, while a non-bass
// range fit gets targetInstrumentRange(request). Every other case keeps the range
// AiGenerationRepairOptions starts with.
AiGenerationRepairOptions repairOptionsForRequest (const GenerationRequest& request)
{
    AiGenerationRepairOptions options;
    options.allowedPitchClasses = allowedPitchClassesFor (request);
    options.role = effectiveTargetRole (request);

    const auto rangeFitting = isRangeFittingOperation (request.operation);

    // Reworking a source note for note must not move its pitches: the range
    // check belongs to the quality check, which knows the source.
    if (operationPreservesSourcePitch (request.operation) && ! rangeFitting)
        return options;

    // Bass is tested before range fitting, so a bass role never uses the instrument range.
    if (isBassRole (options.role))
    {
        options.lowestNote = lowestBassNote;
        options.highestNote = highestBassNote;
    }
    else if (rangeFitting)
    {
        const auto [low, high] = targetInstrumentRange (request);
        options.lowestNote = low;
        options.highestNote = high;
    }

    return options;
}

AiCandidateQualityOptions qualityOptionsForRequest (const GenerationRequest& request)
{
    AiCandidateQualityOptions options;
    // outputSpec.bars wins when it is at least 1, otherwise the host loop length is used, and the
    // result is then raised to at least 1: bars 0 with loopBars 0 gives 1.
    const auto bars = request.outputSpec.bars >= 1 ? request.outputSpec.bars : request.hostContext.loopBars;
    const auto [low, high] = targetInstrumentRange (request);

    options.bars = std::max (1, bars);
    options.timeSigNumerator = std::max (1, request.hostContext.timeSigNumerator);
    options.timeSigDenominator = std::max (1, request.hostContext.timeSigDenominator);
    options.ticksPerQuarter = clipTicksPerQuarterNote;
    options.targetRole = effectiveTargetRole (request);
    options.fallbackRole = request.userIntent.instrument;
    options.operation = request.operation;
    options.lowNote = low;
    options.highNote = high;
    options.allowedPitchClasses = allowedPitchClassesFor (request);

    // Only the first input clip serves as the source; without one the source fields keep their
    // defaults.
    if (request.inputClips.empty())
        return options;

    const auto& source = request.inputClips.front();
    options.sourceNotes = source.noteSketch;
    options.sourceNoteCount = source.noteCount;
    options.sourceControllerEventCount = source.controllerEvents;
    options.sourceArticulationEventCount = source.articulationEvents;
    options.sourceSketchTruncated = source.noteSketchTruncated;
    return options;
}

// Each issue becomes "code candidate=N message", with the index omitted when negative and the
// message when empty; the segments are joined with "; " after a fixed prefix.
juce::String qualityFailureMessage (const AiCandidateQualityReport& report)
{
    juce::StringArray segments;

    for (const auto& issue : report.issues)
    {
        auto segment = issue.code;
        if (issue.candidateIndex >= 0)
            segment << " candidate=" << issue.candidateIndex;
        if (issue.message.isNotEmpty())
            segment << " " << issue.message;
        segments.add (segment);
    }

    return utf8 ("Tavo AI Gateway MIDI 质量检查未通过：") + segments.joinIntoString ("; ");
}

// Absent fields, non-numbers, NaN, infinities and values outside int all give -1; doubles are
// truncated toward zero, so 12.9 gives 12 and -0.5 gives 0.
int usageTokenCount (const juce::var& usage, const juce::Identifier& name)
{
    constexpr int notReported = -1;
    const auto value = getProperty (usage, name);

    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return notReported;

    const auto number = value.isDouble() ? std::trunc (static_cast<double> (value))
                                         : static_cast<double> (static_cast<juce::int64> (value));

    if (! std::isfinite (number) || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return notReported;

    return static_cast<int> (number);
}
} // namespace detail

juce::String generationCancelledMessage()
{
    return utf8 ("Tavo AI 生成已取消");
}

AiGatewayGenerateResult resultFromSuccessfulGatewayResponse (const juce::String& answerText, AiModelTier tier,
                                                             const GenerationRequest& request, int elapsedMs,
                                                             bool fromReplayCache)
{
    // Delegates with an empty cancel flag pointer.
    return resultFromSuccessfulGatewayResponse (answerText, tier, request, elapsedMs, fromReplayCache, nullptr);
}

AiGatewayGenerateResult resultFromSuccessfulGatewayResponse (const juce::String& answerText, AiModelTier tier,
                                                             const GenerationRequest& request, int elapsedMs,
                                                             bool fromReplayCache,
                                                             const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    // Checked before anything else, even cancellation; the oversized text is not echoed into
    // rawResponse.
    if (answerText.getNumBytesAsUTF8() > maxGatewayAnswerBytes)
        return failure (utf8 ("Tavo AI Gateway 响应超过 8 MiB 安全上限"), {});

    const auto* cancel = cancelFlag.get();
    // Every cancelled exit reports the same message and keeps the answer text as rawResponse.
    const auto cancelled = [&] { return failure (generationCancelledMessage(), answerText); };
    if (detail::isCancelled (cancel))
        return cancelled();

    auto set = readAnswer (answerText, detail::repairOptionsForRequest (request), cancel);
    // Checked before the missing-set test, so that a read abandoned for cancellation is reported
    // as cancelled, not as an answer without candidates.
    if (detail::isCancelled (cancel))
        return cancelled();
    if (! set)
        return failure (noCandidatesMessage(), answerText);

    const auto qualityOptions = detail::qualityOptionsForRequest (request);
    const auto report = validateAiCandidateSet (*set, qualityOptions);
    if (detail::isCancelled (cancel))
        return cancelled();
    // A single issue fails the whole answer; no partial set is returned.
    if (! report.issues.empty())
        return failure (detail::qualityFailureMessage (report), answerText);

    AiGatewayGenerateResult result;
    result.ok = true;
    // Ranking uses the same quality options as validation and takes the set by move.
    result.candidates = rankAiCandidateSetByQuality (std::move (*set), qualityOptions);
    result.rawResponse = answerText;
    stampProvenance (result.candidates, tier, request, elapsedMs, fromReplayCache);
    return result;
}
} // namespace tavo::melody
