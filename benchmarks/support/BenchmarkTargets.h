// Helpers shared by the benchmarks that hold a time or memory target.
//
// A benchmark with a time target reports two counters:
// - "ms": the time the target applies to, in milliseconds (the mean wall time
//   of one iteration, unless the benchmark says otherwise);
// - "budget_used": that time over the target (above 1 means over the target);
// and when over the target it is marked as failed with its own message and
// the measured figure (Google Benchmark prints no counters of a failed run),
// so a slow run shows as an error that says how slow.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <string>
#include <utility>

namespace tavo::melody::bench
{
// Runs the benchmark loop, calling `body` once an iteration; the mean wall
// time of one iteration in milliseconds (0 when the loop did not run).
template <typename Body>
double meanMillisecondsPerIteration (benchmark::State& state, Body&& body)
{
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    return elapsed.count() / (double) std::max<benchmark::IterationCount> (1, state.iterations());
}

// The wall time of one call of `body`, in milliseconds.
template <typename Body>
double millisecondsOf (Body&& body)
{
    const auto started = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
}

// Marks the run as failed with `message` followed by the measured figure and
// its limit, e.g. "... over the 500 ms budget (measured 612.4 ms, limit 500 ms)".
inline void failWithFigure (benchmark::State& state, const char* message, double measured, double limit,
                            const char* unit)
{
    char figure[128];
    std::snprintf (figure, sizeof (figure), " (measured %.3f %s, limit %.3f %s)", measured, unit, limit, unit);
    state.SkipWithError ((std::string (message) + figure).c_str());
}

// Reports `measuredMs` against `targetMs` ("ms", "budget_used") and marks the
// run as failed with `overTarget` and the figure when it is above the target.
inline void checkTarget (benchmark::State& state, double measuredMs, double targetMs, const char* overTarget)
{
    state.counters["ms"] = measuredMs;
    state.counters["budget_used"] = measuredMs / targetMs;
    if (measuredMs > targetMs)
        failWithFigure (state, overTarget, measuredMs, targetMs, "ms");
}

// Reports a figure other than a time under `counter` and marks the run as
// failed with `overLimit` and the figure when it is negative (not measured)
// or above `limit`.
inline void checkLimit (benchmark::State& state, const char* counter, double measured, double limit,
                        const char* overLimit)
{
    state.counters[counter] = measured;
    if (measured < 0 || measured > limit)
        failWithFigure (state, overLimit, measured, limit, counter);
}

// The benchmark loop held to a target for the mean time of one iteration;
// returns that mean in milliseconds.
template <typename Body>
double runAgainstTarget (benchmark::State& state, double targetMs, const char* overTarget, Body&& body)
{
    const auto ms = meanMillisecondsPerIteration (state, std::forward<Body> (body));
    checkTarget (state, ms, targetMs, overTarget);
    return ms;
}

// A memory figure of this process from /proc/self/status, in bytes ("VmRSS":
// resident now, "VmHWM": resident at its peak); -1 when not found.
inline long long statusBytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::stoll (line.substr (field.size() + 1)) * 1024;
    return -1;
}

// Peak resident memory of one call of `body` above what the process held
// before, in bytes; -1 when it cannot be measured. Freed heap is handed back
// first so that reused pages do not hide the peak, and writing 5 to
// /proc/self/clear_refs starts a new high-water mark (VmHWM) at the current
// resident size (Linux).
template <typename Body>
long long peakExtraResidentBytes (Body&& body)
{
    malloc_trim (0);
    const auto before = statusBytes ("VmRSS");
    if (before < 0)
        return -1;
    {
        std::ofstream clearRefs ("/proc/self/clear_refs");
        clearRefs << "5";
        if (! clearRefs.flush())
            return -1;
    }
    body();
    const auto peak = statusBytes ("VmHWM");
    return peak < 0 ? -1 : peak - before;
}
} // namespace tavo::melody::bench
