#!/usr/bin/env bash
# The watch on display :0 in tests/host/ardour-display-test.sh, run with stand-ins for the Ardour host test
# (it takes the test to run as its first argument): one that stays off :0, and clients that connect to :0,
# at once or late in the run. A client that reaches :0 at any time must fail it, naming :0; one that stays
# off must pass.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tests/scripts/checks.sh" # $work, check, finish_checks

for tool in Xvfb xdpyinfo unshare; do
    command -v "$tool" >/dev/null || { echo "SKIP $tool is not installed (scripts/install-deps.sh --test)"; exit 77; }
done

# The stand-ins, each given the bundle's path as the Ardour test is. Each uses the display it is given, if
# any, as Ardour does; a client's failure to reach :0 does not fail it, so only the watch can.
cat >"$work/stays-off" <<'STAND_IN'
if [ -n "${DISPLAY:-}" ]; then xdpyinfo >/dev/null || exit 1; fi
exit 0
STAND_IN
cat >"$work/connects-at-once" <<'STAND_IN'
xdpyinfo -display :0 >/dev/null 2>&1
exit 0
STAND_IN
# Late: 3 s into the run, when a real run's scanner and Ardour have long made their connections.
cat >"$work/connects-late" <<'STAND_IN'
sleep 3
xdpyinfo -display :0 >/dev/null 2>&1
exit 0
STAND_IN

# watch STAND-IN: the display test run with that stand-in; its output in $work/STAND-IN.out, its exit
# status in $rc.
watch() {
    bash "$repo/tests/host/ardour-display-test.sh" "$work/$1" "$work/Vexillo.vst3" >"$work/$1.out" 2>&1
    rc=$?
    echo "--- ardour-display-test.sh with the stand-in that $1: exit status $rc; its output:"
    cat "$work/$1.out"
    echo "---"
    if [ "$rc" -eq 77 ]; then
        echo "SKIP the display test could not make its namespaces here"
        exit 77
    fi
}
says() { grep -qF -- "$2" "$work/$1.out"; }

watch stays-off
check "a test that stays off :0 passes" test "$rc" -eq 0

for stand_in in connects-at-once connects-late; do
    watch "$stand_in"
    check "a client that $stand_in to :0 fails the test" test "$rc" -ne 0
    check "a client that $stand_in to :0 is named as such" says "$stand_in" "connected to display :0"
done

finish_checks ardour-display-watch
