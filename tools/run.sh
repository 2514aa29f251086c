#!/usr/bin/env bash
# What the tool can do so far: the engine's command-line window on a sample, then a
# fixture loaded, rewritten in full and given an incremental update, with qpdf's verdict
# on both results.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
pdfdev=$build/tools/pdfdev
fixture=${2:-$root/tests/data/fixtures/qpdf_classic.pdf}

echo "== demo: an object built in memory"
"$pdfdev" demo

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== load $(basename "$fixture"): objects loaded"
"$pdfdev" load "$fixture"
echo "== pages of $(basename "$fixture")"
"$pdfdev" pages "$fixture"
echo "== rewrite and append"
"$pdfdev" rewrite "$fixture" "$out/rewrite.pdf"
"$pdfdev" append "$fixture" "$out/append.pdf"
if command -v qpdf >/dev/null; then
  for f in rewrite append; do
    status=0
    qpdf --check "$out/$f.pdf" >"$out/check.txt" 2>&1 || status=$?
    verdict=$([[ $status == 0 ]] && echo clean || echo "exit $status")
    echo "== qpdf on the $f: $(qpdf --show-npages "$out/$f.pdf") pages, --check $verdict"
  done
fi

if command -v qpdf >/dev/null; then
  echo "== a password-protected copy (AES-256): rewritten decrypted, updated encrypted"
  qpdf --encrypt user owner 256 -- "$fixture" "$out/protected.pdf"
  printf 'user\n' >"$out/password.txt"
  "$pdfdev" rewrite --password-file "$out/password.txt" "$out/protected.pdf" "$out/decrypted.pdf"
  "$pdfdev" append --password-file "$out/password.txt" "$out/protected.pdf" "$out/updated.pdf"
  echo "== qpdf: rewrite $(qpdf --show-encryption "$out/decrypted.pdf" | head -1 | tr -d '.'), update $(
    qpdf --password=user --show-encryption "$out/updated.pdf" | head -1)"
  qpdf --password=user --check "$out/updated.pdf" >/dev/null && echo "== qpdf --check of the update: clean"
fi

signed=$root/tests/data/signed/signed_twice.pdf
if [[ -f $signed ]]; then
  echo "== the signatures of $(basename "$signed") (signed, then signed again in an update)"
  "$pdfdev" sigs "$signed"
fi

if command -v openssl >/dev/null; then
  echo "== signed with a throwaway certificate (PKCS#12), visible on page 1, then checked"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/key.pem" -out "$out/cert.pem" -days 1 \
    -subj "/CN=Tessolde demo signer" 2>/dev/null
  openssl pkcs12 -export -inkey "$out/key.pem" -in "$out/cert.pem" -out "$out/cert.p12" -passout pass:demo
  "$pdfdev" sign "$fixture" "$out/signed.pdf" --cert "$out/cert.p12" --cert-password demo \
    --visible 50,50,200,80 --page 1 --reason "Demo"
  "$pdfdev" verify --trust "$out/cert.pem" "$out/signed.pdf"
  if command -v pdfsig >/dev/null; then
    echo "== pdfsig: $(pdfsig "$out/signed.pdf" 2>/dev/null | grep -m1 'Signature Validation' | sed 's/.*: //')"
  fi
fi
