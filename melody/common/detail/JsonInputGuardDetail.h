#pragma once

#include "melody/common/JsonInputGuard.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavo::melody::detail
{
// The guard itself: the number of bytes of the first top-level value when
// the text is accepted (what follows is not read), nothing when refused.
// Builds the value into `result` when it is not null. Never throws.
std::optional<std::size_t> guardedJsonLength (std::string_view utf8Text, JsonInputLimits limits, juce::var* result);
} // namespace tavo::melody::detail
