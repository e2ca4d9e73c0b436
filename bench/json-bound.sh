#!/bin/sh
# Sends the built host the largest framed requests (64 MiB) of the shapes that cost a JSON reader most
# (tiny array elements, empty objects, deep nesting) and a normal request, and prints the median wall time
# of RUNS runs (default 5), the peak memory (GNU time's maximum resident set) and the exit code. The bound
# on JSON values refuses the large ones (exit code 255, no answer) before the reader builds anything. The
# peer is python3 reading the tiny-elements frame once and counting its commas.
#
#   [RUNS=N] bench/json-bound.sh BUILD_DIR
#
# BUILD_DIR is a configured and built tree (target OrvaliserHost); use a build without sanitizers.
set -eu

build=${1:?usage: json-bound.sh BUILD_DIR}
build=$(cd "$build" && pwd)
host=$build/host/OrvaliserHost
[ -x "$host" ] || { echo "missing $host (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is needed (Debian package: time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$TMPDIR"

# frame NAME PREFIX UNIT SUFFIX: a framed request of at most 64 MiB, PREFIX, UNIT repeated, SUFFIX.
frame() {
    python3 - "$work/$1" "$2" "$3" "$4" <<'PY'
import struct, sys
path, prefix, unit, suffix = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode(), sys.argv[4].encode()
limit = 64 * 1024 * 1024
count = (limit - len(prefix) - len(suffix)) // len(unit) if unit else 0
body = prefix + unit * count + suffix
with open(path, "wb") as f:
    f.write(struct.pack("<I", len(body)) + body)
PY
}

frame tiny-elements '{"action":"getVersion","pad":[0' ',0' ']}'
frame empty-objects '{"action":"getVersion","pad":[{}' ',{}' ']}'
frame deep-nesting '{"action":"getVersion","pad":' '[' ''
frame normal '{"action":"getVersion"' '' '}'

runs=${RUNS:-5}
peer='import sys; print(sys.stdin.buffer.read().count(b","))'

# measure NAME INPUT COMMAND...: median seconds of $runs runs, the largest peak, the last exit code and
# answer size.
measure() {
    name=$1 input=$2
    shift 2
    : >"$work/times"
    peak=0
    i=0
    while [ "$i" -lt "$runs" ]; do
        set +e
        start=$(date +%s%N)
        /usr/bin/time -f '%M' -o "$work/time" "$@" <"$input" >"$work/out" 2>/dev/null
        code=$?
        end=$(date +%s%N)
        set -e
        echo $(((end - start) / 1000)) >>"$work/times"
        # GNU time puts "Command exited with non-zero status N" before its own line.
        kib=$(tail -n 1 "$work/time")
        [ "$kib" -gt "$peak" ] && peak=$kib
        i=$((i + 1))
    done
    micros=$(sort -n "$work/times" | sed -n "$(((runs + 1) / 2))p")
    printf '%-16s %10s %12s %6s %s\n' "$name" "$(printf '%d.%03d' $((micros / 1000000)) $((micros / 1000 % 1000)))" \
        "$((peak / 1024))" "$code" "$(wc -c <"$work/out")"
}

printf '%-16s %10s %12s %6s %s\n' request seconds peak-MiB exit answer-bytes
for name in tiny-elements empty-objects deep-nesting normal; do
    measure "$name" "$work/$name" "$host" chrome-extension://bench/
done
measure python3-peer "$work/tiny-elements" python3 -c "$peer"
