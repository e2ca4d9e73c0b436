#!/bin/sh
# SHA-256 of one large file through the built host (digestFiles) against `openssl dgst -sha256` on the
# same file, in one run, alternating, page cache warm; prints both throughputs and their ratio.
#
#   bench/digest-files.sh BUILD_DIR [SIZE_MIB] [RUNS]
#
# BUILD_DIR is a configured and built tree (target OrvaliserHost). SIZE_MIB defaults to 1024 (1 GiB),
# RUNS to 3; the best run of each counts. Everything happens in a temporary HOME removed afterwards.
set -eu

build=${1:?usage: digest-files.sh BUILD_DIR [SIZE_MIB] [RUNS]}
size_mib=${2:-1024}
runs=${3:-3}
build=$(cd "$build" && pwd)
host=$build/host/OrvaliserHost
[ -x "$host" ] || { echo "missing $host (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"

now() { date +%s%N; }

file="$work/large.bin"
echo "Writing $size_mib MiB of random bytes..."
openssl enc -aes-128-ctr -pass pass:bench -nosalt -pbkdf2 -in /dev/zero 2>/dev/null | head -c $((size_mib * 1048576)) > "$file"
cat "$file" > /dev/null   # into the page cache, for both sides alike

python3 - "$file" > "$work/request.bin" <<'PY'
import json, struct, sys
text = json.dumps({"action": "digestFiles", "hash": "SHA-256", "files": [sys.argv[1]]}).encode()
sys.stdout.buffer.write(struct.pack("<I", len(text)) + text)
PY

best_host=
best_openssl=
for run in $(seq 1 "$runs"); do
    start=$(now)
    "$host" chrome-extension://bench/ < "$work/request.bin" > "$work/answer.bin"
    end=$(now)
    elapsed=$(( (end - start) / 1000 ))
    if [ -z "$best_host" ] || [ "$elapsed" -lt "$best_host" ]; then best_host=$elapsed; fi

    start=$(now)
    openssl dgst -sha256 -binary "$file" | base64 > "$work/openssl.txt"
    end=$(now)
    elapsed=$(( (end - start) / 1000 ))
    if [ -z "$best_openssl" ] || [ "$elapsed" -lt "$best_openssl" ]; then best_openssl=$elapsed; fi
done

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
