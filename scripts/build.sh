#!/usr/bin/env bash
# build.sh [release|asan] [TARGET...]: configures (once) and builds into build/<kind> (all targets, or
# the ones named); prints the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
[ $# -gt 0 ] && shift
dir="$top/build/$kind"
case "$kind" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIS_SANITIZE=OFF) ;;
  asan)    opts=(-DCMAKE_BUILD_TYPE=Debug -DORVALIS_SANITIZE=ON) ;;
  *) echo "usage: build.sh [release|asan]" >&2; exit 2 ;;
esac
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$dir" "${opts[@]}" >&2
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}" >&2
echo "$dir"
