#!/usr/bin/env bash
# Installs the Debian packages that building and testing Kestrune needs, when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config procps
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libxcb1-dev nlohmann-json3-dev
  libplist-dev libicns-dev libpng-dev
  clang-format
)
# The interface: SVG glyphs and Qt's own German texts.
packages+=(qt6-svg-dev qt6-translations-l10n)
# The menus' test against a real X server of its own.
packages+=(xvfb)
# Optional: clang builds the libFuzzer targets.
if [ "${KESTRUNE_FUZZ:-0}" = 1 ]; then packages+=(clang libclang-rt-14-dev); fi

# Fonts and glyphs: fetched from npm at pinned versions, checked against pinned hashes and unpacked
# (only the files in use, with their licences) into the git-ignored third_party/ folder.
fetch_third_party() {
  local root dest work
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  dest="$root/third_party"
  # package@version, sha512 of the tarball (hex)
  local geist="geist@1.10.0"
  local geist_sha512="b1efff1d187c7aabc2bf98ed5a9a4d826b407a083db431c47cb24971deee2530c3d0f2cdc03dc770b4084865f392c98a18412a48e2b6980c54ddfa072c8d5f8d"
  local icons="@material-design-icons/svg@0.14.15"
  local icons_sha512="ea76e3c06c32267a61c1052c709018ab0d5393af96f0abec80e01ec958332055d5b077e05f95f2a654d4719dbdc1b713532b0c3320948b52d8a6614a03f7bad6"
  local fonts=(
    geist-sans/Geist-Regular.ttf geist-sans/Geist-Medium.ttf geist-sans/Geist-SemiBold.ttf
    geist-sans/Geist-Bold.ttf geist-sans/Geist-Black.ttf
    geist-mono/GeistMono-Regular.ttf geist-mono/GeistMono-Medium.ttf
    geist-mono/GeistMono-SemiBold.ttf geist-mono/GeistMono-Bold.ttf
  )
  local glyphs=(
    abc account_tree add add_circle arrow_back arrow_downward arrow_upward block bookmark
    bookmark_add check check_circle chevron_left chevron_right close construction content_copy
    dangerous delete description desktop_access_disabled download drag_indicator error
    error_outline expand_less expand_more filter_list folder fullscreen fullscreen_exit history
    info ios_share lan lock lock_clock lock_open memory pause pause_circle photo_camera
    play_arrow play_circle privacy_tip push_pin remove remove_circle report schedule search
    settings short_text speed stop stop_circle system_update terminal timeline tune
    vertical_split view_sidebar visibility visibility_off warning wifi
  )
  local stamp="$dest/.stamp"
  local want="$geist $geist_sha512 $icons $icons_sha512 ${fonts[*]} ${glyphs[*]}"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then return 0; fi
  command -v npm >/dev/null || { echo "npm is needed to fetch the fonts and glyphs" >&2; exit 1; }

  work="$(mktemp -d)"
  trap 'rm -rf "$work"' RETURN
  fetch() {  # spec, sha512 -> unpacked package folder
    local tarball
    tarball="$(cd "$work" && npm pack --silent "$1" | tail -n 1)"
    if [ "$(sha512sum "$work/$tarball" | cut -d' ' -f1)" != "$2" ]; then
      echo "sha512 mismatch for $1; refusing to unpack it" >&2; exit 1
    fi
    mkdir -p "$work/${tarball%.tgz}"
    tar -xzf "$work/$tarball" -C "$work/${tarball%.tgz}" --no-same-owner --no-same-permissions
    echo "$work/${tarball%.tgz}/package"
  }
  local pkg
  rm -rf "$dest.new"
  mkdir -p "$dest.new/geist" "$dest.new/material-icons/filled" "$dest.new/material-icons/outlined"
  pkg="$(fetch "$geist" "$geist_sha512")"
  for f in "${fonts[@]}"; do cp "$pkg/dist/fonts/$f" "$dest.new/geist/"; done
  cp "$pkg/LICENSE.txt" "$dest.new/geist/LICENSE.txt"
  pkg="$(fetch "$icons" "$icons_sha512")"
  for g in "${glyphs[@]}"; do
    for style in filled outlined; do cp "$pkg/$style/$g.svg" "$dest.new/material-icons/$style/"; done
  done
  cp "$pkg/LICENSE" "$dest.new/material-icons/LICENSE"
  echo "$want" >"$dest.new/.stamp"
  rm -rf "$dest"
  mv "$dest.new" "$dest"
  echo "Fonts and glyphs unpacked into $dest"
}
fetch_third_party

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
