#!/usr/bin/env bash
# Installs everything the project needs on Debian 12: build tools, libraries and the test peers.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  # the sanitized build and the fuzz targets: clang with its sanitizer and libFuzzer runtimes
  clang-14 libclang-rt-14-dev
  qt6-base-dev fonts-dejavu-core zlib1g-dev libdeflate-dev libbz2-dev libgtest-dev libgmock-dev libcurl4-openssl-dev
  # test peers
  zip unzip 7zip libarchive-tools lrzsz python3 python3-pyftpdlib socat procps libcrypto++-dev libssl-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
