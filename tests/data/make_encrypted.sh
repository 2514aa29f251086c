#!/usr/bin/env bash
# Regenerates tests/data/encrypted/: one small plain document encrypted by qpdf under
# every scheme a reader meets (RC4 40 and 128 bits, AES 128 and 256 bits), with and
# without object streams, with a user password "user" or an empty one (owner "owner").
#
# The plain document has what decryption must reach: FlateDecode content streams, an
# uncompressed content stream, a form and an image XObject, a /Info with text strings
# (one UTF-16) and a string in the page dictionary. --static-id and --static-aes-iv make
# the outputs the same on every run, except the AES-256 files, whose password salts qpdf
# always draws at random (the tests depend on no byte of them). The outputs are checked in.
#
# File names: <scheme>_<objstm|classic>_<user|emptyuser>.pdf
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$here/encrypted
py=/usr/bin/python3

command -v qpdf >/dev/null || "$root/tools/install-deps.sh" --fixtures

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.pdf

PYTHONPATH="$here" "$py" - "$work/plain.pdf" <<'EOF'
import sys, zlib

from pdf_bytes import classic_pdf

def stream(extra, data, flate):
    if flate:
        data = zlib.compress(data, 9)
        extra += b"/Filter/FlateDecode"
    return b"<<" + extra + b"/Length %d>>\nstream\n" % len(data) + data + b"\nendstream"

text = b"BT /F1 18 Tf 72 720 Td (Secret text on page one) Tj ET\n" * 3
# Drawn through the uncompressed stream, so that its text only reaches the page there.
draw = b"q 1 0 0 1 72 600 cm /Fm1 Do Q\nq 64 0 0 64 300 560 cm /Im1 Do Q\nBT /F1 12 Tf 72 500 Td (Plain stream text) Tj ET\n"
form = b"BT /F1 14 Tf 0 0 Td (Form XObject text) Tj ET\n"
image = bytes((x * 16 + y) & 0xFF for y in range(8) for x in range(8))

bodies = [
    b"<</Type/Catalog/Pages 2 0 R>>",
    b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
    b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents[4 0 R 5 0 R]"
    b"/Resources<</Font<</F1 6 0 R>>/XObject<</Fm1 7 0 R/Im1 8 0 R>>>>"
    b"/PieceInfo<</Tessolde<</LastModified(D:20240101120000Z)/Private(A string in the page)>>>>"
    b"/LastModified(D:20240101120000Z)>>",
    stream(b"", text, True),
    stream(b"", draw, False),
    b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>",
    stream(b"/Type/XObject/Subtype/Form/BBox[0 0 300 40]/Resources<</Font<</F1 6 0 R>>>>", form, True),
    stream(b"/Type/XObject/Subtype/Image/Width 8/Height 8/ColorSpace/DeviceGray/BitsPerComponent 8", image, True),
    b"<</Title(Encrypted fixture)/Author(Tessolde tests)/Subject<FEFF0055006E00690063006F00640065002000E9007400E9>"
    b"/Keywords(parentheses \\( \\) and a backslash \\\\)/CreationDate(D:20240101120000Z)>>",
]
open(sys.argv[1], "wb").write(classic_pdf(bodies, b"/Info 9 0 R", b"1.4"))
EOF
qpdf --check "$work/plain.pdf" >/dev/null

# scheme name, then the arguments after the two passwords
schemes=(
  "rc4_40|40"
  "rc4_128|128 --use-aes=n"
  "aes_128|128 --use-aes=y"
  "aes_256|256"
)
for entry in "${schemes[@]}"; do
  name=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  for layout in objstm classic; do
    if [[ $layout == objstm ]]; then objstm=generate; else objstm=disable; fi
    for who in user emptyuser; do
      if [[ $who == user ]]; then upw=user; else upw=""; fi
      qpdf --static-id --static-aes-iv --allow-weak-crypto --stream-data=preserve --object-streams=$objstm \
        --encrypt "$upw" owner "${args[@]}" -- "$work/plain.pdf" "$out/${name}_${layout}_${who}.pdf"
    done
  done
done
ls -l "$out"
