#!/usr/bin/env bash
# Full rewrite of a file of object streams whose members are padded with megabytes of
# blanks and a long comment (1.3 MB of padding per stream by default, 260 MB in all, as the
# file that showed the fault; BENCH_PAD_MB=6 gives 1.6 MB on disk and 1.2 GB decoded): the
# padding must be read collapsed, not written out, and the decoded data of the streams
# must not be held all at once. `pdfdev rewrite` is timed beside `qpdf IN OUT` (which
# packs its objects into new object streams) on the same input in the same run;
# `qpdf --object-streams=disable`, which writes every object on its own as pdfdev does,
# is shown for the output size.
#   pdfdev rewrite: seconds     (target < 5 s)
#   pdfdev rewrite: peak RSS    (target < 256 MB)
# Usage: bench/padded_objstm_bench.sh [BUILD_DIR]   (default: build/; pdfdev is built when missing)
# Environment: BENCH_RUNS (runs per figure, median taken; default 3), BENCH_STREAMS (200),
# BENCH_PAD_MB (megabytes of padding per stream; 1.3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${BENCH_RUNS:-3}
streams=${BENCH_STREAMS:-200}
pad_mb=${BENCH_PAD_MB:-1.3}

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"

echo "== building the input in $work"
python3 "$root/bench/gen_pdf.py" padded-objstm "$streams" "$work/padded.pdf" --pad-mb "$pad_mb"
size=$(stat -c %s "$work/padded.pdf")
echo "input: $streams object streams of four members, $pad_mb MB of padding each, $size bytes"
cat "$work/padded.pdf" >/dev/null

# "seconds peak-KB" of each of `runs` runs of a command that must succeed.
measure() {
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err" ||
      { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    tail -n 1 "$work/time.txt"
  done
}
column_median() { awk -v c="$1" '{ print $c }' | median; }
seconds_of() { column_median 1 <"$1"; }
mb_of() { column_median 2 <"$1" | awk '{ printf "%.1f", $1 / 1024 }'; }

echo "== timing ($runs runs each, median)"
measure "$pdfdev" rewrite "$work/padded.pdf" "$work/ours.pdf" >"$work/pdfdev.txt"
measure qpdf "$work/padded.pdf" "$work/qpdf.pdf" >"$work/qpdf.txt"
measure qpdf --object-streams=disable "$work/padded.pdf" "$work/qpdf-plain.pdf" >"$work/qpdf-plain.txt"

if qpdf --check "$work/ours.pdf" >"$work/check.txt" 2>&1; then check="accepted"; else check="REFUSED"; fi
ours=$(stat -c %s "$work/ours.pdf")
theirs=$(stat -c %s "$work/qpdf.pdf")
plain=$(stat -c %s "$work/qpdf-plain.pdf")
t_pdfdev=$(seconds_of "$work/pdfdev.txt")
t_qpdf=$(seconds_of "$work/qpdf.txt")
t_plain=$(seconds_of "$work/qpdf-plain.txt")
mb_pdfdev=$(mb_of "$work/pdfdev.txt")

echo
printf '%-28s %12s %12s %16s  %s\n' "figure" "pdfdev" "qpdf" "qpdf, no objstm" ""
printf '%-28s %11ss %11ss %15ss  %s\n' "seconds (target 5 s)" "$t_pdfdev" "$t_qpdf" "$t_plain" \
  "$(verdict "$t_pdfdev" 5)"
printf '%-28s %10sMB %10sMB %14sMB  %s\n' "peak RSS (target 256 MB)" "$mb_pdfdev" "$(mb_of "$work/qpdf.txt")" \
  "$(mb_of "$work/qpdf-plain.txt")" "$(verdict "$mb_pdfdev" 256)"
printf '%-28s %12s %12s %16s\n' "output bytes" "$ours" "$theirs" "$plain"
printf '%-28s %12s %12s %16s\n' "time / qpdf's" "$(ratio "$t_pdfdev" "$t_qpdf")" "1.00" "$(ratio "$t_plain" "$t_qpdf")"
printf '%-28s %12s %12s %16s\n' "output size / qpdf's" "$(ratio "$ours" "$theirs")" "1.00" "$(ratio "$plain" "$theirs")"
echo "qpdf --check of pdfdev's output: $check"
[[ $check == accepted ]] || { cat "$work/check.txt" >&2; exit 1; }
