"""signFiles outputs through the built host (see sign-files-outputs.sh).

1. Output paths: a detached item whose output is a short path (written), and outputs of 20,000 and
   100,000 "a/" parts (refused: longer than PATH_MAX); the median wall time of RUNS requests each, and
   each long one over the short one (the target is at most 3).
2. Replacing a large attached signature: an attached item over a LARGE_MIB file of random bytes is
   written, then replaced by another attached item over a small file; wall time and peak resident memory
   (the child's own rusage) of each request (the target for the replacement is below 64 MiB).
"""
import base64
import json
import os
import statistics
import struct
import subprocess
import sys
import time


def frame(request):
    text = json.dumps(request).encode()
    return struct.pack("<I", len(text)) + text


def ask(host, request):
    """Runs the host on one request: (answer or None when it gave none, seconds, peak resident KiB)."""
    start = time.monotonic()
    process = subprocess.Popen([host, "chrome-extension://bench/"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    process.stdin.write(frame(request))
    process.stdin.close()
    out = process.stdout.read()
    _, _, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    process.returncode = 0  # reaped by wait4 above
    return (json.loads(out[4:]) if len(out) > 4 else None), elapsed, usage.ru_maxrss


def item(path, kind, value, out):
    return {"path": path, "type": kind, "value": value, "outPutPath": out}


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: sign-files-outputs.sh BUILD_DIR [RUNS] [LARGE_MIB]")
    host, work, runs, large_mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-subj", "/CN=bench", "-days", "1"], check=True, capture_output=True)
    small = os.path.join(work, "small.bin")
    with open(small, "wb") as f:
        f.write(os.urandom(4096))
    signature = os.path.join(work, "small.p7s")
    subprocess.run(["openssl", "cms", "-sign", "-binary", "-in", small, "-signer", cert, "-inkey", key,
                    "-outform", "DER", "-out", signature], check=True)
    value = base64.b64encode(open(signature, "rb").read()).decode()

    print("Output paths (median of %d requests each):" % runs)
    cases = [("short", os.path.join(work, "out.p7s")),
             ("20,000 parts", os.path.join(work, "a/" * 20000 + "out.p7s")),
             ("100,000 parts", os.path.join(work, "a/" * 100000 + "out.p7s"))]
    medians = {}
    for label, out in cases:
        times = []
        for _ in range(runs):
            answer, seconds, _ = ask(host, {"action": "signFiles", "content": [item(small, "detached", value, out)]})
            times.append(seconds)
        medians[label] = statistics.median(times)
        status = str(answer["result"][0]["status"]).lower() if answer else "none: no answer"
        print(f"  {label:14} {medians[label] * 1000:8.1f} ms  (status {status}, path {len(out)} bytes)")
    for label in ("20,000 parts", "100,000 parts"):
        print(f"  {label} / short: {medians[label] / medians['short']:.2f}")

    print(f"Replacing a {large_mib} MiB attached signature:")
    large = os.path.join(work, "large.bin")
    with open(large, "wb") as f:
        for _ in range(large_mib):
            f.write(os.urandom(1 << 20))
    output = os.path.join(work, "large.p7s")
    answer, seconds, peak = ask(host, {"action": "signFiles", "content": [item(large, "attached", value, output)]})
    assert answer["result"][0]["status"], answer
    print(f"  writing it:   {seconds:6.2f} s, peak {peak / 1024:6.1f} MiB, output {os.path.getsize(output) >> 20} MiB")
    answer, seconds, peak = ask(host, {"action": "signFiles", "content": [item(small, "attached", value, output)]})
    assert answer["result"][0]["status"], answer
    print(f"  replacing it: {seconds:6.2f} s, peak {peak / 1024:6.1f} MiB, output {os.path.getsize(output)} bytes")


if __name__ == "__main__":
    main()
