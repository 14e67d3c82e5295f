#!/usr/bin/env bash
# The font fetch without the npm registry: a copy of scripts/fetch-fonts.sh in a throw-away clone layout,
# pointed at a registry nobody answers (127.0.0.1 port 9), must fail and say what failed (the package, the
# registry, npm's reason) and what to do, and must leave no font behind. Exits 77 (skipped) without npm.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
command -v npm >/dev/null || { echo "SKIP npm is not installed"; exit 77; }

source "$repo/tests/scripts/checks.sh" # $work, check, finish_checks

mkdir -p "$work/clone/scripts" "$work/home"
cp "$repo/scripts/fetch-fonts.sh" "$work/clone/scripts/"
registry="http://127.0.0.1:9/"
# Its own home and npm cache, so no user setting or cached package answers in the registry's place.
env HOME="$work/home" npm_config_userconfig="$work/home/.npmrc" npm_config_cache="$work/npm-cache" \
    npm_config_registry="$registry" npm_config_fetch_retries=0 \
    "$work/clone/scripts/fetch-fonts.sh" >"$work/out" 2>"$work/err"
rc=$?
echo "--- what the script printed on stderr:"
cat "$work/err"
echo "---"

says() { grep -qF -- "$1" "$work/err"; }
check "fails" test "$rc" -ne 0
check "names the package it could not fetch" says "could not fetch @expo-google-fonts/dm-sans@0.4.2"
check "names the registry it tried" says "$registry"
check "passes on npm's reason" says "ECONNREFUSED"
check "says how to retry" says "run scripts/fetch-fonts.sh again"
check "says where the fonts go instead" says "$work/clone/.deps/fonts"
check "no stack trace" bash -c "! grep -q '    at ' '$work/err'"
check "leaves no font behind" test -z "$(find "$work/clone" -name '*.ttf' -print -quit)"

finish_checks fetch-fonts
