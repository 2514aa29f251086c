#!/usr/bin/env bash
# How many PDF files of a set each reader reads: pdfdev (`pdfdev rewrite` exits 0 and qpdf
# reads what it wrote), qpdf (`qpdf --show-npages` exits 0 or 3) and mutool (`mutool info`
# exits 0). Prints one line per file where the three disagree, then the counts. Not a
# test: the set is whatever the folders hold.
# Usage: bench/three_readers.sh [BUILD_DIR] FOLDER...   (default BUILD_DIR: build/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if [[ $# -gt 0 && -x $1/tools/pdfdev ]]; then
  build=$1
  shift
fi
pdfdev=$build/tools/pdfdev
[[ -x $pdfdev ]] || { echo "no pdfdev in $build/tools" >&2; exit 2; }
[[ $# -gt 0 ]] || { echo "usage: $0 [BUILD_DIR] FOLDER..." >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

total=0 ours=0 theirs=0 mutools=0 only_mutool=0 only_qpdf=0
while IFS= read -r -d '' pdf; do
  total=$((total + 1))
  o=0 q=0 m=0
  if timeout 60 "$pdfdev" rewrite "$pdf" "$work/out.pdf" >/dev/null 2>&1 &&
    timeout 60 qpdf --show-npages "$work/out.pdf" >/dev/null 2>&1; then o=1; fi
  rc=0
  timeout 60 qpdf --show-npages "$pdf" >/dev/null 2>&1 || rc=$?
  if [[ $rc -eq 0 || $rc -eq 3 ]]; then q=1; fi
  if timeout 60 mutool info "$pdf" >/dev/null 2>&1; then m=1; fi
  ours=$((ours + o)) theirs=$((theirs + q)) mutools=$((mutools + m))
  if [[ $m -eq 1 && $o -eq 0 ]]; then only_mutool=$((only_mutool + 1)); fi
  if [[ $q -eq 1 && $o -eq 0 ]]; then only_qpdf=$((only_qpdf + 1)); fi
  if [[ $o != "$q" || $o != "$m" ]]; then echo "pdfdev $o qpdf $q mutool $m  $pdf"; fi
  rm -f "$work/out.pdf"
done < <(find "$@" -type f -iname '*.pdf' -print0 | sort -z)

echo "files: $total"
echo "pdfdev reads: $ours"
echo "qpdf reads: $theirs (of these, pdfdev not: $only_qpdf)"
echo "mutool reads: $mutools (of these, pdfdev not: $only_mutool)"
