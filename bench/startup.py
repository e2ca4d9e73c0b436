#!/usr/bin/env python3
"""Start-up costs of the host beside its peers, in one run: every round runs each case once, host and peer
back to back (which goes first alternates), the cases interleaved; medians over RUNS rounds.

  bench/startup.sh BUILD_DIR [RUNS] [SIZES]

BUILD_DIR is a built tree (targets OrvaliserHost, OrvaliserHostUI, make-test-pki, bench-seed-store,
bench-seed-key), best a release build; the dialog library must sit beside the host, as installed. RUNS
defaults to 21, SIZES (personal-store sizes for the token case) to 0,2000,4000.

- getVersion beside `openssl version`;
- sign, one 1 KiB item, CMS attached, SHA-256, a personal-store key (bench/sign-setup.sh) beside
  `openssl cms -sign` on the same content, key and certificate;
- listCertificates "PKCS11" of a SoftHSM2 token of 20 certificates that no store holds, beside N unrelated
  personal certificates for each N of SIZES, beside `pkcs11-tool --list-objects --type cert`; and the host's
  time beside N over its time beside the first size.
"""
import os
import shutil
import statistics
import sys
import tempfile

from list_certificates import (SOFTHSM, TOKEN_CERTS, answer_of, arguments, fill_token, host_call, make_certificates,
                               prerequisites_present, private_environment, run, seed_stores, timed, write_request)

BENCH = os.path.dirname(os.path.abspath(__file__))

# Ratio host/peer that each case should stay within.
TARGETS = {"getVersion": 1.5, "sign": 1.5, "token": 2.0}


def interleaved(runs, cases):
    """cases: (name, host, peer) with callables answering (seconds, output). Returns name -> (host median,
    peer median)."""
    times = {name: ([], []) for name, _, _ in cases}
    for round_number in range(runs):
        for name, host, peer in cases:
            first, second = (host, peer) if round_number % 2 == 0 else (peer, host)
            a, b = first()[0], second()[0]
            host_time, peer_time = (a, b) if round_number % 2 == 0 else (b, a)
            times[name][0].append(host_time)
            times[name][1].append(peer_time)
    return {name: (statistics.median(h), statistics.median(p)) for name, (h, p) in times.items()}


def main():
    args = arguments(21, "0,2000,4000")
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    build, runs, sizes = args
    host = f"{build}/host/OrvaliserHost"
    maker = f"{build}/tests/pki/make-test-pki"
    seeder = f"{build}/bench/bench-seed-store"
    keyseeder = f"{build}/bench/bench-seed-key"
    if not prerequisites_present((host, maker, seeder, keyseeder)):
        return 1
    if not os.path.exists(f"{build}/host/libOrvaliserHostUI.so"):
        print("the dialog library is not beside the host (build OrvaliserHostUI)", file=sys.stderr)
        return 1

    work = tempfile.mkdtemp()
    try:
        base = private_environment(work)
        largest = max(sizes)
        make_certificates(maker, work, largest + TOKEN_CERTS)

        # Signing: its own stores, set up and checked by the piece sign.sh uses.
        sign_env = dict(base, XDG_DATA_HOME=f"{work}/data-sign", work=f"{work}/sign", host=host, maker=maker,
                        seeder=seeder, keyseeder=keyseeder)
        os.makedirs(sign_env["XDG_DATA_HOME"])
        os.makedirs(sign_env["work"])
        run(["sh", "-c", 'set -eu; . "$0"', f"{BENCH}/sign-setup.sh"], env=sign_env)
        sign_work = sign_env["work"]
        openssl_sign = ["openssl", "cms", "-sign", "-binary", "-nodetach", "-md", "sha256", "-in",
                        f"{sign_work}/content.bin", "-signer", f"{sign_work}/pki/person.pem", "-inkey",
                        f"{sign_work}/pki/person.key.pem", "-outform", "DER", "-out", f"{sign_work}/openssl.der"]

        # The token, and one set of stores per size.
        fill_token(work, largest + 1)
        token_request = write_request(f"{work}/token.bin", {"action": "listCertificates", "repository": "PKCS11",
                                                              "provider": SOFTHSM})
        pkcs11_tool = ["pkcs11-tool", "--module", SOFTHSM, "--list-objects", "--type", "cert"]
        envs = {}
        for n in sizes:
            env = dict(base, XDG_DATA_HOME=f"{work}/data-{n}")
            os.makedirs(env["XDG_DATA_HOME"])
            seed_stores(seeder, work, env, n)
            listed = answer_of(host_call(host, token_request, env)()[1]).get("result")
            if not isinstance(listed, list) or len(listed) != TOKEN_CERTS:
                print(f"the host listed {listed}, expected {TOKEN_CERTS} token certificates", file=sys.stderr)
                return 1
            envs[n] = env

        version_request = write_request(f"{work}/version.bin", {"action": "getVersion"})
        first_env = envs[sizes[0]]
        cases = [
            ("getVersion", host_call(host, version_request, first_env), lambda: timed(["openssl", "version"])),
            ("sign", host_call(host, f"{sign_work}/request.bin", sign_env), lambda: timed(openssl_sign)),
        ]
        for n in sizes:
            cases.append((f"token {n}", host_call(host, token_request, envs[n]),
                          lambda env=envs[n]: timed(pkcs11_tool, env=env)))
        print(f"Timing {len(cases)} cases, {runs} rounds...", flush=True)
        medians = interleaved(runs, cases)

        peers = {"getVersion": "openssl version", "sign": "openssl cms -sign"}
        print(f"\n| request | host | peer | ratio | target |\n|---|---|---|---|---|")
        for name, _, _ in cases:
            h, p = medians[name]
            kind = "token" if name.startswith("token") else name
            if kind == "token":
                label = f"listCertificates PKCS11, {TOKEN_CERTS} token certificates, {name.split()[1]} personal"
                peer = "pkcs11-tool --list-objects"
            else:
                label, peer = name, peers[name]
            target = f"<= {TARGETS[kind]}" if kind != "token" or name == f"token {sizes[0]}" else ""
            print(f"| {label} | {h * 1000:.1f} ms | `{peer}` {p * 1000:.1f} ms | {h / p:.2f} | {target} |")
        first = medians[f"token {sizes[0]}"][0]
        for n in sizes[1:]:
            print(f"token listing beside {n} personal certificates / beside {sizes[0]}: "
                  f"{medians[f'token {n}'][0] / first:.2f}")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
