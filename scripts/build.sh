#!/usr/bin/env bash
# build.sh [release|asan]: configures (once) and builds into build/<kind>; prints the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
dir="$top/build/$kind"
case "$kind" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIS_SANITIZE=OFF) ;;
  asan)    opts=(-DCMAKE_BUILD_TYPE=Debug -DORVALIS_SANITIZE=ON) ;;
  *) echo "usage: build.sh [release|asan]" >&2; exit 2 ;;
esac
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$dir" "${opts[@]}" >&2
fi
cmake --build "$dir" -j "$(nproc)" >&2
echo "$dir"
