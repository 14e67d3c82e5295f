#!/usr/bin/env bash
# Installs what Vexillo needs to build and test on Debian 12 (run as root). Idempotent: packages already
# present are not touched, and apt is asked nothing when nothing is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source
    libasound2-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxtst-dev
    libfreetype-dev libfontconfig1-dev libgl-dev
    fonts-dejavu-core fontconfig-config
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils
)
# npm fetches the design's fonts; a machine may already carry its own Node.js with npm.
command -v npm >/dev/null || packages+=(nodejs npm)
if [ -f scripts/packages-extra.txt ]; then
    while read -r p; do [ -n "$p" ] && [ "${p#\#}" = "$p" ] && packages+=("$p"); done < scripts/packages-extra.txt
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The design's fonts come from the npm registry, pinned and checksummed.
if [ -x scripts/fetch-fonts.sh ]; then
    scripts/fetch-fonts.sh
fi
