#!/usr/bin/env bash
# Runs the hosted end-to-end window tests (VexilloHost loading the built bundle, its windows driven by real X
# input) many times in a row, each run a fresh test process, and counts the runs that ended with exit code
# 0. A fault of the host that shows in one run of a dozen (a crash at quit) needs such a series; it is a
# tool for developers, not part of ctest. Optionally keeps some cores busy meanwhile, as a loaded CI machine
# does.
#
# Usage: tests/host/repeat-hosted-tests.sh <build folder> [runs, default 30] [busy loops, default 0]
#                                         [GoogleTest filter, default HostEndToEndWindow.*]
# Without a DISPLAY it starts a virtual one (xvfb-run, 1920x1200). The log of every failed run is kept in
# <build folder>/repeat-hosted-tests/; with a sanitizer build, the host's sanitizer reports land there too.
# Exit code: 0 when every run ended with 0, 1 otherwise, 2 for bad arguments.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 4 ]; then
    echo "usage: $0 <build folder> [runs] [busy loops] [gtest filter]" >&2
    exit 2
fi
build="$(cd "$1" 2>/dev/null && pwd)" || { echo "$0: no build folder $1" >&2; exit 2; }
runs="${2:-30}"
busy="${3:-0}"
filter="${4:-HostEndToEndWindow.*}"
tests="$build/tests/VexilloTests"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ && "$busy" =~ ^[0-9]+$ ]]; then
    echo "$0: runs must be a positive number and busy loops a number" >&2
    exit 2
fi
if [ ! -x "$tests" ]; then
    echo "$0: $tests is not built" >&2
    exit 2
fi

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$build" "$runs" "$busy" "$filter"
fi

logs="$build/repeat-hosted-tests"
rm -rf "$logs"
mkdir -p "$logs"

# The busy loops end with this script, each by its own process id.
loops=()
stop_loops() {
    local pid
    for pid in "${loops[@]}"; do
        kill "$pid" 2>/dev/null
    done
}
trap stop_loops EXIT
for ((i = 0; i < busy; ++i)); do
    ( while :; do :; done ) &
    loops+=($!)
done

# A sanitizer build's reports (the host's among them) are written to files here rather than lost with the
# host's standard error; the options are the ones scripts/test.sh uses otherwise.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}:log_path=$logs/sanitizer"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}:log_path=$logs/sanitizer"
export VEXILLO_TEST_MODE=1

passed=0
failed=0
failures=()
for ((run = 1; run <= runs; ++run)); do
    log="$logs/run-$run.log"
    "$tests" --gtest_filter="$filter" >"$log" 2>&1
    status=$?
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        rm -f "$log"
        verdict="exit code 0"
    else
        failed=$((failed + 1))
        failures+=("$run")
        verdict="exit code $status: $(grep -m 1 -E 'Failure$|ended with status|ERROR: AddressSanitizer' "$log" | head -c 200)"
    fi
    echo "run $run of $runs: $verdict (load $(cut -d ' ' -f 1 /proc/loadavg))"
done

echo "repeat-hosted-tests: $runs runs of $filter with $busy busy loops: $passed ended with exit code 0, $failed did not${failures:+ (runs ${failures[*]}; logs in $logs)}"
[ "$failed" -eq 0 ]
