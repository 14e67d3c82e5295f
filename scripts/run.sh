#!/usr/bin/env bash
# Builds Vexillo (Release), installs Vexillo.vst3 into ~/.vst3 where Linux hosts look, installs the
# factory presets, and opens the standalone window when a display is present.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVEXILLO_BUILD_TESTS=OFF -DVEXILLO_BUILD_BENCHMARKS=OFF -DVEXILLO_BUILD_HOST_TOOLS=OFF
cmake --build "$build" --target Vexillo_VST3 Vexillo_Standalone

bundle="$build/Vexillo_artefacts/Release/VST3/Vexillo.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Vexillo.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Vexillo.vst3"

if [ -x scripts/install-presets.sh ]; then
    scripts/install-presets.sh
fi

if [ -n "${DISPLAY:-}" ]; then
    "$build/Vexillo_artefacts/Release/Standalone/Vexillo" &
    echo "Started the standalone Vexillo window"
fi
