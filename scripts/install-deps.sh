#!/usr/bin/env bash
# Installs the Debian packages that building and testing Kestrune needs, when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config procps
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev nlohmann-json3-dev
  libplist-dev libicns-dev libpng-dev
  clang-format
)
# Optional: clang builds the libFuzzer targets.
if [ "${KESTRUNE_FUZZ:-0}" = 1 ]; then packages+=(clang libclang-rt-14-dev); fi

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
