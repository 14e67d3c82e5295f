#!/usr/bin/env bash
# Installs the factory presets into the Presets folder where Vexillo looks for them:
#   <documents>/Quenbridge Dudavo/Vexillo/Presets
# <documents> is the desktop's documents folder, resolved as the plug-in does: the first XDG_DOCUMENTS_DIR
# of ~/.config/user-dirs.dirs when that folder exists, else ~/Documents. Factory files are replaced;
# "User Presets" is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${HOME:-}" ] || [ "${HOME#/}" = "$HOME" ]; then
    echo "install-presets: HOME is not an absolute path; nothing installed" >&2
    exit 1
fi

docs="$HOME/Documents"
dirs="$HOME/.config/user-dirs.dirs"
if [ -f "$dirs" ]; then
    line=$(grep -E '^[[:space:]]*XDG_DOCUMENTS_DIR[[:space:]]*=' "$dirs" | head -n 1 || true)
    if [ -n "$line" ]; then
        value=${line#*=}
        value=${value#\"}
        value=${value%\"}
        value=${value//\$HOME/$HOME}
        # Taken only when it names an existing folder, as the plug-in does.
        if [ "${value#/}" != "$value" ] && [ -d "$value" ]; then
            docs="$value"
        fi
    fi
fi

if [ "$docs" = "/" ] || [ "$docs" = "$HOME" ]; then
    echo "install-presets: no usable documents folder; nothing installed" >&2
    exit 1
fi

target="$docs/Quenbridge Dudavo/Vexillo/Presets"
mkdir -p "$target/User Presets"
(cd resources/presets && find . -type f -name '*.sketch' -print0) |
    while IFS= read -r -d '' file; do
        mkdir -p "$target/$(dirname "$file")"
        cp -f "resources/presets/$file" "$target/$file"
    done
echo "Installed the factory presets into $target"
