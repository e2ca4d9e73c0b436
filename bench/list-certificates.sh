#!/bin/sh
# Lists a personal store of N certificates (default 1000) through the built host and compares the time
# per certificate with `openssl x509 -noout -subject -fingerprint` run over the same files.
#
#   bench/list-certificates.sh BUILD_DIR [N] [RUNS]
#
# BUILD_DIR is a configured and built tree (targets OrvaliserHost, make-test-pki, bench-seed-store);
# everything else happens in a temporary HOME that is removed afterwards.
set -eu

build=${1:?usage: list-certificates.sh BUILD_DIR [N] [RUNS]}
count=${2:-1000}
runs=${3:-3}
build=$(cd "$build" && pwd)
host=$build/host/OrvaliserHost
maker=$build/tests/pki/make-test-pki
seeder=$build/bench/bench-seed-store
set -- "$host" "$maker" "$seeder"
. "$(dirname "$0")/private-env.sh"
mkdir -p "$work/certs"

now() { date +%s%N; }

echo "Making the test PKI and $count end-entity certificates..."
"$maker" "$work/pki" >/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/leaf.key" 2>/dev/null
openssl pkey -in "$work/leaf.key" -pubout -out "$work/leaf.pub"
cat > "$work/leaf.ext" <<'EXT'
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
extendedKeyUsage = clientAuth, emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:bench@example.com
EXT
seq 1 "$count" | xargs -P 8 -I{} openssl x509 -new -force_pubkey "$work/leaf.pub" \
    -subj "/C=BR/O=ICP-Brasil Teste/CN=TITULAR DE TESTE {}:12345678909" -set_serial {} -days 365 \
    -CA "$work/pki/issuing-ca.pem" -CAkey "$work/pki/issuing-ca.key.pem" -extfile "$work/leaf.ext" \
    -out "$work/certs/leaf-{}.pem"
for i in $(seq 1 "$count"); do
    openssl x509 -in "$work/certs/leaf-$i.pem" -outform DER -out "$work/certs/leaf-$i.der"
done

"$seeder" ROOT "$work/pki/root.der"
"$seeder" CA "$work/pki/intermediate.der" "$work/pki/issuing-ca.der"
# In numeric order, so the store lists them 1..N.
"$seeder" MY $(seq -f "$work/certs/leaf-%g.der" 1 "$count")

request='{"action":"listCertificates","repository":"CAPI"}'
python3 - "$request" > "$work/request.bin" <<'PY'
import struct, sys
text = sys.argv[1].encode()
sys.stdout.buffer.write(struct.pack("<I", len(text)) + text)
PY

best_host=
for run in $(seq 1 "$runs"); do
    start=$(now)
    "$host" chrome-extension://bench/ < "$work/request.bin" > "$work/answer.bin"
    end=$(now)
    elapsed=$(( (end - start) / 1000 ))
    if [ -z "$best_host" ] || [ "$elapsed" -lt "$best_host" ]; then best_host=$elapsed; fi
done
listed=$(python3 - "$work/answer.bin" <<'PY'
import json, sys
data = open(sys.argv[1], "rb").read()[4:]
answer = json.loads(data)
result = answer.get("result")
print(len(result) if isinstance(result, list) else "error: " + str(answer)[:200])
PY
)
[ "$listed" = "$count" ] || { echo "the host listed $listed, expected $count" >&2; exit 1; }

best_openssl=
for run in $(seq 1 "$runs"); do
    start=$(now)
    for i in $(seq 1 "$count"); do
        openssl x509 -noout -subject -fingerprint -in "$work/certs/leaf-$i.pem"
    done > /dev/null
    end=$(now)
    elapsed=$(( (end - start) / 1000 ))
    if [ -z "$best_openssl" ] || [ "$elapsed" -lt "$best_openssl" ]; then best_openssl=$elapsed; fi
done

echo "certificates: $count (best of $runs runs)"
awk -v t="$best_host" -v n="$count" 'BEGIN { printf "host listCertificates: %.3f s in all, %.3f ms per certificate (one process)\n", t / 1e6, t / 1e3 / n }'
awk -v t="$best_openssl" -v n="$count" 'BEGIN { printf "openssl x509 -noout -subject -fingerprint: %.3f s in all, %.3f ms per certificate (one process each)\n", t / 1e6, t / 1e3 / n }'
