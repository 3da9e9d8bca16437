/*
 * Checks the table behind getAiModelTierSpec. Each of the three enum values maps to its own name,
 * model, label, reasoning effort and service tier. Any other integer cast to AiModelTier yields
 * the Lumo row unchanged. A second test pins the enum's integer values and its four-byte size,
 * since those numbers are what gets stored and logged.
 */
#include "melody/gateway/ModelTiers.h"

#include <gtest/gtest.h>

namespace tavo::melody
{
namespace
{
struct TierRow
{
    int value;
    AiModelTier tier;
    const char* name;
    const char* model;
    const char* label;
    const char* reasoningEffort;
    const char* serviceTier;
};

// Lets GoogleTest name a failing row by its integer alone instead of printing the raw struct
// bytes.
void PrintTo (const TierRow& row, std::ostream* out)
{
    *out << "value " << row.value;
}

class ModelTierTable : public ::testing::TestWithParam<TierRow>
{
};

// The three rows, and out-of-range values that must fall back to exactly the
// Lumo row (with its own tier, not the value passed in).
INSTANTIATE_TEST_SUITE_P (
    Rows,
    ModelTierTable,
    ::testing::Values (TierRow { 0, AiModelTier::Lumo, "Lumo", "gpt-5.4-mini", "GPT-5.4miniLow", "low", "" },
                       TierRow { 1, AiModelTier::Vantor, "Vantor", "gpt-5.4", "GPT-5.4Xhigh", "xhigh", "" },
                       TierRow { 2, AiModelTier::Zentra, "Zentra", "gpt-5.5", "GPT-5.5Low", "low", "priority" },
                       TierRow { 3, AiModelTier::Lumo, "Lumo", "gpt-5.4-mini", "GPT-5.4miniLow", "low", "" },
                       TierRow { 7, AiModelTier::Lumo, "Lumo", "gpt-5.4-mini", "GPT-5.4miniLow", "low", "" },
                       TierRow { -1, AiModelTier::Lumo, "Lumo", "gpt-5.4-mini", "GPT-5.4miniLow", "low", "" }),
    [] (const auto& testInfo) { return "value" + std::to_string (testInfo.index); });

TEST_P (ModelTierTable, LooksUpTheRowOfTheValue)
{
    const auto& row = GetParam();
    // Casting an integer such as 7 or -1 into the enum is how the out-of-range rows reach the
    // fallback. The test names use the row index, so the -1 row runs as value5.
    const auto spec = getAiModelTierSpec (static_cast<AiModelTier> (row.value));

    EXPECT_EQ (spec.tier, row.tier);
    EXPECT_EQ (spec.name, row.name);
    EXPECT_EQ (spec.model, row.model);
    EXPECT_EQ (spec.label, row.label);
    EXPECT_EQ (spec.reasoningEffort, row.reasoningEffort);
    EXPECT_EQ (spec.serviceTier, row.serviceTier);
}

TEST (ModelTierEnum, HasTheValuesStoredInStateAndLogs)
{
    EXPECT_EQ (static_cast<int> (AiModelTier::Lumo), 0);
    EXPECT_EQ (static_cast<int> (AiModelTier::Vantor), 1);
    EXPECT_EQ (static_cast<int> (AiModelTier::Zentra), 2);
    static_assert (sizeof (AiModelTier) == 4);
}
} // namespace
} // namespace tavo::melody
