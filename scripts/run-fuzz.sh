#!/usr/bin/env bash
# Builds the saved-state fuzz target with clang's libFuzzer and AddressSanitizer
# in a separate build folder and runs it for a bounded time. A crash, a hang
# (over 10 s for one input), runaway memory or a failed check stops the run
# with a non-zero exit and leaves the input in the build folder.
#   first argument        seconds to run (default: 60)
#   TAVO_FUZZ_BUILD_DIR   build folder (default: <repo>/build-fuzz)
#   TAVO_JOBS             parallel compile jobs and fuzzing workers (default: 3)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVO_FUZZ_BUILD_DIR:-$repo/build-fuzz}"
jobs="${TAVO_JOBS:-3}"
seconds="${1:-60}"

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVO_BUILD_FUZZERS=ON -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target set_state_fuzzer -j "$jobs"

# Seeds: the reference block of the saved-state tests and a few small documents.
corpus="$build/fuzz/set-state-corpus"
seeds="$build/fuzz/set-state-seeds"
artifacts="$build/fuzz/set-state-artifacts"
mkdir -p "$corpus" "$seeds" "$artifacts"
/usr/bin/python3 - "$repo/tests/plugin/golden/state_golden.txt" "$seeds" <<'PYTHON'
import base64, pathlib, struct, sys

golden, seeds = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
lines = golden.read_text(encoding="utf-8").splitlines()

def envelope(text):
    data = text.encode("utf-8")
    return struct.pack("<II", 0x21324356, len(data)) + data + b"\x00"

two_notes = base64.b64encode(bytes.fromhex(
    "4d546864000000060001000103c0"            # header: format 1, one track, 960
    "4d54726b0000000d" "00903c64" "8360803c00" "00ff2f00")).decode()
documents = {
    "reference": bytes.fromhex(lines[1]),
    "settings-only": envelope('<TavoMelodyState version="5" modelTier="Zentra" prompt="a &amp; b"/>'),
    "one-candidate": envelope('<TavoMelodyState><AllowedPitchClasses><PitchClass value="3"/></AllowedPitchClasses>'
                              '<MidiCandidateSet selectedIndex="0"><MidiCandidate id="c" midiBase64="' + two_notes + '">'
                              '<MidiArticulation tick="0" durationTicks="10" channel="1" name="legato"/>'
                              '</MidiCandidate></MidiCandidateSet></TavoMelodyState>'),
}
for name, data in documents.items():
    (seeds / name).write_bytes(data)
PYTHON

cd "$artifacts"
"$build/fuzz/set_state_fuzzer" "$corpus" "$seeds" \
    -dict="$repo/fuzz/set_state.dict" \
    -max_total_time="$seconds" -max_len=262144 -timeout=10 -rss_limit_mb=2048 \
    -jobs="$jobs" -workers="$jobs" -print_final_stats=1 -artifact_prefix="$artifacts/"
