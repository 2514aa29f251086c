#!/usr/bin/env bash
# Builds and runs every test: a release build, an ASan+UBSan build, and each fuzz
# target over its seed corpus. Fails when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_suite() {  # dir, cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600) | tee "$dir/ctest.log"
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$dir/ctest.log" | tail -n 1)
  total=$((total + ${line##* }))
}
total=0

echo "== release build and tests"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== ASan + UBSan build and tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTESSOLDE_SANITIZE=ON

echo "== fuzz targets over their seed corpora"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSOLDE_FUZZ=ON \
  -DTESSOLDE_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$jobs"
shopt -s nullglob
for bin in build-fuzz/fuzz/*_fuzzer; do
  name=$(basename "$bin")
  corpus=fuzz/corpus/${name%_fuzzer}
  [[ -d $corpus ]] || { echo "no seed corpus for $name"; exit 1; }
  echo "-- $name over $corpus"
  "$bin" -runs=0 "$corpus"
done
fuzzers=$(ls build-fuzz/fuzz/*_fuzzer | wc -l)
echo "all test suites passed"
echo "tests: $((total + fuzzers)) passed, 0 failed"
