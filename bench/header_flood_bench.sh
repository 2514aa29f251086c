#!/usr/bin/env bash
# Recovery of a file that is one header line followed by a million "1 0 obj" lines, with
# no "endobj" and no trailer: the scan that rebuilds the cross-reference entries must stay
# linear in time and bounded in memory. `pdfdev pages` is timed beside
# `qpdf --show-npages` on the same input in the same run; both are expected to refuse
# the file (it has no catalog), so their exit status is shown, not required.
#   pdfdev pages: seconds     (target < 5 s)
#   pdfdev pages: peak RSS    (target < 256 MB)
# Usage: bench/header_flood_bench.sh [BUILD_DIR]   (default: build/; pdfdev is built when missing)
# Environment: BENCH_RUNS (runs per figure, median taken; default 3), BENCH_HEADERS (1000000).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${BENCH_RUNS:-3}
headers=${BENCH_HEADERS:-1000000}

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"

echo "== building the input in $work"
python3 -c '
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"%PDF-1.4\n" + b"1 0 obj\n" * int(sys.argv[2]))
' "$work/flood.pdf" "$headers"
size=$(stat -c %s "$work/flood.pdf")
echo "input: $headers headers, $size bytes"
cat "$work/flood.pdf" >/dev/null

# "seconds peak-KB exit-status" of each of `runs` runs of a command that may fail.
measure() {
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M %x' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err" || true
    tail -n 1 "$work/time.txt"
  done
}
# The median of one column of measure's lines.
column_median() { awk -v c="$1" '{ print $c }' | median; }

echo "== timing ($runs runs each, median)"
measure "$pdfdev" pages "$work/flood.pdf" >"$work/pdfdev.txt"
measure qpdf --show-npages "$work/flood.pdf" >"$work/qpdf.txt"

t_pdfdev=$(column_median 1 <"$work/pdfdev.txt")
t_qpdf=$(column_median 1 <"$work/qpdf.txt")
mb_pdfdev=$(column_median 2 <"$work/pdfdev.txt" | awk '{ printf "%.1f", $1 / 1024 }')
mb_qpdf=$(column_median 2 <"$work/qpdf.txt" | awk '{ printf "%.1f", $1 / 1024 }')
exit_pdfdev=$(awk 'END { print $3 }' "$work/pdfdev.txt")
exit_qpdf=$(awk 'END { print $3 }' "$work/qpdf.txt")

echo
printf '%-36s %10s %10s %7s %6s  %s\n' "figure" "pdfdev" "qpdf" "target" "" ""
printf '%-36s %9ss %9ss %6ss %6s  %s\n' "seconds" "$t_pdfdev" "$t_qpdf" 5 "" "$(verdict "$t_pdfdev" 5)"
printf '%-36s %8sMB %8sMB %5sMB %6s  %s\n' "peak RSS" "$mb_pdfdev" "$mb_qpdf" 256 "" "$(verdict "$mb_pdfdev" 256)"
printf '%-36s %10s %10s\n' "exit status" "$exit_pdfdev" "$exit_qpdf"
