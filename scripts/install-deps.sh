#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and this machine lacks.
# As root it runs apt-get itself (one apt-get update first); otherwise it prints the line to run and stops.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libssl-dev openssl libnss3-dev libnss3-tools
  libboost-filesystem-dev libboost-system-dev libboost-regex-dev
  libboost-iostreams-dev libboost-dev
  libjsoncpp-dev libeasyloggingpp-dev libcurl4-openssl-dev libp11-kit-dev
  libgtk-3-dev libgtest-dev libgmock-dev libbenchmark-dev
  softhsm2 opensc default-jdk-headless xvfb xdotool xxd binutils strace
  python3 util-linux
  xdg-user-dirs
  clang libclang-rt-14-dev llvm-14 time
  imagemagick xclip locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && $line" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
