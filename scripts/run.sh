#!/usr/bin/env bash
# For musicians: installs what is missing, builds Vexillo (Release) in build-app/, installs Vexillo.vst3
# into ~/.vst3 and the factory presets into the documents folder, then runs the standalone app in the
# foreground until its window is closed.
#
# Run it as yourself: root is asked for (through sudo) only when packages are missing. Started with sudo,
# it installs the packages as root and does everything else as the user who called sudo, so the build,
# the fonts and the installed files belong to that user and land in that user's home.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

build=build-app
app="$repo/$build/Vexillo_artefacts/Release/Standalone/Vexillo"

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    scripts/install-deps.sh --packages-only
    # Folders an earlier run as root may have left in the clone go back to their user.
    for generated in "$build" build-release .deps; do
        if [ -e "$generated" ] && [ "$(stat -c %u "$generated")" = 0 ]; then
            chown -R "$SUDO_USER:" "$generated"
        fi
    done
    echo "run: packages are in place; building and installing as $SUDO_USER"
    exec runuser -u "$SUDO_USER" -- "$repo/scripts/run.sh" "$@"
fi

if [ ! -w . ]; then
    echo "run: this clone ($repo) is not writable by $(id -un); run it from a clone of your own" >&2
    exit 1
fi

scripts/install-deps.sh

# shellcheck source=scripts/ccache-launcher.sh
. scripts/ccache-launcher.sh
# Its own build folder: the benchmarks' build-release keeps its options (the README's recipe).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
      -DVEXILLO_BUILD_TESTS=OFF -DVEXILLO_BUILD_BENCHMARKS=OFF -DVEXILLO_BUILD_HOST_TOOLS=OFF
cmake --build "$build" --target Vexillo_VST3 Vexillo_Standalone

scripts/install-plugin.sh "$build/Vexillo_artefacts/Release/VST3/Vexillo.vst3"

if [ -z "${DISPLAY:-}" ]; then
    echo "run: no display here (DISPLAY is not set), so the Vexillo window cannot open."
    echo "run: the plug-in is installed; to open the standalone app later, from a desktop session run:"
    echo "  $app"
    exit 0
fi
if ! xdpyinfo >/dev/null 2>&1; then
    echo "run: the display $DISPLAY does not answer, so the Vexillo window cannot open."
    echo "run: the plug-in is installed; to open the standalone app later, from a desktop session run:"
    echo "  $app"
    exit 0
fi

echo "run: opening the Vexillo standalone app on display $DISPLAY; this command ends when you close it"
echo "run: (later, start it again with: $app)"
status=0
"$app" || status=$?
if [ "$status" -ne 0 ]; then
    echo "run: the Vexillo app ended with status $status" >&2
    exit "$status"
fi
echo "run: the Vexillo app was closed"
