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

# The editor tests and the host test open windows: a virtual X server on a
# display it picks itself, stopped again when the tests are done.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
done
if [ ! -s "$display_file" ]; then
    echo "test: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$display_file")"

# The credential tests need a Secret Service: the suite runs inside a private
# D-Bus session with its own unlocked keyring, stopped when ctest ends.
bash "$repo/scripts/with-secret-service.sh" \
    ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
