#!/usr/bin/env bash
# scripts/test.sh against a runner whose test listing fails, in a tiny project of its own: a toy GoogleTest
# runner (a script with three tests) that CTest lists through cmake/TestRunners.cmake as it lists ours. The
# real scripts/test.sh runs there with stand-ins for what it starts around ctest (the package check, the
# virtual display and its checks), so only its own verdict is tested. A listing that fails, whether once
# when ctest starts or every time, must fail the pass with the listing's own error: a pass that ran none
# of the runner's tests is not green; so is a pass that ran fewer tests than the runners list. And a test that
# leaves a process of the build folder running behind it fails the pass, which names and kills that process.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tests/scripts/checks.sh" # $work, check, finish_checks

command -v ninja >/dev/null || { echo "SKIP ninja is not installed"; exit 77; }

project="$work/project"
bin="$work/bin"
mkdir -p "$project/scripts" "$project/cmake" "$bin"
cp "$repo/scripts/test.sh" "$repo/scripts/ccache-launcher.sh" "$project/scripts/"
cp "$repo/cmake/TestRunners.cmake" "$project/cmake/"
printf '#!/bin/sh\nexit 0\n' >"$project/scripts/install-deps.sh"
chmod +x "$project/scripts/install-deps.sh"
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(ListingProbe LANGUAGES NONE)
enable_testing()
include(cmake/TestRunners.cmake)
add_executable(ToyTests IMPORTED)
set_target_properties(ToyTests PROPERTIES IMPORTED_LOCATION "${CMAKE_CURRENT_SOURCE_DIR}/toy-runner")
vexillo_add_test_runner(ToyTests)
CMAKE

# The toy runner. Its listing follows the word in the file "listing" beside it: "works", "fails-once" (fails
# the first time, then works), "fails", or "short-once" (lists one test of three the first time, with no
# error, then all three). Each of its tests passes.
cat >"$project/toy-runner" <<'TOY'
#!/bin/sh
here="$(dirname "$0")"
if [ "$1" = --gtest_list_tests ]; then
    case "$(cat "$here/listing")" in
        fails-once)
            if [ ! -e "$here/listed-once" ]; then
                : >"$here/listed-once"
                echo "toy-runner: cannot list: the test data is not there yet" >&2
                exit 1
            fi ;;
        fails)
            echo "toy-runner: cannot list: the test data is not there yet" >&2
            exit 1 ;;
        short-once)
            if [ ! -e "$here/listed-once" ]; then
                : >"$here/listed-once"
                printf 'Toy.\n  First\n'
                exit 0
            fi ;;
    esac
    printf 'Toy.\n  First\n  Second\n  Third\n'
    exit 0
fi
# With a file "leave" beside it, its second test leaves behind a program of the build folder (a copy of
# sleep), as a child forked by a program under test and never turned into another program would be.
if [ -e "$here/leave" ] && [ "$1" = "--gtest_filter=Toy.Second" ]; then
    cp "$(command -v sleep)" "$here/build/toy-leftover"
    "$here/build/toy-leftover" 600 </dev/null >/dev/null 2>&1 &
    echo $! >"$here/leftover.pid"
fi
echo "toy-runner: ran $*"
exit 0
TOY
chmod +x "$project/toy-runner"

# The virtual display and its checks, stood in: xvfb-run runs its command; xdpyinfo names XTest.
cat >"$bin/xvfb-run" <<'XVFB'
#!/bin/sh
while [ $# -gt 0 ]; do
    case "$1" in
        -a) shift ;;
        -s) shift 2 ;;
        *) break ;;
    esac
done
exec "$@"
XVFB
printf '#!/bin/sh\necho "    XTEST  (opcode: 132)"\n' >"$bin/xdpyinfo"
chmod +x "$bin/xvfb-run" "$bin/xdpyinfo"

# run LISTING: scripts/test.sh on a fresh build of the toy project whose runner lists as LISTING says; its
# output in $work/LISTING.out, its exit status in $rc.
run() {
    rm -rf "$project/build" "$project/listed-once"
    echo "${1%-leaving}" >"$project/listing"
    rm -f "$project/leave"
    [[ "$1" == *-leaving ]] && : >"$project/leave"
    PATH="$bin:$PATH" VEXILLO_SANITIZERS=0 bash "$project/scripts/test.sh" >"$work/$1.out" 2>&1
    rc=$?
    echo "--- scripts/test.sh, the listing $1: exit status $rc; its summary:"
    sed -n '/scripts\/test.sh summary/,$p' "$work/$1.out"
    echo "---"
}
says() { grep -qF -- "$2" "$work/$1.out"; }
summary_says() { sed -n '/scripts\/test.sh summary/,$p' "$work/$1.out" | grep -qE -- "$2"; }

run works
check "a runner that lists its tests: the pass passes" test "$rc" -eq 0
check "with its three tests" summary_says works '^main suite +PASS +3 tests'

for listing in fails-once fails; do
    run "$listing"
    check "a listing that $listing: scripts/test.sh fails" test "$rc" -ne 0
    check "a listing that $listing: the main suite fails" summary_says "$listing" '^main suite +FAIL'
    check "a listing that $listing: the listing's error is shown" says "$listing" "toy-runner: cannot list: the test data is not there yet"
done

# A pass that ran fewer tests than the runners list fails, naming the tests that did not run, even when
# nothing failed.
run short-once
check "a listing short of two tests once: scripts/test.sh fails" test "$rc" -ne 0
check "it names the tests that did not run" \
    summary_says short-once '^main suite +FAIL .*2 of the tests the runners list did not run: Toy.Second Toy.Third'

run works-leaving
leftover="$(cat "$project/leftover.pid" 2>/dev/null)"
check "a test that leaves a process behind: scripts/test.sh fails" test "$rc" -ne 0
check "the main suite fails, naming the process" \
    summary_says works-leaving "^main suite +FAIL .*1 processes of the build folder still ran after the tests: $leftover \\(killed\\) .*toy-leftover 600"
gone() { ! kill -0 "$1" 2>/dev/null || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat"; }
check "the process no longer runs" gone "$leftover"
kill -KILL "$leftover" 2>/dev/null # only if the check above failed

finish_checks test-sh-listing
