#!/bin/sh
# Times listCertificates (personal stores of 100, 1,000 and 2,000 certificates; a token beside the
# largest store) and getVersion through the built host, beside their peers, in paired runs.
#
#   bench/list-certificates.sh BUILD_DIR [RUNS=5] [SIZES=100,1000,2000]
#
# BUILD_DIR is a built tree (targets OrvaliserHost, make-test-pki, bench-seed-store), best a release
# build; see bench/list_certificates.py.
exec python3 "$(dirname "$0")/list_certificates.py" "$@"
