#pragma once

#include <array>

namespace tavo::melody::prompt
{
// The fixed English sentences of the chat request: the system prompt and the
// directives, policies and rules of the model payload. All plain ASCII. Which
// of them a request sends is decided in MelodyPayload.cpp.
using Directives = std::array<const char*, 3>;

// Joined by single spaces they form the system prompt.
extern const std::array<const char*, 10> systemPromptSentences;

// What to do, chosen by the operation.
namespace operation
{
extern const Directives reharmonize;
extern const Directives improveVoicing;
extern const Directives humanizeVelocity;
extern const Directives humanizeTiming;
extern const Directives tightenGroove;
extern const Directives reduceDensity;
extern const Directives increaseDensity;
extern const Directives fitInstrumentRange;
extern const Directives cleanOverlaps;
extern const Directives ccExpression;
extern const Directives articulation;
extern const Directives variation;
extern const Directives continuation;
extern const Directives accompaniment;
extern const Directives fromScratch;
} // namespace operation

// How to write the part, chosen by the target role (and the instrument).
namespace role
{
extern const Directives drums;
extern const Directives harmony;
extern const Directives pad;
extern const Directives orchestral;
extern const Directives lead;
extern const Directives bass;
extern const Directives general;
} // namespace role

// The composition contract's policies.
namespace contract
{
extern const std::array<const char*, 4> candidateStrategy;
extern const std::array<const char*, 5> performancePolicy;
extern const std::array<const char*, 3> articulationPolicy; // orchestral material only
extern const std::array<const char*, 3> arrangementPolicy;
extern const std::array<const char*, 4> harmonyPolicy;
} // namespace contract

// The seventeen hard rules. The third one holds the pitch-class rule; for an
// operation that keeps the source pitches it is replaced by
// `sourcePitchPreservingRule`.
extern const std::array<const char*, 17> hardRules;
extern const char* const sourcePitchPreservingRule;
} // namespace tavo::melody::prompt
