#!/usr/bin/env bash
# Installs what is needed, builds everything (plug-in, tests, benchmarks) and
# runs the whole test suite. Benchmarks are built, not run: see README.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVO_BUILD_DIR:-$repo/build}"
jobs="$(nproc)"

bash "$repo/scripts/install-deps.sh"

# Concurrency tests under the thread sanitizer first, in their own build folder;
# the whole suite runs last so its summary closes the output.
TAVO_TSAN_BUILD_DIR="${TAVO_TSAN_BUILD_DIR:-$build-tsan}" TAVO_JOBS="$jobs" \
    bash "$repo/scripts/run-tsan-tests.sh"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"

export NO_PROXY="127.0.0.1,localhost" no_proxy="127.0.0.1,localhost"
# The credential tests need a Secret Service: the suite runs inside a private
# D-Bus session with its own unlocked keyring, stopped when ctest ends.
bash "$repo/scripts/with-secret-service.sh" \
    ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
