#!/usr/bin/env bash
# Installs a built Vexillo.vst3 into ~/.vst3, where Linux hosts look for VST3 plug-ins, and the factory
# presets into the documents folder (scripts/install-presets.sh). This is scripts/run.sh's install step.
#   scripts/install-plugin.sh [path/to/Vexillo.vst3]     default: the bundle scripts/run.sh builds
# Started through sudo, it installs for the user who called sudo, as that user. The old bundle is replaced
# whole (no stale files survive); the presets' "User Presets" folder is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    exec runuser -u "$SUDO_USER" -- "$PWD/scripts/install-plugin.sh" "$@"
fi

bundle="${1:-build-app/Vexillo_artefacts/Release/VST3/Vexillo.vst3}"
bundle="${bundle%/}"
if [ ! -f "$bundle/Contents/x86_64-linux/Vexillo.so" ]; then
    echo "install-plugin: no built Vexillo.vst3 at $bundle (scripts/run.sh builds it); nothing installed" >&2
    exit 1
fi
if [ -z "${HOME:-}" ] || [ "${HOME#/}" = "$HOME" ]; then
    echo "install-plugin: HOME is not an absolute path; nothing installed" >&2
    exit 1
fi

vst3="$HOME/.vst3"
mkdir -p "$vst3"
# Copied beside the target first, then swapped in, so an interrupted copy never leaves half a bundle.
staging="$vst3/.Vexillo.vst3.installing"
rm -rf "$staging"
cp -R "$bundle" "$staging"
if ! rm -rf "$vst3/Vexillo.vst3" 2>/dev/null; then
    rm -rf "$staging"
    echo "install-plugin: cannot replace $vst3/Vexillo.vst3 (owned by $(stat -c %U "$vst3/Vexillo.vst3"));" \
         "remove it (sudo rm -rf '$vst3/Vexillo.vst3') and run again" >&2
    exit 1
fi
mv "$staging" "$vst3/Vexillo.vst3"
echo "Installed the plug-in into $vst3/Vexillo.vst3"

scripts/install-presets.sh
