#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (window tests under a virtual display).
# VEXILLO_BUILD_DIR and VEXILLO_BUILD_TYPE choose the build; extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build="${VEXILLO_BUILD_DIR:-build}"
type="${VEXILLO_BUILD_TYPE:-Debug}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" ${VEXILLO_CMAKE_ARGS:-}
cmake --build "$build"

cd "$build"
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -j "$(nproc)" "$@"
