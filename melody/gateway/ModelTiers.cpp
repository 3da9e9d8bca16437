/*
 * Maps a tier to its fixed row by testing Zentra, then Vantor; any other value falls through to
 * Lumo, and only Zentra sets a service tier.
 */
#include "melody/gateway/ModelTiers.h"

namespace tavo::melody
{
AiModelTierSpec getAiModelTierSpec (AiModelTier tier)
{
    if (tier == AiModelTier::Zentra)
        return { AiModelTier::Zentra, "Zentra", "gpt-5.5", "GPT-5.5Low", "low", "priority" };

    if (tier == AiModelTier::Vantor)
        return { AiModelTier::Vantor, "Vantor", "gpt-5.4", "GPT-5.4Xhigh", "xhigh", {} };

    return { AiModelTier::Lumo, "Lumo", "gpt-5.4-mini", "GPT-5.4miniLow", "low", {} };
}
} // namespace tavo::melody
