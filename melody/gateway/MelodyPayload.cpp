/*
 * Builds the compact JSON user message for a melody generation: the request with its effective
 * target role, two directive lists chosen from its operation and role, a composition contract and
 * the hard rules. Every choice comes from substring tests on the lower-cased operation, role and
 * instrument that readPayloadTexts gathers once, and the first matching test decides.
 */
#include "melody/gateway/MelodyPayload.h"

#include "melody/common/JsonText.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/PromptTexts.h"
#include "melody/request/Operations.h"

#include <initializer_list>

namespace tavo::melody
{
namespace
{
// The request's texts that decide which sentences the model gets. Each test
// below is a case-sensitive substring test on these lower-cased texts.
struct PayloadTexts
{
    juce::String operation;
    juce::String role;
    juce::String instrument;
    juce::String roleOrInstrument;
    bool orchestral = false;
};

bool containsAny (const juce::String& text, std::initializer_list<const char*> words)
{
    for (const auto* word : words)
        if (text.contains (utf8 (word)))
            return true;

    return false;
}

// Role words of orchestral material, looked for in the role text.
constexpr std::initializer_list<const char*> orchestralRoleWords {
    "orchestration", "string", "brass", "woodwind", "弦乐", "管弦", "铜管", "木管"
};

PayloadTexts readPayloadTexts (const GenerationRequest& request, const juce::String& targetRole)
{
    PayloadTexts texts;
    texts.operation = request.operation.trim().toLowerCase();
    texts.role = targetRole.trim().toLowerCase();
    texts.instrument = request.userIntent.instrument.trim().toLowerCase();
    texts.roleOrInstrument = texts.role.isNotEmpty() ? texts.role : texts.instrument;
    // The orchestral flag only adds the articulation policy to the contract. An instrument of
    // "guitar" therefore gets articulation guidance without the orchestral role directives.
    texts.orchestral = containsAny (texts.role, orchestralRoleWords)
                       || containsAny (texts.instrument, { "string", "brass", "woodwind", "guitar", "pluck" });
    return texts;
}

bool isSourceAwareLayerGeneration (const juce::String& text)
{
    // These layer operations fall under the accompaniment directives in chooseOperationDirectives.
    return containsAny (text, { "generate_bass", "generate_pad", "generate_drums", "generate_chords", "generate_accompaniment" });
}

// First match wins: "cc_expression" must be looked at before "add_".
const prompt::Directives& chooseOperationDirectives (const juce::String& operation)
{
    namespace op = prompt::operation;

    if (operation.contains ("reharmon"))
        return op::reharmonize;
    if (operation.contains ("improve_voicing"))
        return op::improveVoicing;
    if (operation.contains ("humanize_velocity"))
        return op::humanizeVelocity;
    if (operation.contains ("humanize_timing"))
        return op::humanizeTiming;
    if (operation.contains ("tighten_groove"))
        return op::tightenGroove;
    if (operation.contains ("reduce_density"))
        return op::reduceDensity;
    if (operation.contains ("increase_density"))
        return op::increaseDensity;
    if (operation.contains ("fit_instrument_range"))
        return op::fitInstrumentRange;
    if (operation.contains ("clean_overlaps"))
        return op::cleanOverlaps;
    if (operation.contains ("cc_expression"))
        return op::ccExpression;
    if (operation.contains ("articulation"))
        return op::articulation;
    // Order decides overlaps: "extend_variation" contains both "variation" and "extend" and gets
    // the variation directives. "generate_bass" passes none of the earlier tests and reaches
    // accompaniment through isSourceAwareLayerGeneration.
    if (containsAny (operation, { "variation", "vary" }))
        return op::variation;
    if (containsAny (operation, { "continuation", "continue", "extend" }))
        return op::continuation;
    if (containsAny (operation, { "accompaniment", "add_", "support" }) || isSourceAwareLayerGeneration (operation))
        return op::accompaniment;

    // An operation that matches nothing, such as "compose", gets the from-scratch directives.
    return op::fromScratch;
}

// Drums, harmony and bass look at the instrument when no role is given; pad,
// orchestral and lead look at the role only.
const prompt::Directives& chooseRoleDirectives (const PayloadTexts& texts)
{
    namespace role = prompt::role;

    // Drums are tested first, so a role of "drum and piano" gets the drum directives.
    if (containsAny (texts.roleOrInstrument, { "drum", "kit", "鼓" }))
        return role::drums;
    if (containsAny (texts.roleOrInstrument, { "chord", "harmony", "piano", "keys", "和弦", "和声", "钢琴", "键盘" }))
        return role::harmony;
    // With an empty role and an instrument of "strings", no role-only test can match and "strings"
    // holds no bass word, so the result is the general directives.
    if (containsAny (texts.role, { "pad", "铺底", "垫底" }))
        return role::pad;
    if (containsAny (texts.role, orchestralRoleWords))
        return role::orchestral;
    if (containsAny (texts.role, { "melody", "lead", "counter", "旋律", "主奏" }))
        return role::lead;
    // Bass is tested after pad and lead, so "bass pad" gets the pad directives and "sub lead" gets
    // the lead ones.
    if (containsAny (texts.roleOrInstrument, { "bass", "808", "sub", "贝斯", "低音" }))
        return role::bass;

    return role::general;
}

template <size_t size>
juce::var toStringArrayVar (const std::array<const char*, size>& texts)
{
    juce::Array<juce::var> values;

    for (const auto* text : texts)
        values.add (juce::String (text));

    return values;
}

juce::var buildCompositionContract (bool orchestral)
{
    auto contract = juce::DynamicObject::Ptr (new juce::DynamicObject());
    contract->setProperty ("candidateStrategy", toStringArrayVar (prompt::contract::candidateStrategy));
    contract->setProperty ("performancePolicy", toStringArrayVar (prompt::contract::performancePolicy));

    // When present, the articulation policy sits between the performance and arrangement policies.
    // DynamicObject keeps insertion order, so the JSON does too.
    if (orchestral)
        contract->setProperty ("articulationPolicy", toStringArrayVar (prompt::contract::articulationPolicy));

    contract->setProperty ("arrangementPolicy", toStringArrayVar (prompt::contract::arrangementPolicy));
    contract->setProperty ("harmonyPolicy", toStringArrayVar (prompt::contract::harmonyPolicy));
    return contract.get();
}

juce::var buildHardRules (const juce::String& operation)
{
    // This is a copy of the fixed rules. Only the entry at index 2 changes, and only for
    // operations that preserve source pitch; prompt::hardRules itself is left as it is.
    auto rules = prompt::hardRules;

    if (operationPreservesSourcePitch (operation))
        rules[2] = prompt::sourcePitchPreservingRule;

    return toStringArrayVar (rules);
}
} // namespace

juce::String buildMelodyUserPayload (const GenerationRequest& request)
{
    // The copy leaves the caller's request untouched. Only its role is replaced, by
    // effectiveTargetRole, before the request is serialised.
    auto sent = request;
    sent.userIntent.role = effectiveTargetRole (request);
    // The texts use the effective role but the original operation and instrument, which the copy
    // shares unchanged.
    const auto texts = readPayloadTexts (request, sent.userIntent.role);

    auto payload = juce::DynamicObject::Ptr (new juce::DynamicObject());
    payload->setProperty ("task", "generate_tavo_melody_midi");
    payload->setProperty ("request", toVar (sent));
    payload->setProperty ("operationDirectives", toStringArrayVar (chooseOperationDirectives (texts.operation)));
    payload->setProperty ("roleDirectives", toStringArrayVar (chooseRoleDirectives (texts)));
    payload->setProperty ("compositionContract", buildCompositionContract (texts.orchestral));
    payload->setProperty ("hardRules", buildHardRules (texts.operation));

    return toJsonText (juce::var (payload.get()), { JsonSpacing::none });
}
} // namespace tavo::melody
