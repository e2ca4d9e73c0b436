#!/bin/sh
# signFiles outputs: the time to answer for an output path of many parts beside a short one, and the
# peak memory and time of replacing a large attached signature.
#
#   bench/sign-files-outputs.sh BUILD_DIR [RUNS=7] [LARGE_MIB=300]
#
# BUILD_DIR is a built tree (target OrvaliserHost), best a release build. Everything happens in a
# temporary HOME removed afterwards; the signer is a throwaway self-signed certificate made by openssl.
set -eu
build=$(cd "${1:?usage: sign-files-outputs.sh BUILD_DIR [RUNS] [LARGE_MIB]}" && pwd)
runs=${2:-7}
large_mib=${3:-300}
bench=$(cd "$(dirname "$0")" && pwd)
host=$build/host/OrvaliserHost
set -- "$host"
. "$bench/private-env.sh"
python3 "$bench/sign_files_outputs.py" "$host" "$work" "$runs" "$large_mib"
