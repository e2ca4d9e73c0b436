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

now() { date +%s%N; }
# Median of the numbers on standard input (microseconds).
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

"$maker" "$work/pki" >/dev/null
pki=$work/pki
openssl pkey -in "$pki/person.key.pem" -outform DER -out "$work/person.pk8"
"$seeder" ROOT "$pki/root.der"
"$seeder" CA "$pki/intermediate.der" "$pki/issuing-ca.der"
"$keyseeder" "$pki/person.der" "$work/person.pk8" pessoa

head -c 1024 /dev/urandom > "$work/content.bin"
python3 - "$work/content.bin" > "$work/request.bin" <<'PY'
import base64, json, struct, sys
content = base64.b64encode(open(sys.argv[1], "rb").read()).decode()
request = {"action": "sign", "repository": "CAPI", "encoding": "base64", "type": "attached", "hash": "SHA256",
           "criteria": {"serialNumber": "5"}, "content": [{"value": content, "id": "1"}]}
text = json.dumps(request).encode()
sys.stdout.buffer.write(struct.pack("<I", len(text)) + text)
PY

# One answer checked before timing: it must verify and carry the content.
"$host" chrome-extension://bench/ < "$work/request.bin" > "$work/answer.bin"
python3 - "$work/answer.bin" "$work/signature.der" <<'PY'
import base64, json, sys
answer = json.loads(open(sys.argv[1], "rb").read()[4:])
if not isinstance(answer.get("result"), list):
    sys.exit("the host did not sign: " + str(answer)[:300])
open(sys.argv[2], "wb").write(base64.b64decode(answer["result"][0]["value"]))
PY
cat "$pki/root.pem" "$pki/intermediate.pem" "$pki/issuing-ca.pem" > "$work/authorities.pem"
openssl cms -verify -binary -inform DER -in "$work/signature.der" -CAfile "$work/authorities.pem" -no-CApath \
    -out "$work/verified.bin" 2>/dev/null
cmp -s "$work/verified.bin" "$work/content.bin" || { echo "the host's signature does not verify" >&2; exit 1; }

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
