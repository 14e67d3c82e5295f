#!/usr/bin/env bash
# For developers and CI: installs what building and testing need, then runs three passes and ends with one
# summary of them all:
#   main suite   everything built in <build> (VEXILLO_BUILD_DIR, default build; VEXILLO_BUILD_TYPE, default
#                Debug; VEXILLO_CMAKE_ARGS adds cmake options), every test through ctest
#   ASan+UBSan   the tests (both runners), the bundle and VexilloHost built with AddressSanitizer and
#                UndefinedBehaviorSanitizer in <build>-asan, the whole suite but the Ardour host tests and the
#                script tests (the hosted tests load the instrumented bundle into the instrumented host)
#   TSan         the tests built with ThreadSanitizer in <build>-tsan, the two-thread stress test and the
#                monkey test of the window
# VEXILLO_SANITIZERS=0 skips the last two. Extra arguments go to the main suite's ctest only (for example
# -R Quantiser); the sanitizer passes choose their own tests.
#
# Every pass runs on a virtual display of its own. The window tests skip themselves when they find no
# display; here a display is always started for them, so a pass whose display cannot be started fails,
# and so does a pass in which any test was skipped, or which ran fewer tests than the runners list (a
# runner whose listing failed when ctest started). Every test runs once; only a window test of the main or
# the ASan+UBSan pass that failed runs once more (see run_tests), and the summary lists each test that
# passed only then.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test || exit 1

build="${VEXILLO_BUILD_DIR:-build}"
type="${VEXILLO_BUILD_TYPE:-Debug}"
# shellcheck source=scripts/ccache-launcher.sh
. scripts/ccache-launcher.sh
# What keeps three builds within CI's time on two cores (the README's "CI's time" says how much each saves):
# Debug builds carry line tables only (-g1), enough for the sanitizers' reports and a debugger's stack traces;
# and a target's own files compile eight at a time (VEXILLO_COMPILE_BATCH, see the top CMakeLists.txt). A
# build folder of your own configured without them keeps CMake's "-g" and compiles every file alone.
fast_build=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DVEXILLO_COMPILE_BATCH=8)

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
# and records the pass named $pass_name. Every test runs once. When $retry_window_tests is 1 (the main
# pass, and the ASan+UBSan pass, whose window suites each run as one process), a failed window test or
# window suite (suite "...Window") runs once more, alone: those tests drive the one shared X pointer and
# keyboard in real time, and on a loaded machine an X server can deliver input later than any wait allows
# (the hosted drag-out test still fails so about once in a few loaded ASan runs; its cause is not found yet).
# Nothing else is retried: an engine, proof, host or sanitizer finding has no reason to vary, so its one
# failure fails the pass. A window test that passes on its retry still counts as passed,
# but it is listed in the summary with its first failure's message, and the pass fails when more than
# $retried_passes_allowed tests needed a retry. The logs: <dir>/ctest.log, and <dir>/ctest-retry.log for
# the retries.
retried_passes_allowed=2
retried_report=()

# Runs ctest in folder $1 on a fresh virtual display, the rest of the arguments going to ctest, its output
# shown and kept in the log file $log. Sets $status to ctest's exit status.
ctest_on_display() {
    local dir="$1"
    shift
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
        cd "$0" && exec ctest --output-on-failure -j "$(nproc)" "$@"' "$dir" "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
}

# The names of the tests ctest's log $1 lists as failed (failed, timed out, crashed, not run), one a line.
failed_tests_in() {
    sed -n '/^The following tests FAILED:/,$p' "$1" \
        | sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+) \((.*)\)[[:space:]]*$/\1/p'
}

# Test $2's first failure in ctest's log $1, on one line: GoogleTest's first failure message (its
# location and the lines after it), else ctest's verdict (a timeout, a crash).
first_failure_of() {
    local log="$1" name="$2"
    awk -v name="$name" '
        # A status line: "  12/345 Test  #67: Suite.Case ......***Failed   1.23 sec"
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
            if (found) exit
            split($0, parts, ": ")
            sub(/ .*/, "", parts[2])
            if (parts[2] == name) {
                found = 1
                verdict = $0
                sub(/^.*\.\.\.+\**/, "", verdict)
                sub(/ +[0-9.]+ sec.*$/, "", verdict)
            }
            next
        }
        found && message == "" && /: Failure$/ { message = $0; lines = 0; next }
        found && message != "" && lines < 6 {
            if ($0 ~ /^\[  FAILED  \]/ || $0 ~ /^[[:space:]]*$/) { lines = 6; next }
            gsub(/^[[:space:]]+/, "")
            message = message " " $0
            ++lines
        }
        END {
            if (message != "") print message
            else if (verdict != "") print verdict
            else print "(no message in the log)"
        }' "$log"
}

# The tests ctest's log $1 shows run, whatever their verdict (one status line each), one a line, sorted.
tests_run_in() {
    sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .*$/\1/p' "$1" | sort -u
}

# The tests ctest lists in folder $1 for the ctest arguments after it, one a line, sorted: ctest asks the
# runners for their tests again. Fails when ctest does.
tests_listed() {
    local dir="$1" listing
    shift
    listing="$(cd "$dir" && ctest -N "$@")" || return 1
    sed -nE 's/^ *Test +#[0-9]+: ([^ ]+)( .*)?$/\1/p' <<<"$listing" | sort -u
}

# The time since boot in clock ticks, as /proc/<pid>/stat gives a process's start (awk's own, started now).
ticks_now() {
    awk '{ sub(/.*\) /, ""); print $20 }' /proc/self/stat
}

# The processes whose program is a file of build folder $1 and that started at tick $2 or later, still running
# now, one a line as "pid command line". Called once ctest has returned, which it does only after every test
# process has ended: such a process is one a test, or a program under test, left behind (a child forked and
# never turned into another program, as JUCE's child processes did under ASan), and it would load every
# later test on the machine. Those that init has taken over (parent 1) are killed; any other is only named:
# it has a parent of its own, so it may be a developer's. Processes of other users are not looked at.
end_leftovers() {
    local dir="$1" since="$2" link pid program stat command
    dir="$(cd "$dir" && pwd -P)" || return 0
    for link in /proc/[0-9]*/exe; do
        program="$(readlink "$link" 2>/dev/null)" || continue
        [[ "$program" == "$dir/"* ]] || continue
        pid="${link#/proc/}"
        pid="${pid%/exe}"
        # After the command's parenthesis: state, parent, ..., start time (the 20th).
        stat="$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null)" || continue
        read -r -a stat <<<"$stat"
        [ "${stat[0]}" = Z ] || [ "${stat[19]}" -lt "$since" ] && continue
        command="$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        command="${command% }"
        if [ "${stat[1]}" = 1 ] && kill -KILL "$pid" 2>/dev/null; then
            # Gone, or a zombie until init reaps it: it runs no more once this returns.
            while kill -0 "$pid" 2>/dev/null && ! grep -q ') Z ' "/proc/$pid/stat" 2>/dev/null; do
                sleep 0.01
            done
            echo "$pid (killed) $command"
        else
            echo "$pid (parent ${stat[1]}, left running) $command"
        fi
    done
}

run_tests() {
    local dir="$1"
    shift
    local log="$dir/ctest.log" status=0
    local started
    started="$(ticks_now)"
    ctest_on_display "$dir" "$@"
    local first_log="$log"

    # Every test the runners list must have run. A runner whose listing failed when ctest started ran none
    # of its tests (one failing test stood for them); asked again now, the runners name what did not run.
    local not_run=() not_run_note="" listed
    if listed="$(tests_listed "$dir" "$@")"; then
        mapfile -t not_run < <(comm -23 <(echo "$listed") <(tests_run_in "$first_log") | grep .)
        if [ ${#not_run[@]} -gt 0 ]; then
            not_run_note="; ${#not_run[@]} of the tests the runners list did not run: ${not_run[*]:0:10}"
            [ ${#not_run[@]} -gt 10 ] && not_run_note+=" and $((${#not_run[@]} - 10)) more"
        fi
    else
        not_run=("(the listing)")
        not_run_note="; ctest could not list the tests again to check that all of them ran"
    fi

    local counts ran=0 failed=0 skipped
    counts="$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$first_log" | tail -n 1)"
    if [ -n "$counts" ]; then
        failed="$(echo "$counts" | awk '{print $1}')"
        ran="$(echo "$counts" | awk '{print $NF}')"
    fi
    skipped="$(grep -c '(Skipped)$' "$first_log")"

    # The window tests that failed, run once more, alone (CTest's resource lock keeps them one at a time
    # anyway). Only what failed in the first run is named, each by its exact name.
    local retried_ok=0 still_failing=()
    local retry=()
    if [ -n "$counts" ] && [ "$failed" -gt 0 ]; then
        local name
        while read -r name; do
            if [ "${retry_window_tests:-0}" = 1 ] && [[ "$name" =~ ^[A-Za-z0-9_]*Window(\.|$) ]]; then
                retry+=("$name")
            else
                still_failing+=("$name")
            fi
        done < <(failed_tests_in "$first_log")
    fi
    if [ ${#retry[@]} -gt 0 ]; then
        echo
        echo "test: running the ${#retry[@]} failed window tests once more: ${retry[*]}"
        local pattern
        pattern="^($(printf '%s\n' "${retry[@]}" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd '|'))\$"
        log="$dir/ctest-retry.log"
        ctest_on_display "$dir" -R "$pattern"
        local name passed_on_retry
        for name in "${retry[@]}"; do
            passed_on_retry=0
            grep -Eq "Test +#[0-9]+: ${name//./\\.} \.+ +Passed" "$log" && passed_on_retry=1
            if [ "$passed_on_retry" = 1 ]; then
                retried_ok=$((retried_ok + 1))
                retried_report+=("$name ($pass_name): first failure: $(first_failure_of "$first_log" "$name")")
            else
                still_failing+=("$name")
            fi
        done
        failed=$((failed - retried_ok))
        # The first run's exit status reflected the failures now accounted for.
        [ "$failed" -eq 0 ] && status=0
    fi

    local passed=$((ran - failed - skipped))
    total_passed=$((total_passed + passed))
    local retried_note=""
    [ "$retried_ok" -gt 0 ] && retried_note=" ($retried_ok passed only on a retry, listed below)"

    # Every ctest of the pass has returned: whatever still runs from its build folder was left behind.
    local leftovers=() leftover_note=""
    mapfile -t leftovers < <(end_leftovers "$dir" "$started")
    if [ ${#leftovers[@]} -gt 0 ]; then
        leftover_note="; ${#leftovers[@]} processes of the build folder still ran after the tests: $(printf '%s; ' "${leftovers[@]}")"
        leftover_note="${leftover_note%; }"
        total_failed=$((total_failed + ${#leftovers[@]}))
        echo
        echo "test: processes of $dir still running after the tests:"
        printf '  %s\n' "${leftovers[@]}"
    fi

    if [ -z "$counts" ]; then
        total_failed=$((total_failed + 1))
        if grep -q "Xvfb failed to start\|test: no virtual display could be started" "$first_log"; then
            record "$pass_name" FAIL "no virtual display could be started, so no test ran$leftover_note"
        elif grep -q "test: the virtual display has no XTest extension" "$first_log"; then
            record "$pass_name" FAIL "the virtual display has no XTest extension, so no test ran$leftover_note"
        else
            record "$pass_name" FAIL "ctest ran no test (exit status $status)$leftover_note"
        fi
    elif [ "$failed" -gt 0 ] || [ "$status" -ne 0 ]; then
        total_failed=$((total_failed + failed + skipped + ${#not_run[@]}))
        record "$pass_name" FAIL "$passed passed, $failed failed, $skipped skipped of $ran$retried_note${still_failing:+: ${still_failing[*]}}$not_run_note$leftover_note"
    elif [ ${#not_run[@]} -gt 0 ]; then
        total_failed=$((total_failed + skipped + ${#not_run[@]}))
        record "$pass_name" FAIL "$passed passed, $skipped skipped of $ran$retried_note$not_run_note$leftover_note"
    elif [ "$skipped" -gt 0 ]; then
        total_failed=$((total_failed + skipped))
        record "$pass_name" FAIL "$skipped skipped (a skip means the setup lacks something the test needs): $(grep '(Skipped)$' "$first_log" | sed 's/^[[:space:]]*[0-9]* - //; s/ (Skipped)$//' | tr '\n' ' ')$leftover_note"
    elif [ "$retried_ok" -gt "$retried_passes_allowed" ]; then
        record "$pass_name" FAIL "$passed tests passed, but $retried_ok only on a retry (more than $retried_passes_allowed)$leftover_note"
    elif [ ${#leftovers[@]} -gt 0 ]; then
        record "$pass_name" FAIL "$passed tests passed$retried_note$leftover_note"
    else
        record "$pass_name" PASS "$passed tests$retried_note"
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
if configure_and_build "$build" -DCMAKE_BUILD_TYPE="$type" "${fast_build[@]}" ${VEXILLO_CMAKE_ARGS:-}; then
    retry_window_tests=1 run_tests "$build" "$@"
fi

if [ "${VEXILLO_SANITIZERS:-1}" = 0 ]; then
    record "ASan+UBSan" "not run" "VEXILLO_SANITIZERS=0"
    record "TSan" "not run" "VEXILLO_SANITIZERS=0"
else
    sanitizer_options=(-DCMAKE_BUILD_TYPE=Debug "${fast_build[@]}" -DVEXILLO_BUILD_BENCHMARKS=OFF)

    pass_name="ASan+UBSan"
    # Both test runners (the engine's and the whole suite's). VexilloHost builds the VST3 bundle it loads;
    # the standalone app is not built. Ardour would load the instrumented bundle without the sanitizer's
    # runtime, and the script tests copy and install it only.
    targets="VexilloTests VexilloEngineTests VexilloHost"
    # Each suite runs as one process (VEXILLO_TESTS_BY_SUITE): the instrumented runner takes over a second
    # only to start, so its pass counts suites, not tests.
    if configure_and_build "${build}-asan" "${sanitizer_options[@]}" -DVEXILLO_BUILD_HOST_TOOLS=ON \
           -DVEXILLO_SANITIZE_ADDRESS=ON -DVEXILLO_TESTS_BY_SUITE=ON; then
        ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
            retry_window_tests=1 run_tests "${build}-asan" -E '^(HostArdour|Scripts)'
    fi

    targets=VexilloTests
    pass_name="TSan"
    # Only the proof's sources (tests/proof) are compiled into this pass's test executable: the engine's
    # two-thread stress test, and the monkey test, in which the window's message thread and a host's audio
    # thread share the processor under random real input. run_tests gives the monkey its virtual display.
    if configure_and_build "${build}-tsan" "${sanitizer_options[@]}" -DVEXILLO_BUILD_HOST_TOOLS=OFF \
           -DVEXILLO_SANITIZE_THREAD=ON -DVEXILLO_TEST_SOURCES_ONLY=/proof/; then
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
if [ ${#retried_report[@]} -gt 0 ]; then
    echo "Passed only on a retry (at most $retried_passes_allowed may; the logs hold each attempt):"
    printf '  %s\n' "${retried_report[@]}"
else
    echo "Passed only on a retry: none"
fi
[ $# -gt 0 ] && echo "(extra arguments applied to the main suite only: $*)"
# Skipped tests count as failed here (see above).
echo "Total: $total_passed passed, $total_failed failed"
exit "$verdict"
