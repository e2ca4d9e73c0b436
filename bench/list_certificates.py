#!/usr/bin/env python3
"""Times the host beside its peers, in paired runs (host, then peer, RUNS times; medians reported).

  bench/list-certificates.sh BUILD_DIR [RUNS] [SIZES]

BUILD_DIR is a built tree (targets OrvaliserHost, make-test-pki, bench-seed-store); SIZES is a
comma-separated list of personal-store sizes (default 100,1000,2000). Everything happens in a temporary
HOME that is removed afterwards.

- listCertificates over a personal store of N end-entity certificates (issuing CA in "CA", root in
  "ROOT"), beside one openssl pass over the same certificates printing their text:
  openssl crl2pkcs7 -nocrl -certfile all.pem | openssl pkcs7 -print_certs -text -noout
- listCertificates of a SoftHSM2 token of 20 certificates while the personal store holds 1,000 (else the
  largest N) unrelated ones, beside pkcs11-tool --list-objects --type cert.
- getVersion beside openssl version.
"""
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
TOKEN_CERTS = 20

LEAF_EXT = """basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
extendedKeyUsage = clientAuth, emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:bench@example.com
"""


def run(args, **kw):
    return subprocess.run(args, check=True, **kw)


def frame(request):
    text = json.dumps(request).encode()
    return struct.pack("<I", len(text)) + text


def write_request(path, request):
    """Writes the framed request to path; answers the path."""
    with open(path, "wb") as f:
        f.write(frame(request))
    return path


def arguments(default_runs, default_sizes):
    """BUILD_DIR [RUNS] [SIZES] from the command line: (build folder, runs, sizes), or None (usage)."""
    if len(sys.argv) < 2:
        return None
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else default_runs
    sizes = [int(n) for n in (sys.argv[3] if len(sys.argv) > 3 else default_sizes).split(",")]
    return os.path.abspath(sys.argv[1]), runs, sizes


def answer_of(raw):
    return json.loads(raw[4:])


def timed(args, stdin=None, env=None, shell=False):
    start = time.perf_counter()
    done = subprocess.run(args, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                          shell=shell, check=True)
    return time.perf_counter() - start, done.stdout


def prerequisites_present(programs):
    """The built programs and the outside tools are there; says what is missing otherwise."""
    for program in programs:
        if not os.access(program, os.X_OK):
            print(f"missing {program} (build it first)", file=sys.stderr)
            return False
    for tool in ("openssl", "softhsm2-util", "pkcs11-tool"):
        if not shutil.which(tool):
            print(f"missing {tool} (packages openssl, softhsm2, opensc)", file=sys.stderr)
            return False
    return True


def private_environment(work):
    """HOME, the XDG folders, TMPDIR, the test-PKI key cache and SoftHSM2's tokens inside `work`; applied to
    this process and returned as an environment for the programs run."""
    base = dict(os.environ)
    for name in ("AppData", "APPDATA"):
        base.pop(name, None)
    base.update(HOME=f"{work}/home", XDG_CONFIG_HOME=f"{work}/config", XDG_CACHE_HOME=f"{work}/cache",
                TMPDIR=f"{work}/tmp", ORVALIS_TEST_PKI_CACHE=f"{work}/pki-cache",
                SOFTHSM2_CONF=f"{work}/softhsm2.conf")
    for d in ("home", "config", "cache", "tmp", "certs", "tokens"):
        os.makedirs(f"{work}/{d}")
    with open(f"{work}/softhsm2.conf", "w") as f:
        f.write(f"directories.tokendir = {work}/tokens\nobjectstore.backend = file\n")
    os.environ.update(base)
    return base


def make_certificates(maker, work, total):
    """The test PKI in work/pki and `total` end-entity certificates from its issuing CA, one key for all,
    as work/certs/leaf-N.pem and .der (N from 1)."""
    print(f"Making the test PKI and {total} end-entity certificates...", flush=True)
    run([maker, f"{work}/pki"], stdout=subprocess.DEVNULL)
    run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
         f"{work}/leaf.key"], stderr=subprocess.DEVNULL)
    run(["openssl", "pkey", "-in", f"{work}/leaf.key", "-pubout", "-out", f"{work}/leaf.pub"])
    with open(f"{work}/leaf.ext", "w") as f:
        f.write(LEAF_EXT)
    make_one = (f'openssl x509 -new -force_pubkey "{work}/leaf.pub" '
                f'-subj "/C=BR/O=ICP-Brasil Teste/CN=TITULAR DE TESTE $1:12345678909" -set_serial $1 -days 365 '
                f'-CA "{work}/pki/issuing-ca.pem" -CAkey "{work}/pki/issuing-ca.key.pem" '
                f'-extfile "{work}/leaf.ext" -out "{work}/certs/leaf-$1.pem" && '
                f'openssl x509 -in "{work}/certs/leaf-$1.pem" -outform DER -out "{work}/certs/leaf-$1.der"')
    numbers = "\n".join(str(i) for i in range(1, total + 1))
    run(["xargs", "-P", "8", "-I{}", "sh", "-c", make_one, "sh", "{}"], input=numbers.encode())


def seed_stores(seeder, work, env, n):
    """The test PKI's root in ROOT and its authorities in CA, leaf-1 to leaf-n in the personal store of the
    environment's folders."""
    run([seeder, "ROOT", f"{work}/pki/root.der"], env=env)
    run([seeder, "CA", f"{work}/pki/intermediate.der", f"{work}/pki/issuing-ca.der"], env=env)
    if n > 0:
        run([seeder, "MY"] + [f"{work}/certs/leaf-{i}.der" for i in range(1, n + 1)], env=env)


def fill_token(work, first):
    """A fresh SoftHSM2 token (PIN 1234) holding TOKEN_CERTS certificates from leaf-`first` on."""
    run(["softhsm2-util", "--init-token", "--free", "--label", "bench", "--so-pin", "0000", "--pin", "1234"],
        stdout=subprocess.DEVNULL)
    for k in range(TOKEN_CERTS):
        i = first + k
        run(["pkcs11-tool", "--module", SOFTHSM, "--login", "--pin", "1234", "--write-object",
             f"{work}/certs/leaf-{i}.der", "--type", "cert", "--id", f"{k + 1:02x}", "--label", f"cert{k}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def host_call(host, request_file, env):
    """A callable running the host once on the framed request file: (seconds, output)."""
    def call():
        with open(request_file, "rb") as stdin:
            return timed([host, "chrome-extension://bench/"], stdin=stdin, env=env)
    return call


def paired(runs, host, peer):
    """host and peer are callables answering (seconds, output); returns the medians and the ratio."""
    host_times, peer_times = [], []
    for _ in range(runs):
        host_times.append(host()[0])
        peer_times.append(peer()[0])
    h, p = statistics.median(host_times), statistics.median(peer_times)
    return h, p, h / p


def report(label, host_label, peer_label, figures):
    h, p, ratio = figures
    print(f"{label}: {host_label} {h * 1000:.1f} ms, {peer_label} {p * 1000:.1f} ms, ratio {ratio:.2f}", flush=True)


def main():
    args = arguments(5, "100,1000,2000")
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    build, runs, sizes = args
    host = f"{build}/host/OrvaliserHost"
    maker = f"{build}/tests/pki/make-test-pki"
    seeder = f"{build}/bench/bench-seed-store"
    if not prerequisites_present((host, maker, seeder)):
        return 1

    work = tempfile.mkdtemp()
    try:
        base = private_environment(work)
        largest = max(sizes)
        make_certificates(maker, work, largest + TOKEN_CERTS)

        list_request = write_request(f"{work}/list.bin", {"action": "listCertificates", "repository": "CAPI"})

        def host_run(request_file, env):
            return host_call(host, request_file, env)

        envs = {}
        for n in sizes:
            env = dict(base, XDG_DATA_HOME=f"{work}/data-{n}")
            os.makedirs(env["XDG_DATA_HOME"])
            seed_stores(seeder, work, env, n)
            envs[n] = env
            with open(f"{work}/all-{n}.pem", "wb") as out:
                for i in range(1, n + 1):
                    with open(f"{work}/certs/leaf-{i}.pem", "rb") as f:
                        out.write(f.read())
            listed = answer_of(host_run(list_request, env)()[1]).get("result")
            if not isinstance(listed, list) or len(listed) != n:
                print(f"the host listed {listed if not isinstance(listed, list) else len(listed)}, expected {n}",
                      file=sys.stderr)
                return 1
            peer = (f'openssl crl2pkcs7 -nocrl -certfile "{work}/all-{n}.pem" | '
                    f'openssl pkcs7 -print_certs -text -noout')
            figures = paired(runs, host_run(list_request, env), lambda: timed(peer, shell=True, env=env))
            report(f"listCertificates, personal store of {n}", "host", "one openssl pass", figures)

        # A token of 20 certificates that no store holds, beside the personal store of 1,000 (else the
        # largest one).
        fill_token(work, largest + 1)
        token_request = write_request(f"{work}/token.bin", {"action": "listCertificates", "repository": "PKCS11",
                                                            "provider": SOFTHSM})
        beside = 1000 if 1000 in envs else largest
        env = envs[beside]
        listed = answer_of(host_run(token_request, env)()[1]).get("result")
        if not isinstance(listed, list) or len(listed) != TOKEN_CERTS:
            print(f"the host listed {listed}, expected {TOKEN_CERTS} token certificates", file=sys.stderr)
            return 1
        figures = paired(runs, host_run(token_request, env),
                         lambda: timed(["pkcs11-tool", "--module", SOFTHSM, "--list-objects", "--type", "cert"],
                                       env=env))
        report(f"token of {TOKEN_CERTS}, {beside} unrelated personal certificates", "host",
               "pkcs11-tool --list-objects", figures)

        version_request = write_request(f"{work}/version.bin", {"action": "getVersion"})
        figures = paired(max(runs, 21), host_run(version_request, env), lambda: timed(["openssl", "version"]))
        report("getVersion", "host", "openssl version", figures)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
