#!/usr/bin/env bash
# run-host.sh [REQUEST-JSON]: installs what is missing, builds if needed, and hands the host one request
# through the browser framing (4-byte little-endian length, then the JSON text), as a browser does.
# Prints the exit code and the decoded answer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
dir=$("$top/scripts/build.sh" release OrvaliserHost)
request=${1:-'{"action":"getVersion"}'}

n=$(printf '%s' "$request" | wc -c)
frame=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((n & 255)) $(((n >> 8) & 255)) $(((n >> 16) & 255)) $(((n >> 24) & 255)))
out=$(mktemp)
trap 'rm -f "$out"' EXIT
set +e
{ printf "$frame"; printf '%s' "$request"; } | "$dir/host/OrvaliserHost" "chrome-extension://orvaliser/" >"$out"
code=$?
set -e
echo "exit code: $code"
if [ -s "$out" ]; then
  len=$(head -c 4 "$out" | od -An -tu4 | tr -d ' ')
  echo "answer length: $len"
  tail -c +5 "$out"
  echo
fi
