#!/usr/bin/env bash
# Fetches the four typefaces the design embeds and stores them under the file names the layout expects.
# DM Sans and Roboto are open-licensed (SIL OFL / Apache 2.0) but not packaged by Debian; the npm registry
# carries them as static TrueType files. Versions and checksums are pinned: a changed upstream file fails
# the check instead of silently changing the look. Idempotent: fonts already in place with the right
# checksum are left alone. Run from anywhere; writes <repo>/.deps/fonts.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
font_dir="${repo_root}/.deps/fonts"

dmsans_pkg="@expo-google-fonts/dm-sans@0.4.2"
dmsans_tgz="expo-google-fonts-dm-sans-0.4.2.tgz"
dmsans_tgz_sha256="f682e0150a070a118b8b113ca64974a6ced7e514d9d8af6ee95619804b48b352"
roboto_pkg="@expo-google-fonts/roboto@0.4.3"
roboto_tgz="expo-google-fonts-roboto-0.4.3.tgz"
roboto_tgz_sha256="d5fabe7f5e706dc3c6b4e39687c5a45f1b25975dd689d8d850a97f41a00fa85f"

# design file name | tarball | path inside the tarball | sha256 of the font
fonts=(
    "DMSans-VariableFont_opsz,wght.ttf|${dmsans_tgz}|package/400Regular/DMSans_400Regular.ttf|20ccb90498d8ca511bb0be31a74eccd5f29fbe1161852ef72781b703929e98ec"
    "DMSans-Bold.ttf|${dmsans_tgz}|package/700Bold/DMSans_700Bold.ttf|3764a2ce62fa95596c3315c1a0ca379e7cf827ed397c97fc036925b9b20b74dc"
    "DMSans-Italic-VariableFont_opsz,wght.ttf|${dmsans_tgz}|package/400Regular_Italic/DMSans_400Regular_Italic.ttf|2677138afc090d2b5e401bb107347601bb7eb015853be564c4cbfdf021de690a"
    "Roboto-VariableFont_wdth,wght.ttf|${roboto_tgz}|package/400Regular/Roboto_400Regular.ttf|15256405ecb0d880678833a582760efad538ab2932318b52c8105b267d159459"
)

sha_of() { sha256sum "$1" | cut -d' ' -f1; }

all_present() {
    local entry name sum
    for entry in "${fonts[@]}"; do
        IFS='|' read -r name _ _ sum <<<"${entry}"
        [[ -f "${font_dir}/${name}" && "$(sha_of "${font_dir}/${name}")" == "${sum}" ]] || return 1
    done
}

if all_present; then
    echo "fetch-fonts: fonts already in ${font_dir}"
    exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
    if [[ "$(id -u)" -ne 0 ]]; then
        echo "fetch-fonts: npm is missing; install it (apt-get install npm) or run as root" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

# npm's own report of a failed fetch is long (a stack trace); its first lines name the cause.
explain_npm_failure() {
    local pkg="$1" log="$2" registry
    registry="$(npm config get registry 2>/dev/null || echo "the npm registry")"
    {
        echo "fetch-fonts: could not fetch ${pkg} from the npm registry (${registry}); npm said:"
        grep -E '^npm (error|ERR!)' "${log}" | grep -vE '^npm (error|ERR!) +at ' | head -n 4 | sed 's/^/    /'
        echo "fetch-fonts: the design's fonts (DM Sans and Roboto) come from that registry, and the build needs them."
        echo "  Check that this machine reaches ${registry} (behind a proxy: npm config set proxy and https-proxy),"
        echo "  then run scripts/fetch-fonts.sh again. Without access, copy .deps/fonts from a clone where it worked"
        echo "  into ${font_dir}; the checksums are checked all the same."
    } >&2
}

fetch_tarball() {
    local pkg="$1" tgz="$2" want="$3"
    if [[ ! -f "${work}/${tgz}" ]]; then
        if ! (cd "${work}" && npm pack --loglevel=error "${pkg}" >"${work}/npm.log" 2>&1); then
            explain_npm_failure "${pkg}" "${work}/npm.log"
            exit 1
        fi
    fi
    local got
    got="$(sha_of "${work}/${tgz}")"
    if [[ "${got}" != "${want}" ]]; then
        echo "fetch-fonts: checksum mismatch for ${tgz}: ${got}" >&2
        exit 1
    fi
}

fetch_tarball "${dmsans_pkg}" "${dmsans_tgz}" "${dmsans_tgz_sha256}"
fetch_tarball "${roboto_pkg}" "${roboto_tgz}" "${roboto_tgz_sha256}"

mkdir -p "${font_dir}"
for entry in "${fonts[@]}"; do
    IFS='|' read -r name tgz inner sum <<<"${entry}"
    mkdir -p "${work}/x"
    tar -xzf "${work}/${tgz}" -C "${work}/x" "${inner}"
    got="$(sha_of "${work}/x/${inner}")"
    if [[ "${got}" != "${sum}" ]]; then
        echo "fetch-fonts: checksum mismatch for ${inner}: ${got}" >&2
        exit 1
    fi
    # Write next to the target and rename, so an interrupted run never leaves a truncated font behind.
    cp "${work}/x/${inner}" "${font_dir}/.${name}.tmp"
    mv -f "${font_dir}/.${name}.tmp" "${font_dir}/${name}"
done

echo "fetch-fonts: installed $(ls "${font_dir}" | wc -l) fonts into ${font_dir}"
