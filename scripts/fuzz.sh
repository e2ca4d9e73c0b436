#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...]: builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz, and runs each (all, or the ones named) for SECONDS
# (default: $ORVALIS_FUZZ_SECONDS, else 15) on its seeds in fuzz/corpus/<target>/. Inputs the fuzzer finds
# interesting are kept in build/fuzz/corpus/<target>/ for the next run; a crash, leak or time-out leaves
# its input in build/fuzz/artifacts/ and makes the script fail. Prints each target's execution count.
# ORVALIS_FUZZ_WORKERS=N runs N processes of each target side by side on its shared corpus (default 1);
# the count printed is their sum.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${ORVALIS_FUZZ_SECONDS:-15}}
[ $# -gt 0 ] && shift
dir="$top/build/fuzz"

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (Debian packages clang, libclang-rt-14-dev)" >&2; exit 1; }
done
if [ ! -f "$dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIS_SANITIZE=ON \
    -DORVALIS_FUZZ=ON -DBUILD_TESTING=OFF -DORVALIS_TEST_BACKEND=OFF >&2
fi
cmake --build "$dir" -j "${ORVALIS_BUILD_JOBS:-$(nproc)}" --target fuzzers >&2

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$top"/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

workers=${ORVALIS_FUZZ_WORKERS:-1}
[[ "$workers" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: ORVALIS_FUZZ_WORKERS must be a positive number" >&2; exit 1; }

# A 16 MiB quarantine (default 256) keeps freed blocks in cache: the OpenSSL-heavy targets run two to
# three times faster, and a use after free within one input is still caught.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0:quarantine_size_mb=16
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$dir/artifacts" "$dir/logs"
failed=0
for name in "${targets[@]}"; do
  program="$dir/fuzz/$name"
  [ -x "$program" ] || { echo "fuzz.sh: no fuzz target $name" >&2; exit 1; }
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  rm -f "$dir/logs/$name".*log
  options=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$dir/artifacts/$name-")
  pids=()
  for ((i = 1; i <= workers; ++i)); do
    "$program" "${options[@]}" "$corpus" "$top/fuzz/corpus/$name" >"$dir/logs/$name.$i.log" 2>&1 &
    pids+=($!)
  done
  code=0
  for pid in "${pids[@]}"; do
    wait "$pid" || code=$?
  done
  log="$dir/logs/$name.*.log"
  runs=$(cat "$dir/logs/$name".*.log | grep -h 'stat::number_of_executed_units' | awk '{s += $2} END {print s + 0}')
  if [ "$code" -ne 0 ]; then
    failed=1
    echo "FAIL $name after $runs executions (exit $code); log: $log" >&2
    cat "$dir/logs/$name".*.log | grep -E 'ERROR:|SUMMARY:|Test unit written' >&2 || tail -20 "$dir/logs/$name".*.log >&2
  else
    echo "ok   $name: $runs executions in ${seconds} s ($workers process(es))"
  fi
done
exit "$failed"
