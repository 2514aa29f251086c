#!/usr/bin/env bash
# Signing a folder of small files: pdfdev sign-folder (one process, one signer component set
# up once, level BES without a time stamp, as the application signs a folder) beside
# pdfsig -add-signature run once per file over the same files, on the same machine in the
# same run. Two rows for pdfdev:
#   into a new folder      the outputs are new files                 (target <= 0.05 x pdfsig)
#   in place               each file replaced, flushed to disk before
#                          its rename                                  (for context)
# Every time is the best of BENCH_RUNS runs.
# Usage: bench/folder_bench.sh [BUILD_DIR]   (default: build/; pdfdev is built when missing)
# Environment: BENCH_RUNS (default 3), BENCH_FILES (500).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${BENCH_RUNS:-3}
count=${BENCH_FILES:-500}

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
for tool in pdfsig certutil pk12util openssl; do
  command -v "$tool" >/dev/null || "$root/tools/install-deps.sh"
done

# ---------------------------------------------------------------- inputs
mkdir "$work/in"
python3 "$root/bench/gen_pdf.py" pages 6 "$work/small.pdf"
for ((i = 1; i <= count; i++)); do cp "$work/small.pdf" "$work/in/file$i.pdf"; done
echo "== $count files of $(stat -c %s "$work/small.pdf") bytes, $(qpdf --show-npages "$work/small.pdf") pages each"

make_bench_signer

# ---------------------------------------------------------------- measuring
# Each run starts from a fresh copy of the inputs (not timed).
timed() {  # label command... ; the command reads $work/run-in and writes $work/run-out
  local best=
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/run-in" "$work/run-out"
    cp -r "$work/in" "$work/run-in"
    mkdir "$work/run-out"
    sync
    local t
    t=$(seconds "$@")
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

peer_all() {
  for f in "$work"/run-in/*.pdf; do
    pdfsig -add-signature -nssdir "sql:$work/nss" -nick signer -digest SHA256 "$f" "$work/run-out/$(basename "$f")"
  done
}

ours_new=("$pdfdev" sign-folder "$work/run-in" "$work/run-out" "${cert_args[@]}" --level BES --ignore-chain-errors)
ours_in_place=("$pdfdev" sign-folder "$work/run-in" "$work/run-in" "${cert_args[@]}" --level BES --ignore-chain-errors)

echo "== timing (best of $runs runs each)"
t_peer=$(timed peer_all)
t_new=$(timed "${ours_new[@]}")
valid=$(pdfsig -nssdir "sql:$work/nss" "$work/run-out/file1.pdf" 2>/dev/null | grep -c "Signature is Valid" || true)
t_in_place=$(timed "${ours_in_place[@]}")

echo
printf '%-52s %10s %10s %7s %7s  %s\n' "figure" "pdfdev" "pdfsig" "ratio" "target" ""
r_new=$(ratio "$t_new" "$t_peer")
printf '%-52s %9ss %9ss %7s %7s  %s\n' "sign $count files into a new folder" "$t_new" "$t_peer" "$r_new" 0.05 \
  "$(verdict "$r_new" 0.05)"
printf '%-52s %9ss %9ss %7s %7s  %s\n' "sign $count files in place (flushed per file)" "$t_in_place" "$t_peer" \
  "$(ratio "$t_in_place" "$t_peer")" - "(for context)"
echo "  per file: pdfdev $(awk -v t="$t_new" -v n="$count" 'BEGIN { printf "%.2f", t * 1000 / n }') ms," \
  "pdfsig $(awk -v t="$t_peer" -v n="$count" 'BEGIN { printf "%.2f", t * 1000 / n }') ms;" \
  "first output: $([[ $valid -ge 1 ]] && echo "valid" || echo "NOT VALID") by pdfsig"
