#!/bin/sh
# Times the host's short requests beside their peers in one interleaved run: getVersion, a sign with a
# personal-store key, and a token listing beside personal stores of several sizes.
#
#   bench/startup.sh BUILD_DIR [RUNS=21] [SIZES=0,2000,4000]
#
# BUILD_DIR is a built tree (targets OrvaliserHost, OrvaliserHostUI, make-test-pki, bench-seed-store,
# bench-seed-key), best a release build; see bench/startup.py.
exec python3 "$(dirname "$0")/startup.py" "$@"
