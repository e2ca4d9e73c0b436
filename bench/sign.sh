#!/bin/sh
# Signs one 1 KiB item (CMS attached, SHA-256, a personal-store key) through the built host, RUNS times,
# and `openssl cms -sign` on the same content with the same key and certificate, RUNS times; prints the
# median time of each and their ratio.
#
#   bench/sign.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is a configured and built tree (targets OrvaliserHost, make-test-pki, bench-seed-store,
# bench-seed-key); everything else happens in a temporary HOME that is removed afterwards.
set -eu

build=${1:?usage: sign.sh BUILD_DIR [RUNS]}
runs=${2:-30}
build=$(cd "$build" && pwd)
host=$build/host/OrvaliserHost
maker=$build/tests/pki/make-test-pki
seeder=$build/bench/bench-seed-store
keyseeder=$build/bench/bench-seed-key
set -- "$host" "$maker" "$seeder" "$keyseeder"
. "$(dirname "$0")/private-env.sh"

. "$(dirname "$0")/sign-setup.sh"

now() { date +%s%N; }
# Median of the numbers on standard input (microseconds).
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

: > "$work/host.times"
for run in $(seq 1 "$runs"); do
    start=$(now)
    "$host" chrome-extension://bench/ < "$work/request.bin" > /dev/null
    end=$(now)
    echo $(( (end - start) / 1000 )) >> "$work/host.times"
done

: > "$work/openssl.times"
for run in $(seq 1 "$runs"); do
    start=$(now)
    openssl cms -sign -binary -nodetach -md sha256 -in "$work/content.bin" -signer "$pki/person.pem" \
        -inkey "$pki/person.key.pem" -outform DER -out "$work/openssl.der"
    end=$(now)
    echo $(( (end - start) / 1000 )) >> "$work/openssl.times"
done

host_us=$(median < "$work/host.times")
openssl_us=$(median < "$work/openssl.times")
echo "1 KiB item, CMS attached, SHA-256, personal-store key (median of $runs runs, one process each)"
awk -v h="$host_us" -v o="$openssl_us" 'BEGIN {
    printf "host sign:        %.1f ms\n", h / 1e3
    printf "openssl cms -sign: %.1f ms\n", o / 1e3
    printf "ratio host/openssl: %.2f\n", h / o
}'
