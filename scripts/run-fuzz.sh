#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in a separate build folder and runs each for a
# bounded time, one after another. A crash, a sanitizer finding, a hang (one
# input running over the time-out), runaway memory or a failed check stops the
# run with a non-zero exit and leaves the input in the target's artifacts folder.
#   first argument        seconds to run each target (default: 60)
#   TAVO_FUZZ_TIMEOUT     seconds one input may take (default: 10)
#   TAVO_FUZZ_TARGETS     targets to run (default: all five, see below)
#   TAVO_FUZZ_BUILD_DIR   build folder (default: <repo>/build-fuzz)
#   TAVO_JOBS             parallel compile jobs and fuzzing workers (default: 3)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVO_FUZZ_BUILD_DIR:-$repo/build-fuzz}"
jobs="${TAVO_JOBS:-3}"
seconds="${1:-60}"
timeout="${TAVO_FUZZ_TIMEOUT:-10}"
read -r -a targets <<< "${TAVO_FUZZ_TARGETS:-set_state json_guard answer_handling replay_cache xml_shape}"

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVO_BUILD_FUZZERS=ON -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzzer}"

# Seeds: the reference block of the saved-state tests, small saved states,
# gateway answers (bare, in a chat envelope, fenced), replay cache entries,
# the hostile texts that once reached JUCE's parser, and the saved states'
# XML documents without their envelope.
seeds="$build/fuzz/seeds"
mkdir -p "$seeds"
/usr/bin/python3 - "$repo/tests/plugin/golden/state_golden.txt" "$seeds" <<'PYTHON'
import base64, json, pathlib, struct, sys

golden, seeds = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
lines = golden.read_text(encoding="utf-8").splitlines()

def envelope(text):
    data = text.encode("utf-8")
    return struct.pack("<II", 0x21324356, len(data)) + data + b"\x00"

two_notes = base64.b64encode(bytes.fromhex(
    "4d546864000000060001000103c0"            # header: format 1, one track, 960
    "4d54726b0000000d" "00903c64" "8360803c00" "00ff2f00")).decode()
states = {
    "reference": bytes.fromhex(lines[1]),
    "settings-only": envelope('<TavoMelodyState version="5" modelTier="Zentra" prompt="a &amp; b"/>'),
    "one-candidate": envelope('<TavoMelodyState><AllowedPitchClasses><PitchClass value="3"/></AllowedPitchClasses>'
                              '<MidiCandidateSet selectedIndex="0"><MidiCandidate id="c" midiBase64="' + two_notes + '">'
                              '<MidiArticulation tick="0" durationTicks="10" channel="1" name="legato"/>'
                              '</MidiCandidate></MidiCandidateSet></TavoMelodyState>'),
}

notes = [{"pitch": 60 + i % 12, "startTick": i * 240, "durationTicks": 200, "velocity": 90, "channel": 1} for i in range(16)]
candidates = {"schemaVersion": 2, "requestId": "r", "seed": 1842, "candidates": [{
    "id": "candidate-01", "title": "Idea \u591c\u66f2", "role": "melody", "ticksPerQuarter": 960, "notes": notes,
    "cc": [{"controller": 11, "tick": 0, "value": 80, "channel": 1}],
    "pitchBends": [{"tick": 0, "value": 8192, "channel": 1}],
    "articulations": [{"tick": 0, "durationTicks": 480, "name": "legato", "channel": 1}]}]}
bare = json.dumps(candidates, ensure_ascii=False, separators=(",", ":"))
chat = json.dumps({"id": "chatcmpl-1", "model": "m", "usage": {"total_tokens": 7},
                   "choices": [{"message": {"content": "```json\n" + bare + "\n```"}}]})
answers = {
    "bare": bare.encode(),
    "chat": chat.encode(),
    "numbers": b'[0,-0,-0.0,2147483647,2147483648,-2147483648,9223372036854775807,1.5e300,0.000000000000000001,1E-300]',
    "escapes": b'{"a":"\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u4e2d","b":"\xe5\xa4\x9c\xf0\x9f\x8e\xb9","a":null}',
    "hostile-minus-quote": b'[-",' + b"[" * 2000,
    "hostile-minus-bracket": b"[-]," + b"[" * 2000,
    "hostile-continuation": b'["\xa2,' + b"[" * 2000,
    "hostile-exponent": b'{"schemaVersion":6e4294967297}',
}
for name, data in states.items():
    (seeds / ("state-" + name)).write_bytes(data)
    (seeds / ("xml-" + name)).write_bytes(data[8:].rstrip(b"\x00"))
for name, data in answers.items():
    (seeds / ("json-" + name)).write_bytes(data)
entry = {"schemaVersion": 2, "fingerprint": "0123456789abcdef" * 4, "responseText": chat, "createdAtMs": 1699999999000}
(seeds / "cache-entry").write_bytes(json.dumps(entry, indent=2).replace("\n", "\r\n").encode())
PYTHON

run_target() {
    local name="$1" dict="$2" pattern="$3" max_len="$4"
    local work="$build/fuzz/$name"
    mkdir -p "$work/corpus" "$work/seeds" "$work/artifacts"
    cp "$seeds"/$pattern "$work/seeds/"
    echo "run-fuzz: $name for $seconds s"
    (cd "$work/artifacts" && "$build/fuzz/${name}_fuzzer" "$work/corpus" "$work/seeds" \
        -dict="$dict" -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" -rss_limit_mb=2048 \
        -jobs="$jobs" -workers="$jobs" -print_final_stats=1 -artifact_prefix="$work/artifacts/")
}

for target in "${targets[@]}"; do
    case "$target" in
        set_state)       run_target set_state "$repo/fuzz/set_state.dict" "state-*" 262144 ;;
        json_guard)      run_target json_guard "$repo/fuzz/json.dict" "json-*" 65536 ;;
        answer_handling) run_target answer_handling "$repo/fuzz/json.dict" "json-*" 65536 ;;
        replay_cache)    run_target replay_cache "$repo/fuzz/json.dict" "cache-entry" 65536 ;;
        xml_shape)       run_target xml_shape "$repo/fuzz/xml.dict" "xml-*" 65536 ;;
        *) echo "run-fuzz: unknown target $target" >&2; exit 2 ;;
    esac
done
