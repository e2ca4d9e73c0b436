# Sourced by the signing benchmarks (sign.sh, startup.py) with $host, $maker, $seeder, $keyseeder and $work
# set, in a private environment: makes the test PKI in $work/pki, puts its root and authorities into ROOT
# and CA and the person certificate with its key into the personal store, writes 1 KiB of content
# ($work/content.bin) and its framed sign request ($work/request.bin), and checks one answer of the host:
# it must verify with `openssl cms -verify` and carry the content.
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
