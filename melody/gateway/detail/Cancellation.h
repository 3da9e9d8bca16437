#pragma once

#include <atomic>

namespace tavo::melody::detail
{
// True when a cancel flag is given and set; no flag means never cancelled.
inline bool isCancelled (const std::atomic<bool>* cancelFlag)
{
    return cancelFlag != nullptr && cancelFlag->load();
}
} // namespace tavo::melody::detail
