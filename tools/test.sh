#!/usr/bin/env bash
# Builds and runs every test: the fast checks first (include arrows, formatting), then a
# release build, an ASan+UBSan build, a ThreadSanitizer build of the tests that start
# threads, and each fuzz target over its seed corpus. Fails when anything fails.
#
#   tools/test.sh [STAGE...]
#     checks    include arrows (tools/check_layers.py), include cycles (tools/include_cycles.py),
#               each with its self-test, and clang-format
#     release   the release build (preset "release") and its tests
#     sanitize  the ASan+UBSan build (preset "sanitize") and its tests: every unit test, the
#               damaged-file battery and the failure tests, and each fuzz target replayed
#               over its seed corpus (fuzz/seed_runner.cpp); the end-to-end matrices run
#               in the release build only (tests/CMakeLists.txt)
#     tsan      the ThreadSanitizer build (preset "tsan") of the thread tests' program, and
#               those tests; a race or lock-order report fails
#     seeds     the clang fuzz build (preset "fuzz") of the fuzz targets alone, and each
#               target over its seed corpus under libFuzzer
#     fuzz      seeds, then FUZZ_SECONDS (default 60) of fuzzing per target over a scratch
#               copy of its corpus; a crash, leak, hang or memory blow-up fails
#     format    rewrites the sources with clang-format
#   Without a stage: checks release sanitize tsan.
#
# CI=true builds with warnings as errors. TESSOLDE_BUILD_PREFIX=DIR (default build) puts
# the builds in DIR, DIR-sanitize, DIR-tsan and DIR-fuzz. JOBS sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
prefix=${TESSOLDE_BUILD_PREFIX:-build}
release_dir=$prefix
sanitize_dir=$prefix-sanitize
tsan_dir=$prefix-tsan
fuzz_dir=$prefix-fuzz
werror=OFF
[[ ${CI:-} == true ]] && werror=ON
total=0

die() {
  echo "$*" >&2
  exit 1
}

# The project's C++ sources: not build folders, fuzz corpora or test data.
sources() {
  local prune=(-path ./.git -o -path './build*' -o -path './fuzz/corpus*' -o -path ./tests/data)
  [[ $prefix == /* ]] || prune+=(-o -path "./${prefix#./}*")
  find . \( "${prune[@]}" \) -prune -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) \
    -print0 | sort -z
}

need_clang_format() {
  command -v clang-format >/dev/null ||
    die "clang-format not found: install the Debian package clang-format (tools/install-deps.sh)"
}

stage_checks() {
  echo "== include arrows"
  python3 tools/check_layers.py --self-test
  python3 tools/check_layers.py
  echo "== include cycles"
  python3 tools/include_cycles.py --self-test
  python3 tools/include_cycles.py
  echo "== formatting"
  need_clang_format
  local out
  out=$(sources | xargs -0 clang-format --dry-run --Werror 2>&1) && {
    echo "formatting: every source follows .clang-format"
    total=$((total + 2))
    return
  }
  # One line per file, at its first unformatted line; the raw output when that finds none.
  local where
  where=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning): ' <<<"$out" | awk -F: '!seen[$1]++ {print $1 ":" $2}' || true)
  if [[ -n $where ]]; then
    sed -e 's|^\./||' -e 's/$/: not formatted/' <<<"$where" >&2
  else
    echo "$out" >&2
  fi
  die "formatting: run 'make format' (clang-format -i) on the files above"
}

stage_format() {
  need_clang_format
  sources | xargs -0 clang-format -i
  echo "formatted every source"
}

configure() {  # preset, dir
  cmake --preset "$1" -B "$2" -DTESSOLDE_WERROR="$werror" >/dev/null
}

run_suite() {  # preset, dir
  configure "$1" "$2"
  cmake --build "$2" -j "$jobs"
  # Not "ctest --preset": it would run the preset's folder, not this one.
  ctest --test-dir "$2" --output-on-failure --timeout 600 -j "$jobs" | tee "$2/ctest.log"
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$2/ctest.log" | tail -n 1)
  total=$((total + ${line##* }))
}

# ThreadSanitizer only where threads run: building and running everything under it would
# double the suite's time for code that never leaves one thread. A new test that starts
# threads joins here, and its file joins the program thread_tests (CMakeLists.txt).
tsan_targets=(thread_tests)
tsan_tests='^(HandlerRegistration|TestHttp)\.|^SecurityRegistry\.Concurrent'

stage_tsan() {
  configure tsan "$tsan_dir"
  cmake --build "$tsan_dir" -j "$jobs" --target "${tsan_targets[@]}"
  # A report makes the test program exit non-zero (halt_on_error stops at the first), so
  # ctest counts it as a failure.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir "$tsan_dir" -R "$tsan_tests" --no-tests=error \
    --output-on-failure --timeout 600 -j "$jobs" | tee "$tsan_dir/ctest.log"
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$tsan_dir/ctest.log" | tail -n 1)
  total=$((total + ${line##* }))
}

fuzzers=()
build_fuzz() {
  command -v clang++ >/dev/null || die "fuzz build: clang++ not found: install the Debian package clang"
  configure fuzz "$fuzz_dir"
  # The fuzz targets and what they link, not the test programs and the application.
  local targets=() src
  for src in fuzz/*_fuzzer.cpp; do
    targets+=("$(basename "${src%.cpp}")")
  done
  cmake --build "$fuzz_dir" -j "$jobs" --target "${targets[@]}"
  shopt -s nullglob
  fuzzers=("$fuzz_dir"/fuzz/*_fuzzer)
  shopt -u nullglob
  ((${#fuzzers[@]})) || die "no fuzz target in $fuzz_dir/fuzz"
}

corpus_of() {  # fuzz target binary
  local name
  name=$(basename "$1")
  echo "fuzz/corpus/${name%_fuzzer}"
}

stage_seeds() {
  echo "== fuzz targets over their seed corpora"
  build_fuzz
  local bin corpus
  for bin in "${fuzzers[@]}"; do
    corpus=$(corpus_of "$bin")
    [[ -d $corpus ]] || die "no seed corpus for $(basename "$bin") ($corpus)"
    echo "-- $(basename "$bin") over $corpus"
    "$bin" -runs=0 "$corpus"
  done
  total=$((total + ${#fuzzers[@]}))
}

stage_fuzz() {
  stage_seeds
  local seconds=${FUZZ_SECONDS:-60}
  local scratch=$fuzz_dir/fuzz-run
  echo "== fuzzing each target for ${seconds}s (scratch corpora and findings in $scratch)"
  rm -rf "$scratch"
  local bin name work failed=()
  for bin in "${fuzzers[@]}"; do
    name=$(basename "$bin")
    work=$scratch/$name
    mkdir -p "$work/corpus"
    cp -R "$(corpus_of "$bin")/." "$work/corpus/"
    # A hang is a finding too: no single input may take 30 s.
    if "$bin" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 -artifact_prefix="$work/" \
      "$work/corpus" >"$work/fuzz.log" 2>&1; then
      echo "-- $name: $(grep -m1 -E '^stat::number_of_executed_units' "$work/fuzz.log" | awk '{print $2}') runs, no finding"
    else
      failed+=("$name")
      echo "-- $name: FINDING (log: $work/fuzz.log)" >&2
      grep -E '^(==[0-9]+== ?ERROR|SUMMARY)' "$work/fuzz.log" >&2 || tail -n 30 "$work/fuzz.log" >&2
      local artifact
      for artifact in "$work"/{crash,leak,timeout,oom,slow-unit}-*; do
        [[ -e $artifact ]] && echo "   reproduce: $bin $artifact" >&2
      done
    fi
  done
  ((${#failed[@]} == 0)) || die "fuzzing: findings in ${failed[*]}"
  echo "fuzzing: no finding"
}

stages=("$@")
((${#stages[@]})) || stages=(checks release sanitize tsan)
for stage in "${stages[@]}"; do
  started=$SECONDS
  case $stage in
    checks) stage_checks ;;
    format) stage_format ;;
    release)
      echo "== release build and tests"
      run_suite release "$release_dir"
      ;;
    sanitize)
      echo "== ASan + UBSan build and tests"
      ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_suite sanitize "$sanitize_dir"
      ;;
    tsan)
      echo "== ThreadSanitizer build and the thread tests"
      stage_tsan
      ;;
    seeds) stage_seeds ;;
    fuzz) stage_fuzz ;;
    *) die "unknown stage '$stage' (checks release sanitize tsan seeds fuzz format)" ;;
  esac
  echo "== $stage: done in $((SECONDS - started)) s"
done
if (($# == 0)); then
  echo "all test suites passed"
  echo "tests: $total passed, 0 failed"
fi
