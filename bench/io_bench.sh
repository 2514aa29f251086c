#!/usr/bin/env bash
# Loading and saving speed and memory of pdfdev, each measured beside a reference
# that does the same job on the same machine in the same run:
#   full rewrite of a 20,000-page file       pdfdev rewrite / qpdf IN OUT   (target <= 0.3)
#   page list of that file                   pdfdev pages / qpdf --show-npages: time (target <= 0.5)
#                                            and peak RSS                   (target <= 2.0)
#   incremental update of a ~100 MB file     pdfdev append / cp             (target <= 2.0)
#     (also shown beside cp + sync: pdfdev syncs its output before the rename)
#   peak memory of that update               max RSS / file size            (target <= 2.5)
# Usage: bench/io_bench.sh [BUILD_DIR]   (default: build/; pdfdev is built when missing)
# Environment: BENCH_RUNS (runs per figure, median taken; default 5), BENCH_IMAGE_MB (100).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${BENCH_RUNS:-5}
image_mb=${BENCH_IMAGE_MB:-100}

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"

echo "== building inputs in $work"
python3 "$root/bench/gen_pdf.py" pages 2000 "$work/gen.pdf"
copies=()
for ((i = 0; i < 10; i++)); do copies+=("$work/gen.pdf"); done
qpdf --empty --pages "${copies[@]}" -- "$work/big.pdf"
python3 "$root/bench/gen_pdf.py" images "$image_mb" "$work/images.pdf"
big_pages=$(qpdf --show-npages "$work/big.pdf")
big_size=$(stat -c %s "$work/big.pdf")
img_size=$(stat -c %s "$work/images.pdf")
echo "pages file:  $big_pages pages, $big_size bytes"
echo "images file: $img_size bytes"

# Warm the page cache so that neither side of a ratio pays for the first read.
cat "$work/big.pdf" "$work/images.pdf" >/dev/null

echo "== timing ($runs runs each, median)"
t_rewrite=$(median_seconds "$work/out.pdf" "$pdfdev" rewrite "$work/big.pdf" "$work/out.pdf")
t_qpdf=$(median_seconds "$work/out.pdf" qpdf "$work/big.pdf" "$work/out.pdf")
t_pages=$(median_seconds "$work/none" "$pdfdev" pages "$work/big.pdf")
t_npages=$(median_seconds "$work/none" qpdf --show-npages "$work/big.pdf")
rss_pages=$(median_rss_kb "$work/none" "$pdfdev" pages "$work/big.pdf")
rss_npages=$(median_rss_kb "$work/none" qpdf --show-npages "$work/big.pdf")
t_append=$(median_seconds "$work/out.pdf" "$pdfdev" append "$work/images.pdf" "$work/out.pdf")
t_cp=$(median_seconds "$work/out.pdf" cp "$work/images.pdf" "$work/out.pdf")
# pdfdev syncs its output before renaming it into place; this reference does the same.
t_cp_sync=$(median_seconds "$work/out.pdf" sh -c 'cp "$1" "$2" && sync "$2"' sh \
  "$work/images.pdf" "$work/out.pdf")

rss_kb=$(median_rss_kb "$work/out.pdf" "$pdfdev" append "$work/images.pdf" "$work/out.pdf")
rss_bytes=$(awk -v k="$rss_kb" 'BEGIN { printf "%.0f", k * 1024 }')

r_rewrite=$(ratio "$t_rewrite" "$t_qpdf")
r_pages=$(ratio "$t_pages" "$t_npages")
r_pages_rss=$(ratio "$rss_pages" "$rss_npages")
r_append=$(ratio "$t_append" "$t_cp")
r_append_sync=$(ratio "$t_append" "$t_cp_sync")
r_rss=$(ratio "$rss_bytes" "$img_size")

echo
printf '%-44s %12s %12s %7s %7s  %s\n' "figure" "pdfdev" "reference" "ratio" "target" ""
printf '%-44s %11ss %11ss %7s %7s  %s\n' "rewrite $big_pages pages (vs qpdf IN OUT)" \
  "$t_rewrite" "$t_qpdf" "$r_rewrite" "0.3" "$(verdict "$r_rewrite" 0.3)"
printf '%-44s %11ss %11ss %7s %7s  %s\n' "pages of $big_pages pages (vs qpdf --show-npages)" \
  "$t_pages" "$t_npages" "$r_pages" "0.5" "$(verdict "$r_pages" 0.5)"
printf '%-44s %10sKB %10sKB %7s %7s  %s\n' "  peak RSS (vs qpdf --show-npages)" \
  "$rss_pages" "$rss_npages" "$r_pages_rss" "2.0" "$(verdict "$r_pages_rss" 2.0)"
printf '%-44s %11ss %11ss %7s %7s  %s\n' "append to $((img_size / 1048576)) MiB (vs cp)" \
  "$t_append" "$t_cp" "$r_append" "2.0" "$(verdict "$r_append" 2.0)"
printf '%-44s %11ss %11ss %7s %7s  %s\n' "  the same, vs cp + sync of the copy" \
  "$t_append" "$t_cp_sync" "$r_append_sync" "-" "(equal durability; for context)"
printf '%-44s %10sKB %10sKB %7s %7s  %s\n' "append peak RSS (vs file size)" \
  "$rss_kb" "$((img_size / 1024))" "$r_rss" "2.5" "$(verdict "$r_rss" 2.5)"
