#!/usr/bin/env bash
# Builds "Tavo Melody.vst3" in Release and installs it into ~/.vst3.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVO_BUILD_DIR:-$repo/build-release}"

bash "$repo/scripts/install-deps.sh"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target TavoMelody_bundle -j "$(nproc)"

bundle="$build/plugin/TavoMelody_artefacts/Release/VST3/Tavo Melody.vst3"
target_dir="$HOME/.vst3"
mkdir -p "$target_dir"
rm -rf "$target_dir/Tavo Melody.vst3.new"
cp -R "$bundle" "$target_dir/Tavo Melody.vst3.new"
rm -rf "$target_dir/Tavo Melody.vst3"
mv "$target_dir/Tavo Melody.vst3.new" "$target_dir/Tavo Melody.vst3"

echo "Installed: $target_dir/Tavo Melody.vst3"
