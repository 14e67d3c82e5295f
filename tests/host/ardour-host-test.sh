#!/usr/bin/env bash
# Loads the built Vexillo.vst3 in Ardour 7, headless, and runs ardour/vexillo_in_ardour.lua against it.
# Usage: ardour-host-test.sh <path to Vexillo.vst3>
#
# Everything happens in a temporary HOME: the bundle is copied to ~/.vst3 (where Ardour looks), the
# helper DSP scripts go to Ardour's user script folder, and the session is created under it.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bundle="${1:?usage: ardour-host-test.sh <path to Vexillo.vst3>}"
ardour_lib=/usr/lib/ardour7
scanner="$ardour_lib/ardour-vst3-scanner"

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -d "$bundle" ] || fail "no bundle at $bundle (build the Vexillo_VST3 target first)"
command -v ardour7-lua >/dev/null || fail "ardour7-lua not found (Debian package ardour; scripts/install-deps.sh installs it)"
[ -x "$scanner" ] || fail "$scanner not found (Debian package ardour)"

# Nothing here shows a window, but the plug-in (JUCE), the scanner and ardour7-lua all open an X connection,
# and given no DISPLAY they open one to :0, whatever server is there: when it ends while they hold it,
# Xlib's I/O error handler exits them. So they run on the display given (the test pass's, which outlives
# ctest), or without one on a display of their own that ends with this script (xvfb-run -a, from :99 up).
if [ -z "${DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null || fail "no DISPLAY, and no xvfb-run to start one (scripts/install-deps.sh --test installs it)"
    exec xvfb-run -a bash "$0" "$@"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vexillo-ardour-XXXXXX")"
trap 'rm -rf "$work"' EXIT

export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME VST3_PATH
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7/scripts"

cp -r "$bundle" "$HOME/.vst3/Vexillo.vst3"
# Ardour trusts its plug-in cache only for a bundle older than the cache entry.
find "$HOME/.vst3/Vexillo.vst3" -exec touch -h -d '2000-01-01 00:00:00' {} +
cp "$here/ardour/vexillo_test_feed.lua" "$here/ardour/vexillo_test_capture.lua" "$HOME/.config/ardour7/scripts/"

# ardour7-lua reads the cache but never scans: index the bundle first.
if ! LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
        timeout 60 "$scanner" -q -f "$HOME/.vst3/Vexillo.vst3" >"$work/scan.log" 2>&1; then
    cat "$work/scan.log" >&2
    fail "ardour-vst3-scanner could not index the bundle"
fi

status=0
VEXILLO_ARDOUR_SESSION="$work/session" timeout 120 ardour7-lua "$here/ardour/vexillo_in_ardour.lua" \
    >"$work/ardour.log" 2>&1 || status=$?
cat "$work/ardour.log"

[ "$status" -ne 124 ] || fail "ardour7-lua did not finish within 120 s"
grep -q '^VexilloArdour: RESULT ok$' "$work/ardour.log" \
    || fail "the Ardour session script did not report success (exit status $status)"
