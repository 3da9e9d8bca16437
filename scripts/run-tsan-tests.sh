#!/usr/bin/env bash
# Builds the telemetry tests (background worker, structured log, telemetry)
# and the request tests' concurrent seed test with the thread sanitizer in a separate build folder and runs them; any
# data race reported by the sanitizer fails the run.
#   TAVO_TSAN_BUILD_DIR  build folder (default: <repo>/build-tsan)
#   TAVO_JOBS            parallel compile jobs (default: number of cores)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVO_TSAN_BUILD_DIR:-$repo/build-tsan}"
jobs="${TAVO_JOBS:-$(nproc)}"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVO_SANITIZE_THREAD=ON -DTAVO_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target telemetry_tests request_tests tavo_log_writer -j "$jobs"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export NO_PROXY="127.0.0.1,localhost" no_proxy="127.0.0.1,localhost"
ctest --test-dir "$build" -L telemetry -j "$jobs" --output-on-failure --timeout 300
ctest --test-dir "$build" -R 'RequestRecord\.DefaultSeedsAreDrawnSafelyOnManyThreads' --output-on-failure --timeout 300
