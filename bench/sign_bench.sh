#!/usr/bin/env bash
# Signing speed and memory of pdfdev, measured beside pdfsig doing the same job (one new
# signature field, an RSA-2048 key, SHA-256) on the same machine in the same run:
#   ~100 MB in 100 large images    pdfdev sign / sha256sum FILE   time ratio   (target <= 1.2)
#                                  peak RSS                                    (target <= 64 MB)
#                                  pdfdev verify of the output / sha256sum     (target <= 1.2)
#   ~1 GB in 100 large images      peak RSS of pdfdev sign                     (target <= 64 MB)
#   20,000 pages                   pdfdev sign / pdfsig           time ratio   (target <= 0.3)
#   ~2 KB                          pdfdev sign / pdfsig           time ratio   (target <= 0.25)
# Every time is the best of BENCH_RUNS runs, and so is every peak RSS (/usr/bin/time -v).
# Until pdfdev has a sign command its rows read "pdfdev sign not available"; the rest runs.
# Usage: bench/sign_bench.sh [BUILD_DIR]   (default: build/; pdfdev is built when missing)
# Environment: BENCH_RUNS (default 5), BENCH_IMAGE_MB (100), BENCH_PAGES (20000),
# BENCH_BIG_MB (1024; 0 leaves the large file out), BENCH_BIG_RUNS (default 1),
# BENCH_LEVEL (empty: pdfdev's direct handler road with adbe.pkcs7.detached; a level such as
# Legacy: through the signer component, as the application signs),
# BENCH_CACHE (folder of the generated inputs, kept between runs; default BUILD_DIR/bench-cache).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${BENCH_RUNS:-5}
image_mb=${BENCH_IMAGE_MB:-100}
page_count=${BENCH_PAGES:-20000}
cache=${BENCH_CACHE:-$build/bench-cache}
big_mb=${BENCH_BIG_MB:-1024}
big_runs=${BENCH_BIG_RUNS:-1}

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
for tool in pdfsig certutil pk12util openssl sha256sum; do
  command -v "$tool" >/dev/null || "$root/tools/install-deps.sh"
done

# ---------------------------------------------------------------- inputs, made once
mkdir -p "$cache"
images=$cache/images-${image_mb}mb.pdf
pages=$cache/pages-$page_count.pdf
small=$cache/small.pdf
gen() {  # output kind amount [generator options...]
  local out=$1 kind=$2 amount=$3; shift 3
  [[ -s $out ]] && return
  python3 "$root/bench/gen_pdf.py" "$kind" "$amount" "$out.tmp" "$@" && mv "$out.tmp" "$out"
}
echo "== inputs in $cache (made when missing)"
gen "$images" images "$image_mb" --count 100
gen "$pages" pages "$page_count"
gen "$small" pages 6
for f in "$images" "$pages" "$small"; do
  echo "$(basename "$f"): $(qpdf --show-npages "$f") pages, $(stat -c %s "$f") bytes"
done

# ---------------------------------------------------------------- a throwaway signer
make_bench_signer

# pdfdev sign, when pdfdev has it: its usage names the certificate option. A password
# file is used when the command offers one.
usage=$("$pdfdev" sign 2>&1 || true)
sign_available=false
grep -q -- '--cert' <<<"$usage" && sign_available=true
if grep -q -- '--cert-password-file' <<<"$usage"; then
  cert_args=(--cert "$work/signer.p12" --cert-password-file "$work/cert-password.txt")
else
  cert_args=(--cert "$work/signer.p12" --cert-password "$cert_password")
fi

# ---------------------------------------------------------------- measuring

# "valid" when pdfsig finds one signature in FILE and says it is valid.
verdict_of_pdfsig() {
  local text
  text=$(pdfsig -nssdir "sql:$work/nss" "$1" 2>/dev/null || true)
  if grep -q "Signature Validation: Signature is Valid" <<<"$text" && grep -c '^Signature #' <<<"$text" | grep -qx 1; then
    echo valid
  else
    echo "NOT VALID"
  fi
}

row() {  # label ours reference unit ratio target
  if [[ $2 == - ]]; then
    printf '%-46s %12s %12s %7s %7s  %s\n' "$1" "-" "$3$4" "-" "$6" "pdfdev sign not available"
  else
    printf '%-46s %11s%s %11s%s %7s %7s  %s\n' "$1" "$2" "$4" "$3" "$4" "$5" "$6" \
      "$([[ $6 == - ]] && echo "(for context)" || verdict "$5" "$6")"
  fi
}

# Warm the page cache so that neither side of a ratio pays for the first read.
cat "$images" "$pages" "$small" >/dev/null

echo "== timing (best of $runs runs each; pdfdev road: ${BENCH_LEVEL:-direct handler}${BENCH_LEVEL:+ level through the signer component})"
$sign_available || echo "pdfdev sign not available: its rows are left empty"
results=()
for input in images pages small; do
  file=${!input}
  size=$(stat -c %s "$file")
  if [[ -n ${BENCH_LEVEL:-} ]]; then
    ours=("$pdfdev" sign "$file" "$work/ours.pdf" "${cert_args[@]}" --level "$BENCH_LEVEL" --ignore-chain-errors)
  else
    ours=("$pdfdev" sign "$file" "$work/ours.pdf" "${cert_args[@]}" --subfilter adbe.pkcs7.detached)
  fi
  peer=(pdfsig -add-signature -nssdir "sql:$work/nss" -nick signer -digest SHA256 "$file" "$work/peer.pdf")
  digest=(sha256sum "$file")
  t_peer=$(best_seconds "$work/peer.pdf" "${peer[@]}")
  rss_peer=$(best_rss_kb "$work/peer.pdf" "${peer[@]}")
  peer_size=$(stat -c %s "$work/peer.pdf")
  t_ours=- rss_ours=- ours_size=- valid=-
  if $sign_available; then
    t_ours=$(best_seconds "$work/ours.pdf" "${ours[@]}")
    rss_ours=$(best_rss_kb "$work/ours.pdf" "${ours[@]}")
    ours_size=$(stat -c %s "$work/ours.pdf")
    valid=$(verdict_of_pdfsig "$work/ours.pdf")
  fi
  t_copy=- t_verify=-
  if [[ $input == images ]]; then
    t_copy=$(best_seconds "$work/none" "${digest[@]}")
    $sign_available && t_verify=$(best_seconds "$work/none" "$pdfdev" verify "$work/ours.pdf")
  fi
  results+=("$input $size $t_ours $t_peer $t_copy $rss_ours $rss_peer $ours_size $peer_size $valid $t_verify")
done

ratio_or_dash() { [[ $1 == - ]] && echo - || ratio "$1" "$2"; }

echo
printf '%-46s %12s %12s %7s %7s  %s\n' "figure" "pdfdev" "reference" "ratio" "target" ""
for line in "${results[@]}"; do
  read -r input size t_ours t_peer t_copy rss_ours rss_peer ours_size peer_size valid t_verify <<<"$line"
  case $input in
    images) name="$((size / 1048576)) MiB, 100 images" ;;
    pages) name="$page_count pages" ;;
    small) name="$size bytes" ;;
  esac
  rss_bytes=-
  [[ $rss_ours != - ]] && rss_bytes=$(awk -v k="$rss_ours" 'BEGIN { printf "%.0f", k * 1024 }')
  if [[ $input == images ]]; then
    row "sign $name (vs sha256sum FILE)" "$t_ours" "$t_copy" s "$(ratio_or_dash "$t_ours" "$t_copy")" 1.2
    row "  peak RSS (vs 64 MB)" "$rss_ours" 65536 KB "$(ratio_or_dash "$rss_ours" 65536)" 1.0
    row "  verify the output (vs sha256sum FILE)" "$t_verify" "$t_copy" s "$(ratio_or_dash "$t_verify" "$t_copy")" 1.2
    row "  the same sign vs pdfsig" "$t_ours" "$t_peer" s "$(ratio_or_dash "$t_ours" "$t_peer")" -
  elif [[ $input == pages ]]; then
    row "sign $name (vs pdfsig)" "$t_ours" "$t_peer" s "$(ratio_or_dash "$t_ours" "$t_peer")" 0.3
  else
    row "sign $name (vs pdfsig)" "$t_ours" "$t_peer" s "$(ratio_or_dash "$t_ours" "$t_peer")" 0.25
  fi
  row "  peak RSS (vs pdfsig's)" "$rss_ours" "$rss_peer" KB "$(ratio_or_dash "$rss_ours" "$rss_peer")" -
  echo "  output: pdfdev $ours_size bytes ($valid by pdfsig), pdfsig $peer_size bytes"
done
echo "(pdfsig embeds a system font for the text of its signature field when it finds one:"
echo " most of what it adds to the file)"

# ---------------------------------------------------------------- a file far larger than memory
# Made in the scratch folder for this run and removed with it: peak memory must not grow
# with the file.
if [[ $big_mb -gt 0 ]] && $sign_available; then
  big=$work/images-${big_mb}mb.pdf
  python3 "$root/bench/gen_pdf.py" images "$big_mb" "$big" --count 100
  big_size=$(stat -c %s "$big")
  saved_runs=$runs
  runs=$big_runs
  t_big=$(best_seconds "$work/ours.pdf" "$pdfdev" sign "$big" "$work/ours.pdf" "${cert_args[@]}" --subfilter adbe.pkcs7.detached)
  rss_big=$(best_rss_kb "$work/ours.pdf" "$pdfdev" sign "$big" "$work/ours.pdf" "${cert_args[@]}" --subfilter adbe.pkcs7.detached)
  t_big_digest=$(best_seconds "$work/none" sha256sum "$big")
  valid_big=$(verdict_of_pdfsig "$work/ours.pdf")
  runs=$saved_runs
  row "sign $((big_size / 1048576)) MiB (vs sha256sum FILE)" "$t_big" "$t_big_digest" s "$(ratio "$t_big" "$t_big_digest")" -
  row "  peak RSS (vs 64 MB)" "$rss_big" 65536 KB "$(ratio "$rss_big" 65536)" 1.0
  echo "  output: $valid_big by pdfsig"
  rm -f "$big" "$work/ours.pdf"
fi
