#!/usr/bin/env bash
# Installs the Debian 12 packages Vexillo needs, then fetches the design's fonts into this clone.
#   scripts/install-deps.sh                   what building and running need (scripts/packages-run.txt)
#   scripts/install-deps.sh --test            that and what testing needs (scripts/packages-test.txt)
#   ... --packages-only                       the packages alone, no fonts
# Idempotent: apt is asked nothing when nothing is missing. Root is needed only to install missing packages:
# a normal user is asked for it through sudo for apt alone; the fonts are fetched as whoever runs this.
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(scripts/packages-run.txt)
fonts=1
for arg in "$@"; do
    case "$arg" in
        --test) lists+=(scripts/packages-test.txt) ;;
        --packages-only) fonts=0 ;;
        *) echo "install-deps: unknown option $arg (known: --test, --packages-only)" >&2; exit 2 ;;
    esac
done

packages=()
for list in "${lists[@]}"; do
    while read -r p; do
        p="${p%%#*}"
        p="${p//[[:space:]]/}"
        [ -n "$p" ] && packages+=("$p")
    done < "$list"
done
# npm fetches the design's fonts; a machine may already carry its own Node.js with npm.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "install-deps: these packages are missing and sudo is not installed. As root, run:" >&2
            echo "  apt-get install ${missing[*]}" >&2
            exit 1
        fi
        echo "install-deps: installing packages needs root: sudo asks for your password"
        as_root=(sudo)
    fi
    # apt's progress is left out; its errors still show.
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
    echo "install-deps: installed ${#missing[@]} packages"
fi

# The design's fonts come from the npm registry, pinned and checksummed.
if [ "$fonts" = 1 ]; then
    scripts/fetch-fonts.sh
fi
