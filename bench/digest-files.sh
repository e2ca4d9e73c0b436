#!/bin/sh
# SHA-256 through the built host (digestFiles) against `openssl dgst -sha256`, in one run, alternating,
# page cache warm: one large file (both throughputs and their ratio), then many small files in one
# request against one openssl process over the same files (both times and their ratio).
#
#   bench/digest-files.sh BUILD_DIR [SIZE_MIB] [RUNS] [FILES]
#
# BUILD_DIR is a configured and built tree (target OrvaliserHost). SIZE_MIB defaults to 1024 (1 GiB),
# RUNS to 3, FILES (of 2 KiB each) to 2000; the best run of each counts. Everything happens in a
# temporary HOME removed afterwards.
set -eu

build=${1:?usage: digest-files.sh BUILD_DIR [SIZE_MIB] [RUNS] [FILES]}
size_mib=${2:-1024}
runs=${3:-3}
count=${4:-2000}
build=$(cd "$build" && pwd)
host=$build/host/OrvaliserHost
[ -x "$host" ] || { echo "missing $host (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"

now() { date +%s%N; }

# compare HOST_CMD OPENSSL_CMD: runs each RUNS times, alternating; sets best_host and best_openssl (µs).
compare() {
    best_host=
    best_openssl=
    for run in $(seq 1 "$runs"); do
        for side in host openssl; do
            start=$(now)
            if [ "$side" = host ]; then eval "$1"; else eval "$2"; fi
            end=$(now)
            elapsed=$(( (end - start) / 1000 ))
            eval "best=\$best_$side"
            if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then eval "best_$side=$elapsed"; fi
        done
    done
}

file="$work/large.bin"
echo "Writing $size_mib MiB of random bytes..."
openssl enc -aes-128-ctr -pass pass:bench -nosalt -pbkdf2 -in /dev/zero 2>/dev/null | head -c $((size_mib * 1048576)) > "$file"
cat "$file" > /dev/null   # into the page cache, for both sides alike

python3 - "$file" > "$work/request.bin" <<'PY'
import json, struct, sys
text = json.dumps({"action": "digestFiles", "hash": "SHA-256", "files": [sys.argv[1]]}).encode()
sys.stdout.buffer.write(struct.pack("<I", len(text)) + text)
PY

compare '"$host" chrome-extension://bench/ < "$work/request.bin" > "$work/answer.bin"' \
        'openssl dgst -sha256 -binary "$file" | base64 > "$work/openssl.txt"'

hash=$(python3 - "$work/answer.bin" <<'PY'
import json, sys
answer = json.loads(open(sys.argv[1], "rb").read()[4:])
print(answer["result"][0]["hash"])
PY
)
[ "$hash" = "$(cat "$work/openssl.txt")" ] || { echo "digests differ: host $hash, openssl $(cat "$work/openssl.txt")" >&2; exit 1; }

echo "file: $size_mib MiB, SHA-256, best of $runs runs, page cache warm"
awk -v t="$best_host" -v m="$size_mib" 'BEGIN { printf "host digestFiles: %.3f s, %.0f MiB/s (whole process)\n", t / 1e6, m / (t / 1e6) }'
awk -v t="$best_openssl" -v m="$size_mib" 'BEGIN { printf "openssl dgst -sha256: %.3f s, %.0f MiB/s\n", t / 1e6, m / (t / 1e6) }'
awk -v h="$best_host" -v o="$best_openssl" 'BEGIN { printf "throughput ratio host/openssl: %.2f\n", o / h }'

# Many small files: one request naming them all, one openssl process over them all.
mkdir "$work/small"
python3 - "$work/small" "$count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(2048))
PY
python3 - "$work/small" > "$work/request-small.bin" <<'PY'
import json, os, struct, sys
folder = sys.argv[1]
files = [os.path.join(folder, name) for name in sorted(os.listdir(folder))]
text = json.dumps({"action": "digestFiles", "hash": "SHA-256", "files": files}).encode()
sys.stdout.buffer.write(struct.pack("<I", len(text)) + text)
PY
cat "$work"/small/* > /dev/null

compare '"$host" chrome-extension://bench/ < "$work/request-small.bin" > "$work/answer-small.bin"' \
        '(cd "$work/small" && openssl dgst -sha256 -r -- *) > "$work/openssl-small.txt"'

python3 - "$work/answer-small.bin" "$work/openssl-small.txt" <<'PY' || { echo "digests of the small files differ" >&2; exit 1; }
import base64, json, sys
answer = json.loads(open(sys.argv[1], "rb").read()[4:])
host = [base64.b64decode(r["hash"]).hex() for r in answer["result"]]
theirs = [line.split()[0] for line in open(sys.argv[2])]
sys.exit(0 if host == theirs else 1)
PY

echo "files: $count of 2 KiB, SHA-256, one request against one openssl process, best of $runs runs"
awk -v t="$best_host" 'BEGIN { printf "host digestFiles: %.1f ms (whole process)\n", t / 1e3 }'
awk -v t="$best_openssl" 'BEGIN { printf "openssl dgst -sha256: %.1f ms\n", t / 1e3 }'
awk -v h="$best_host" -v o="$best_openssl" 'BEGIN { printf "time ratio host/openssl: %.2f\n", h / o }'
