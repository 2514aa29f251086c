#!/usr/bin/env bash
# Decryption speed and memory of pdfdev, measured beside qpdf doing the same job on the
# same machine in the same run, over a ~100 MB file of 100 random-byte image streams
# encrypted with AES-256 and a user password:
#   pdfdev rewrite --password-file F IN OUT / qpdf --password=P --decrypt IN OUT
#                                                     time ratio        (target <= 1.0)
#   peak memory of that rewrite                       max RSS / size    (target <= 1.5)
# qpdf is timed with --stream-data=preserve, so that it only decrypts, as pdfdev does;
# its default run, which also recompresses every stream, is shown for context.
# The output must be decrypted, and its image streams equal to those of qpdf's output.
# Usage: bench/decrypt_bench.sh [BUILD_DIR]   (default: build/; pdfdev is built when missing)
# Environment: BENCH_RUNS (runs per figure, median taken; default 5), BENCH_IMAGE_MB (100),
# BENCH_STREAMS (100).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${BENCH_RUNS:-5}
image_mb=${BENCH_IMAGE_MB:-100}
streams=${BENCH_STREAMS:-100}
password=bench-user-password

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"

# The image stream of page N, as qpdf numbers it in FILE. awk reads to the end: an early
# exit would fail the pipeline (pipefail) on qpdf's broken pipe.
image_of_page() {  # file page
  qpdf --show-pages --with-images "$1" |
    awk -v p="page $2:" '$0 ~ "^" p " " { on = 1; next } /^page / { on = 0 } on && /\/Im0:/ && !n { print $2; n = 1 }'
}

echo "== building the input in $work"
python3 "$root/bench/gen_pdf.py" images "$image_mb" "$work/plain.pdf" --count "$streams"
qpdf --stream-data=preserve --encrypt "$password" bench-owner-password 256 -- "$work/plain.pdf" "$work/enc.pdf"
printf '%s\n' "$password" >"$work/password.txt"
size=$(stat -c %s "$work/enc.pdf")
echo "input: $(qpdf --show-npages "$work/enc.pdf" --password="$password") image streams, $size bytes, AES-256"

# Warm the page cache so that neither side of a ratio pays for the first read.
cat "$work/enc.pdf" >/dev/null

echo "== timing ($runs runs each, median)"
t_pdfdev=$(median_seconds "$work/out.pdf" "$pdfdev" rewrite --password-file "$work/password.txt" \
  "$work/enc.pdf" "$work/out.pdf")
t_qpdf=$(median_seconds "$work/qpdf.pdf" qpdf --password="$password" --decrypt --stream-data=preserve \
  "$work/enc.pdf" "$work/qpdf.pdf")
t_qpdf_default=$(median_seconds "$work/qpdf-default.pdf" qpdf --password="$password" --decrypt \
  "$work/enc.pdf" "$work/qpdf-default.pdf")
rss_pdfdev=$(median_rss_kb "$work/out.pdf" "$pdfdev" rewrite --password-file "$work/password.txt" \
  "$work/enc.pdf" "$work/out.pdf")
rss_qpdf=$(median_rss_kb "$work/qpdf.pdf" qpdf --password="$password" --decrypt --stream-data=preserve \
  "$work/enc.pdf" "$work/qpdf.pdf")

echo "== checking the output"
qpdf --show-encryption "$work/out.pdf" | grep "File is not encrypted" >/dev/null ||
  { echo "pdfdev's output is still encrypted" >&2; exit 1; }
for page in 1 $(((streams + 1) / 2)) "$streams"; do
  ours=$(image_of_page "$work/out.pdf" "$page")
  theirs=$(image_of_page "$work/qpdf.pdf" "$page")
  qpdf --show-object="$ours" --raw-stream-data "$work/out.pdf" >"$work/ours.bin"
  qpdf --show-object="$theirs" --raw-stream-data "$work/qpdf.pdf" >"$work/theirs.bin"
  cmp -s "$work/ours.bin" "$work/theirs.bin" ||
    { echo "page $page: image $ours differs from qpdf's decrypted $theirs" >&2; exit 1; }
  echo "page $page: image stream equal to qpdf's ($(stat -c %s "$work/ours.bin") bytes)"
done

rss_bytes=$(awk -v k="$rss_pdfdev" 'BEGIN { printf "%.0f", k * 1024 }')
r_time=$(ratio "$t_pdfdev" "$t_qpdf")
r_time_default=$(ratio "$t_pdfdev" "$t_qpdf_default")
r_rss=$(ratio "$rss_bytes" "$size")

echo
printf '%-48s %12s %12s %7s %7s  %s\n' "figure" "pdfdev" "reference" "ratio" "target" ""
printf '%-48s %11ss %11ss %7s %7s  %s\n' "decrypt $((size / 1048576)) MiB (vs qpdf --decrypt)" \
  "$t_pdfdev" "$t_qpdf" "$r_time" "1.0" "$(verdict "$r_time" 1.0)"
printf '%-48s %11ss %11ss %7s %7s  %s\n' "  the same, vs qpdf's default (recompresses)" \
  "$t_pdfdev" "$t_qpdf_default" "$r_time_default" "-" "(for context)"
printf '%-48s %10sKB %10sKB %7s %7s  %s\n' "decrypt peak RSS (vs file size)" \
  "$rss_pdfdev" "$((size / 1024))" "$r_rss" "1.5" "$(verdict "$r_rss" 1.5)"
printf '%-48s %10sKB %12s %7s %7s  %s\n' "  qpdf's peak RSS" "$rss_qpdf" "" "" "-" "(for context)"
