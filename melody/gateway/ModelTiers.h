#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace tavo::melody
{
// The three model tiers a user can pick. The table behind them is compiled in.
enum class AiModelTier : std::int32_t
{
    Lumo = 0,
    Vantor = 1,
    Zentra = 2
};

// Every tier, in the order the selector lists them and a session offers them.
inline constexpr std::array<AiModelTier, 3> aiModelTiers { AiModelTier::Lumo, AiModelTier::Vantor, AiModelTier::Zentra };

// One row of the tier table: what goes on the wire (model, reasoning effort,
// service tier) and what is stamped on every generated clip (name, model,
// label).
struct AiModelTierSpec
{
    AiModelTier tier = AiModelTier::Lumo;
    juce::String name;            // shown, logged, and the request fingerprint's prefix
    juce::String model;           // provider model id sent as "model"
    juce::String label;           // display label; fallback for a clip's provider model
    juce::String reasoningEffort; // sent as "reasoning_effort"
    juce::String serviceTier;     // sent as "service_tier"; empty leaves the key out
};

// The row of `tier`. Any value other than the three enumerators gives the
// Lumo row (whose `tier` is then Lumo, not the value passed in). Pure; callable
// from any thread.
AiModelTierSpec getAiModelTierSpec (AiModelTier tier);
} // namespace tavo::melody
