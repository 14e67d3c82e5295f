#!/usr/bin/env bash
# The Ardour host test (ardour-host-test.sh) with an X server on display :0, as one started by another test
# or another user may be, and may end at any moment. Xlib reaches :0 from any client given no DISPLAY (JUCE,
# the plug-in scanner and ardour7-lua do); a client that holds a connection when the server ends is exited
# by Xlib's I/O error handler. The Ardour test must not use :0 at all: it runs on the display it is given,
# or on one of its own.
#
# Usage: ardour-display-test.sh <ardour-host-test.sh> <path to Vexillo.vst3>
#
# Everything runs in a network and mount namespace of its own: the abstract X sockets belong to the network
# namespace, and a private tmpfs on /tmp/.X11-unix holds the path sockets, so display :0 and the stand-in
# for the test pass's display (:99, as xvfb-run gives) are this test's own whatever else runs on the
# machine. The servers run without lock files (-nolock), which live in the shared /tmp. Two runs: with
# DISPLAY set to the pass's display, and with none (the test then starts a display of its own).
# In each, :0 is up from before the run starts until it has ended, and its server writes every connection
# to it in its log: the run must pass, and no client may have connected to :0 at any time.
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

# Starts Xvfb on display :0 with every connection to it in its log, $display_0_log (-audit 4: a line for
# each client that connects, and for each connection that closes, whether or not its client said a word).
# It says that it is ready on a pipe (-displayfd) rather than being asked, so nothing of this script ever
# connects to it: any connection in its log is a client's. Its pid in $display_0.
start_display_0() {
    local ready number=""
    ready="$(mktemp -u)"
    mkfifo "$ready" || fail "could not make a pipe for :0 to say it is ready"
    display_0_log="$(mktemp)"
    Xvfb :0 -nolock -nolisten tcp -audit 4 -displayfd 3 -screen 0 1280x1024x24 \
        3>"$ready" >/dev/null 2>"$display_0_log" &
    display_0=$!
    servers+=("$display_0")
    # The pipe ends without a number when the server ends before it is ready; the limit ends a hang.
    read -r -t 60 number <"$ready"
    rm -f "$ready"
    [ "$number" = 0 ] || fail "Xvfb on :0 did not start: $(cat "$display_0_log")"
}

# The lines of :0's log that record a client's connection.
connections_to_display_0() {
    grep -E '^AUDIT: .*: client [0-9]+ ' "$display_0_log"
}

start_server 99
pass_display=":99"

run() {
    local label="$1" display="$2"
    echo "=== $label"
    start_display_0

    local log status
    log="$(mktemp)"
    if [ -n "$display" ]; then
        DISPLAY="$display" bash "$host_test" "$bundle" >"$log" 2>&1
    else
        env -u DISPLAY bash "$host_test" "$bundle" >"$log" 2>&1
    fi
    status=$?
    cat "$log"
    rm -f "$log"

    # A connection still open, whose client has sent nothing yet, has no line in the log; the socket shows it.
    local held up=1
    held="$(clients_of_display_0)"
    kill -0 "$display_0" 2>/dev/null || up=0
    kill "$display_0" 2>/dev/null
    wait "$display_0" 2>/dev/null
    local connections
    connections="$(connections_to_display_0)"
    rm -f "$display_0_log"
    [ "$up" -eq 1 ] || fail "$label: the server on :0 ended during the run, so what connected after it went unseen"
    if [ -n "$connections" ] || [ "$held" -gt 0 ]; then
        fail "$label: a client of the Ardour host test connected to display :0, which it was not given:" \
            "${connections:-$held connection(s) held, no setup sent}"
    fi
    [ "$status" -eq 0 ] || fail "$label: the Ardour host test failed (exit status $status) with a server on :0 beside it"
    echo "=== $label: passed, and no client connected to :0"
}

run "DISPLAY set to the pass's display ($pass_display)" "$pass_display"
run "no DISPLAY" ""
echo "PASS"
