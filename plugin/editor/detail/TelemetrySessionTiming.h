#pragma once

#include <cstdint>

namespace tavo::melody::detail
{
// How long a usage-statistics session ran, in seconds, from the wall-clock
// milliseconds at which it was announced. A start that was never stored (0 or
// below) or that lies ahead of `nowMs` counts as no time at all.
inline double telemetrySessionDurationSeconds (std::int64_t startMs, std::int64_t nowMs)
{
    if (startMs <= 0 || nowMs <= startMs)
        return 0.0;
    return (double) (nowMs - startMs) / 1000.0;
}
} // namespace tavo::melody::detail
