#!/usr/bin/env bash
# Retakes docs/ventana-*.png: the three pages and the split dialog, under a virtual X
# server in the C locale (the window must be Spanish whatever the machine's), over a
# user's documents folder with a subfolder and a few PDF files. Run as root, the folder is
# /home/usuario/Documentos in a private mount namespace (nothing of the real /home is
# touched); otherwise it is a temporary folder.
#   tools/screenshots.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

take() {  # take HOME_DIR
  local home=$1 docs=$1/Documentos fixtures=$root/tests/data/fixtures
  mkdir -p "$docs/Contratos" "$home/Escritorio" "$home/.config"
  cp "$fixtures/qpdf_classic.pdf" "$docs/Contrato de servicios.pdf"
  cp "$fixtures/reportlab.pdf" "$docs/Factura 2026-001.pdf"
  cp "$fixtures/pdflatex.pdf" "$docs/Informe anual.PDF"
  touch -d '2026-12-17 23:34:59' "$docs"/* "$docs/Contratos"
  LANG=C LC_ALL=C HOME=$home XDG_CONFIG_HOME=$home/.config \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/app/tessolde" --carpeta "$docs" --screenshot "$out"
}

if [[ ${1:-} == --inside ]]; then  # the private namespace's side
  mount -t tmpfs none /home
  build=$2 out=$3
  take /home/usuario
  exit 0
fi

build=$(cd "${1:-$root/build}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if [[ $(id -u) == 0 ]] && unshare -m true 2>/dev/null; then
  unshare -m "$0" --inside "$build" "$out"
else
  home=$(mktemp -d)
  trap 'rm -rf "$out" "$home"' EXIT
  take "$home/usuario"
fi
cp "$out"/ventana-*.png "$root/docs/"
ls "$root"/docs/ventana-*.png
