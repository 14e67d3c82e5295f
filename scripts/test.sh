#!/usr/bin/env bash
# For developers and CI: installs what building and testing need, then runs three passes and ends with one
# summary of them all:
#   main suite   everything built in <build> (VEXILLO_BUILD_DIR, default build; VEXILLO_BUILD_TYPE, default
#                Debug; VEXILLO_CMAKE_ARGS adds cmake options), every test through ctest
#   ASan+UBSan   the tests built with AddressSanitizer and UndefinedBehaviorSanitizer in <build>-asan, the
#                whole suite but the host tests
#   TSan         the tests built with ThreadSanitizer in <build>-tsan, the two-thread stress test and the
#                monkey test of the window
# VEXILLO_SANITIZERS=0 skips the last two. Extra arguments go to the main suite's ctest only (for example
# -R Quantiser); the sanitizer passes choose their own tests.
#
# Every pass runs on a virtual display of its own. The window tests skip themselves when they find no
# display; here a display is always started for them, so a pass whose display cannot be started fails,
# and so does a pass in which any test was skipped.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test || exit 1

build="${VEXILLO_BUILD_DIR:-build}"
type="${VEXILLO_BUILD_TYPE:-Debug}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

names=()
verdicts=()
details=()
total_passed=0
total_failed=0

record() {
    names+=("$1")
    verdicts+=("$2")
    details+=("$3")
}

# Runs ctest in build folder $1 with the arguments after it, on a virtual display with the XTest extension,
# and records the pass named $pass_name. The ctest log is kept in <dir>/ctest.log.
# A failing test is run up to three times: the window tests drive the one shared X pointer and keyboard in
# real time, and on a loaded machine a press can arrive after a test's wait has given up. A test that
# fails three times in a row fails its pass; ctest's log lists every attempt.
run_tests() {
    local dir="$1"
    shift
    local log="$dir/ctest.log"
    # The display check runs inside the same xvfb-run as ctest, on the display the tests will use.
    xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
        if ! xdpyinfo >/dev/null 2>&1; then
            echo "test: no virtual display could be started; the window tests cannot run" >&2
            exit 1
        fi
        if ! xdpyinfo -queryExtensions 2>/dev/null | grep -q XTEST; then
            echo "test: the virtual display has no XTest extension; the window tests cannot run" >&2
            exit 1
        fi
        cd "$0" && exec ctest --output-on-failure --repeat until-pass:3 -j "$(nproc)" "$@"' "$dir" "$@" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}

    local counts ran=0 failed=0 skipped
    counts="$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
    if [ -n "$counts" ]; then
        failed="$(echo "$counts" | awk '{print $1}')"
        ran="$(echo "$counts" | awk '{print $NF}')"
    fi
    skipped="$(grep -c '(Skipped)$' "$log")"
    local passed=$((ran - failed - skipped))
    total_passed=$((total_passed + passed))

    if [ -z "$counts" ]; then
        total_failed=$((total_failed + 1))
        if grep -q "Xvfb failed to start\|test: no virtual display could be started" "$log"; then
            record "$pass_name" FAIL "no virtual display could be started, so no test ran"
        elif grep -q "test: the virtual display has no XTest extension" "$log"; then
            record "$pass_name" FAIL "the virtual display has no XTest extension, so no test ran"
        else
            record "$pass_name" FAIL "ctest ran no test (exit status $status)"
        fi
    elif [ "$failed" -gt 0 ] || [ "$status" -ne 0 ]; then
        total_failed=$((total_failed + failed + skipped))
        record "$pass_name" FAIL "$passed passed, $failed failed, $skipped skipped of $ran"
    elif [ "$skipped" -gt 0 ]; then
        total_failed=$((total_failed + skipped))
        record "$pass_name" FAIL "$skipped skipped (a skip means the setup lacks something the test needs): $(grep '(Skipped)$' "$log" | sed 's/^[[:space:]]*[0-9]* - //; s/ (Skipped)$//' | tr '\n' ' ')"
    else
        record "$pass_name" PASS "$passed tests"
    fi
}

# Configures and builds (cmake arguments: folder, then options; targets in $targets), recording a failure.
configure_and_build() {
    local dir="$1"
    shift
    if cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" && cmake --build "$dir" ${targets:+--target $targets}; then
        return 0
    fi
    total_failed=$((total_failed + 1))
    record "$pass_name" FAIL "the build in $dir failed, so no test ran"
    return 1
}

pass_name="main suite"
targets=""
if [ $# -gt 0 ]; then
    echo "test: extra arguments ($*) go to the main suite's ctest only"
fi
# shellcheck disable=SC2086  # VEXILLO_CMAKE_ARGS is a list of options
if configure_and_build "$build" -DCMAKE_BUILD_TYPE="$type" ${VEXILLO_CMAKE_ARGS:-}; then
    run_tests "$build" "$@"
fi

if [ "${VEXILLO_SANITIZERS:-1}" = 0 ]; then
    record "ASan+UBSan" "not run" "VEXILLO_SANITIZERS=0"
    record "TSan" "not run" "VEXILLO_SANITIZERS=0"
else
    targets=VexilloTests
    sanitizer_options=(-DCMAKE_BUILD_TYPE=Debug -DVEXILLO_BUILD_BENCHMARKS=OFF -DVEXILLO_BUILD_HOST_TOOLS=OFF)

    pass_name="ASan+UBSan"
    if configure_and_build "${build}-asan" "${sanitizer_options[@]}" -DVEXILLO_SANITIZE_ADDRESS=ON; then
        ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
            run_tests "${build}-asan" -E '^(Host|Scripts)'
    fi

    pass_name="TSan"
    # Only the proof's sources (tests/proof) are compiled into this pass's test executable: the engine's
    # two-thread stress test, and the monkey test, in which the window's message thread and a host's audio
    # thread share the processor under random real input. run_tests gives the monkey its virtual display.
    if configure_and_build "${build}-tsan" "${sanitizer_options[@]}" -DVEXILLO_SANITIZE_THREAD=ON \
           -DVEXILLO_TEST_SOURCES_ONLY=/proof/; then
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" run_tests "${build}-tsan" -R '^(EngineStress|MonkeyWindow)\.'
    fi
fi

echo
echo "==================== scripts/test.sh summary ===================="
verdict=0
for i in "${!names[@]}"; do
    printf '%-12s %-8s %s\n' "${names[$i]}" "${verdicts[$i]}" "${details[$i]}"
    [ "${verdicts[$i]}" = FAIL ] && verdict=1
done
[ $# -gt 0 ] && echo "(extra arguments applied to the main suite only: $*)"
# Skipped tests count as failed here (see above).
echo "Total: $total_passed passed, $total_failed failed"
exit "$verdict"
