#pragma once

#include <cstddef>

namespace tavo::melody::detail
{
// How many killed children are kept until they can be collected.
std::size_t uncollectedChildCount() noexcept;
} // namespace tavo::melody::detail
