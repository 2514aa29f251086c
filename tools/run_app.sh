#!/usr/bin/env bash
# Runs the program. With a display it opens the window. Without one (a fresh machine, CI) it
# signs a sample folder on the command-line road under Qt's offscreen platform, with nobody
# to ask (--no-interactive) and a throwaway certificate without a password, then shows
# pdfsig's verdict on each file. Exits non-zero when any file could not be signed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
program=$build/app/tessolde

if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  exec "$program"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
samples=$work/muestras
mkdir -p "$samples" "$work/config/tessolde"
fixtures=$root/tests/data/fixtures
cp "$fixtures/qpdf_classic.pdf" "$samples/clasico.pdf"
cp "$fixtures/reportlab.pdf" "$samples/reportlab.pdf"
cp "$fixtures/pdflatex.pdf" "$samples/LATEX.PDF"  # the extension in any letter case is signed
echo "no es un PDF: se deja como está" >"$samples/nota.txt"

echo "== a throwaway signing certificate (PKCS#12 without a password)"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/clave.pem" -out "$work/cert.pem" -days 1 \
  -subj "/O=Tessolde/CN=Firmante de demostración" 2>/dev/null
openssl pkcs12 -export -inkey "$work/clave.pem" -in "$work/cert.pem" -out "$work/firma.p12" -passout pass:
cat >"$work/config/tessolde/config.ini" <<INI
[edSigningCertificate]
Text=$work/firma.p12
[rbFileCert]
State=1
[cbVisible]
State=1
[editAuthorName]
Text=Tessolde
[ELocalizacion]
Text=Demostración
INI

echo "== no display: signing $(cd "$samples" && echo *) in place"
status=0
XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen "$program" --no-interactive "$samples"/* || status=$?

for f in "$samples"/*; do
  case ${f,,} in
    *.pdf)
      if command -v pdfsig >/dev/null; then
        verdict=$(pdfsig "$f" 2>/dev/null | grep -m1 'Signature Validation' | sed 's/.*: //' || true)
        echo "== pdfsig $(basename "$f"): ${verdict:-no signature}"
      fi
      ;;
    *) echo "== $(basename "$f"): left alone" ;;
  esac
done
[[ $status == 0 ]] && echo "== every file signed" || echo "== some file failed (exit $status)"
exit "$status"
