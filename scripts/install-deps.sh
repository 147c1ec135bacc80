#!/usr/bin/env bash
# Installs everything the project needs on Debian 12 (apt-get; as root or through sudo): the build
# tools and libraries, and every program the tests call. It says what it installs; packages already
# installed are left alone.
set -euo pipefail
build=(
  build-essential cmake pkg-config
  qt6-base-dev fonts-dejavu-core zlib1g-dev libdeflate-dev libbz2-dev libcurl4-openssl-dev
)
tests=(
  libgtest-dev libgmock-dev
  # the sanitized build and the fuzz targets: clang with its sanitizer and libFuzzer runtimes
  clang-14 libclang-rt-14-dev
  # the peers: zip readers and writers, XMODEM, the FTP server, cross-checks of the ciphers
  zip unzip 7zip libarchive-tools lrzsz python3 python3-pyftpdlib socat libcrypto++-dev libssl-dev
  # programs the tests run: ip (dial-up links on tun devices), pkill, setpriv and flock
  iproute2 procps util-linux
)
missing=()
for p in "${build[@]}" "${tests[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "install-deps: every package the build and the tests need is installed"
  exit 0
fi
echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
$sudo_cmd apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "install-deps: done"
