#!/usr/bin/env bash
# The run script's install step (scripts/install-plugin.sh) into throw-away home folders: the bundle lands
# whole in ~/.vst3, the factory presets in the documents folder, a second install replaces stale files and
# keeps the user's presets, and a missing bundle installs nothing. Opens no window.
# Usage: install-plugin-test.sh <path to a built Vexillo.vst3>
set -uo pipefail

bundle="${1:?usage: install-plugin-test.sh <path to Vexillo.vst3>}"
bundle="$(cd "$bundle" && pwd)"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
install="$repo/scripts/install-plugin.sh"
factory="$repo/resources/presets"

source "$repo/tests/scripts/checks.sh" # $work, check, finish_checks

# Runs the install step with HOME set to $1 and no sudo in play; output goes to $1.log.
install_into() {
    local home="$1"
    shift
    env -u SUDO_USER -u XDG_DOCUMENTS_DIR HOME="$home" "$install" "$@" >"$home.log" 2>&1
}

same_tree() { diff -r "$1" "$2" >/dev/null; }

# Every factory preset, byte for byte, under the Presets folder $1.
factory_presets_in() {
    local presets="$1" file
    [ -d "$presets/User Presets" ] || return 1
    while IFS= read -r -d '' file; do
        cmp -s "$factory/$file" "$presets/$file" || return 1
    done < <(cd "$factory" && find . -type f -name '*.sketch' -print0)
}

home="$work/fresh"
mkdir -p "$home"
check "install into a fresh home succeeds" install_into "$home" "$bundle"
check "the bundle is in ~/.vst3 whole" same_tree "$bundle" "$home/.vst3/Vexillo.vst3"
check "the plug-in binary is where hosts load it" test -f "$home/.vst3/Vexillo.vst3/Contents/x86_64-linux/Vexillo.so"
presets="$home/Documents/Quenbridge Dudavo/Vexillo/Presets"
check "the factory presets are in ~/Documents" factory_presets_in "$presets"
check "no staging folder is left behind" test -z "$(find "$home/.vst3" -mindepth 1 -maxdepth 1 -name '.*')"

# A second install over an older one: stale bundle files go, edited factory presets are restored, the
# user's own presets stay.
touch "$home/.vst3/Vexillo.vst3/Contents/stale-file"
echo "<edited/>" >"$presets/Init.sketch"
mkdir -p "$presets/User Presets/Mine"
echo "<mine/>" >"$presets/User Presets/Mine/Song.sketch"
check "a second install succeeds" install_into "$home" "$bundle"
check "the second install leaves no stale bundle file" test ! -e "$home/.vst3/Vexillo.vst3/Contents/stale-file"
check "the second install restores the factory presets" factory_presets_in "$presets"
check "the second install keeps the user's presets" grep -qx "<mine/>" "$presets/User Presets/Mine/Song.sketch"

# A documents folder named in the desktop's user-dirs file is used, as the plug-in uses it.
home="$work/xdg"
mkdir -p "$home/.config" "$home/Dokumente"
echo 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"' >"$home/.config/user-dirs.dirs"
check "install with a user-dirs documents folder succeeds" install_into "$home" "$bundle"
check "the presets follow XDG_DOCUMENTS_DIR" factory_presets_in "$home/Dokumente/Quenbridge Dudavo/Vexillo/Presets"
check "nothing goes to ~/Documents then" test ! -e "$home/Documents"

# Refusals change nothing.
home="$work/nobundle"
mkdir -p "$home"
check "a missing bundle is refused" test "$(install_into "$home" "$work/absent/Vexillo.vst3"; echo $?)" -ne 0
check "the refusal says why" grep -q "no built Vexillo.vst3" "$home.log"
check "a refused install creates nothing" test -z "$(ls -A "$home")"
check "a relative HOME is refused" test "$(cd "$work" && env -u SUDO_USER HOME=relative "$install" "$bundle" >/dev/null 2>&1; echo $?)" -ne 0
check "the relative HOME got nothing" test ! -e "$repo/relative" -a ! -e "$work/relative"

finish_checks install-plugin
