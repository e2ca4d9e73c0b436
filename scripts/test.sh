#!/usr/bin/env bash
# test.sh: installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test; run without arguments, it then runs each fuzz target for a short fixed time (scripts/fuzz.sh,
# $ORVALIS_FUZZ_SECONDS per target, 0 skips it). Exits non-zero when any test fails or a fuzzer finds a fault.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
dir=$("$top/scripts/build.sh" asan)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$dir"
ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 900 "$@"
if [ $# -eq 0 ] && [ "${ORVALIS_FUZZ_SECONDS:-15}" != 0 ]; then
  "$top/scripts/fuzz.sh" "${ORVALIS_FUZZ_SECONDS:-15}"
fi
