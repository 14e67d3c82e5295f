#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (window tests under a virtual display).
# VEXILLO_BUILD_DIR and VEXILLO_BUILD_TYPE choose the build; extra arguments go to ctest.
#
# Then the sanitizer passes, each in its own build directory beside the main one: the whole suite but the
# host tests under AddressSanitizer and UndefinedBehaviorSanitizer (<build>-asan), and the two-thread
# stress test under ThreadSanitizer (<build>-tsan). VEXILLO_SANITIZERS=0 skips them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build="${VEXILLO_BUILD_DIR:-build}"
type="${VEXILLO_BUILD_TYPE:-Debug}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" ${VEXILLO_CMAKE_ARGS:-}
cmake --build "$build"

(cd "$build" && xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -j "$(nproc)" "$@")

[ "${VEXILLO_SANITIZERS:-1}" = 0 ] && exit 0

# Builds only the test executable with one sanitizer and runs the tests that ctest selects.
sanitized() {
    local dir="$1" option="$2"
    shift 2
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -D"$option"=ON \
          -DVEXILLO_BUILD_BENCHMARKS=OFF -DVEXILLO_BUILD_HOST_TOOLS=OFF "${launcher[@]}"
    cmake --build "$dir" --target VexilloTests
    (cd "$dir" && xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -j "$(nproc)" "$@")
}

ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    sanitized "${build}-asan" VEXILLO_SANITIZE_ADDRESS -E '^Host'
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    sanitized "${build}-tsan" VEXILLO_SANITIZE_THREAD -R '^EngineStress\.'
