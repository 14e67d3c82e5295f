#!/usr/bin/env bash
# The Ardour host test (ardour-host-test.sh) with an X server on display :0 that ends while it runs, as one
# started by another test or another user may. Xlib reaches :0 from any client given no DISPLAY (JUCE, the
# plug-in scanner and ardour7-lua do); a client that holds a connection when the server ends is exited by
# Xlib's I/O error handler. The Ardour test must not care: it runs on the display it is given, or on one of
# its own, never on whatever :0 is.
#
# Usage: ardour-display-test.sh <ardour-host-test.sh> <path to Vexillo.vst3>
#
# Everything runs in a network and mount namespace of its own: the abstract X sockets belong to the network
# namespace, and a private tmpfs on /tmp/.X11-unix holds the path sockets, so display :0 and the stand-in
# for the test pass's display (:99, as xvfb-run gives) are this test's own whatever else runs on the
# machine. The servers run without lock files (-nolock), which live in the shared /tmp. Two runs: with
# DISPLAY set to the pass's display, and with none (the test then starts a display of its own).
# In each, :0 ends once a client has held a connection to it for 0.3 s, or 2 s into the run (the window in
# which Ardour and the scanner hold their connections), whichever comes first. The run must pass, and no
# client may have reached :0.
set -uo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${1:-}" != --inside ]; then
    host_test="${1:?usage: ardour-display-test.sh <ardour-host-test.sh> <path to Vexillo.vst3>}"
    bundle="${2:?usage: ardour-display-test.sh <ardour-host-test.sh> <path to Vexillo.vst3>}"
    namespaces=(unshare --net --mount --propagation private)
    # Without root, a user namespace in which this user is root gives the same.
    [ "$(id -u)" = 0 ] || namespaces=(unshare --map-root-user --net --mount --propagation private)
    if ! "${namespaces[@]}" true 2>/dev/null; then
        echo "SKIP: no private network and mount namespace could be made here (${namespaces[*]})"
        exit 77
    fi
    exec "${namespaces[@]}" bash "$0" --inside "$host_test" "$bundle"
fi
host_test="$2"
bundle="$3"
for tool in Xvfb xdpyinfo; do
    command -v "$tool" >/dev/null || fail "$tool not found (scripts/install-deps.sh --test installs it)"
done

[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 vexillo-x11-unix /tmp/.X11-unix || fail "could not mount a private /tmp/.X11-unix"

servers=()
stop_servers() {
    local pid
    for pid in "${servers[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    servers=()
}
trap stop_servers EXIT

# Starts Xvfb on display $1 and waits until it answers; its pid in $server.
start_server() {
    Xvfb ":$1" -nolock -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
    server=$!
    servers+=("$server")
    local try
    for try in $(seq 200); do
        [ "$try" -gt 1 ] && sleep 0.1
        xdpyinfo -display ":$1" >/dev/null 2>&1 && return 0
        kill -0 "$server" 2>/dev/null || break
    done
    fail "Xvfb on :$1 did not start"
}

# The connections a client holds to display :0 now: the server's ends of them, which carry the socket's
# name (abstract "@/tmp/.X11-unix/X0" or the path), in the connected state (03) in this network namespace.
clients_of_display_0() {
    awk '$6 == "03" && $8 ~ /\/tmp\/\.X11-unix\/X0$/ { ++n } END { print n + 0 }' /proc/net/unix
}

start_server 99
pass_display=":99"

run() {
    local label="$1" display="$2"
    echo "=== $label"
    start_server 0
    local display_0="$server"
    # Until the server has closed the check's connection, it would count as the test's.
    local try
    for try in $(seq 100); do
        [ "$(clients_of_display_0)" -eq 0 ] && break
        sleep 0.05
    done

    local log status
    log="$(mktemp)"
    if [ -n "$display" ]; then
        DISPLAY="$display" bash "$host_test" "$bundle" >"$log" 2>&1 &
    else
        env -u DISPLAY bash "$host_test" "$bundle" >"$log" 2>&1 &
    fi
    local test_pid=$!

    # Polled every 50 ms: ends :0 once a client has held it for 0.3 s (six polls), or after 2 s.
    local polls=0 held=0 reached=0
    while kill -0 "$test_pid" 2>/dev/null && kill -0 "$display_0" 2>/dev/null; do
        if [ "$(clients_of_display_0)" -gt 0 ]; then
            reached=1
            held=$((held + 1))
        else
            held=0
        fi
        if [ "$held" -ge 6 ] || [ "$polls" -ge 40 ]; then
            kill "$display_0"
            break
        fi
        polls=$((polls + 1))
        sleep 0.05
    done
    wait "$test_pid"
    status=$?
    kill "$display_0" 2>/dev/null
    wait "$display_0" 2>/dev/null
    cat "$log"
    rm -f "$log"
    [ "$status" -eq 0 ] || fail "$label: the Ardour host test failed (exit status $status) with a server on :0 that ended while it ran"
    [ "$reached" -eq 0 ] || fail "$label: a client of the Ardour host test connected to display :0, which it was not given"
    echo "=== $label: passed, and no client reached :0"
}

run "DISPLAY set to the pass's display ($pass_display)" "$pass_display"
run "no DISPLAY" ""
echo "PASS"
