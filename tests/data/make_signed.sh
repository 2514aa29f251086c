#!/usr/bin/env bash
# Regenerates tests/data/signed/: small documents carrying signatures and empty signature
# fields, signed by pdfsig with a throwaway test PKI (an RSA root and an RSA signer with
# digitalSignature key usage) kept in an NSS database that lives only while this runs.
#
#   signed_once.pdf          a plain two-page document signed once (field Signature1, page 1)
#   signed_twice.pdf         signed_once.pdf signed again as an incremental update (field
#                            Signature2): the first signature no longer covers the whole file
#   empty_field_page2.pdf    no signature; page 2 has an empty signature field
#                            "approvals.manager" (a parent field with its own /T) with seed
#                            values (/SV) and a /Lock dictionary, beside a text field
#   rotated_page_signed.pdf  page 2 has /Rotate 90 and the field Approval, which pdfsig
#                            then signs (-sign Approval)
#   encrypted_signed.pdf     AES-256 by qpdf (user password "user", owner "owner"), then
#                            signed by pdfsig with the passwords: the signature verifies
#   hand_two_signatures.pdf  two signatures pdfsig cannot make, signed with openssl cms
#                            (see there): pdfsig 22.12 refuses -etsi with -add-signature
#                            and ignores it with -sign
#
# The hand-built documents and the qpdf steps are the same on every run (--static-id);
# keys, certificates, AES-256 salts and signing times are not, and the tests read the
# signing times from pdfsig instead of fixing them. The outputs are checked in.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$here/signed
py=/usr/bin/python3

for tool in qpdf pdfsig certutil pk12util openssl; do
  command -v "$tool" >/dev/null || "$root/tools/install-deps.sh"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.pdf

# ---------------------------------------------------------------- test PKI and NSS database
cat >"$work/pki.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Tessolde Test Root
O = Tessolde Tests
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
(
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 -set_serial 1 \
    -config pki.cnf -extensions root 2>/dev/null
  openssl req -new -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
    -subj "/CN=Tessolde Test Signer/O=Tessolde Tests" 2>/dev/null
  openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3650 \
    -extfile pki.cnf -extensions signer -out signer.pem 2>/dev/null
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile root.pem -name signer -passout pass: \
    -out signer.p12
  mkdir nss
  certutil -N -d sql:nss --empty-password
  pk12util -i signer.p12 -d sql:nss -W "" >/dev/null
  # The root came in with the PKCS#12 file under its subject as nickname.
  certutil -M -d sql:nss -n "Tessolde Test Root - Tessolde Tests" -t "C,,"
)
nss=sql:$work/nss

# pdfsig draws the signature's text with a system font that it embeds whole (about 1 MB
# for a Helvetica substitute). With no font for fontconfig to find, it draws no text and
# the files stay a few kilobytes; it then needs an /AcroForm of its own with a /DR to
# keep, or it crashes. The /AcroForm is an indirect object: pdfsig adds its new field to
# the /Fields of an indirect one only.
mkdir "$work/fonts" "$work/fontcache"
cat >"$work/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>$work/fonts</dir><cachedir>$work/fontcache</cachedir></fontconfig>
EOF
pdfsig_quiet() {
  # pdfsig reports the missing font and an NSS shutdown warning on every run; its exit
  # code tells whether it signed.
  FONTCONFIG_FILE=$work/fonts.conf pdfsig -nssdir "$nss" -nick signer "$@" 2>/dev/null
}

# ---------------------------------------------------------------- hand-built documents
PYTHONPATH="$here" "$py" - "$work" <<'EOF'
import sys

from pdf_bytes import classic_pdf, classic_pdf_layout

work = sys.argv[1]


def stream(data):
    return b"<</Length %d>>\nstream\n" % len(data) + data + b"\nendstream"


def write(path, bodies):
    open(path, "wb").write(classic_pdf(bodies))


def two_pages(page2_extra=b"", acroform=b"<</Fields[]/DR<</Font<</Helv 7 0 R>>>>/DA(/Helv 0 Tf 0 g)>>"):
    """Objects 1-8 of a two-page document: catalog, pages, two pages, their contents, a
    font and the /AcroForm (8)."""
    page = b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents %d 0 R/Resources<</Font<</F1 7 0 R>>>>%s>>"
    return [
        b"<</Type/Catalog/Pages 2 0 R/AcroForm 8 0 R>>",
        b"<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>",
        page % (5, b""),
        page % (6, page2_extra),
        stream(b"BT /F1 18 Tf 72 720 Td (Page one) Tj ET"),
        stream(b"BT /F1 18 Tf 72 720 Td (Page two) Tj ET"),
        b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>",
        acroform,
    ]


write(work + "/plain.pdf", two_pages())

# A parent field "approvals" with two children: the empty signature field "manager"
# (field and widget in one dictionary, on page 2) and a text field "note" on page 1 that
# the signature's /Lock names.
bodies = two_pages(
    page2_extra=b"/Annots[10 0 R]",
    acroform=b"<</Fields[9 0 R]/DR<</Font<</Helv 7 0 R>>>>/DA(/Helv 0 Tf 0 g)>>",
)
bodies[2] = bodies[2][:-2] + b"/Annots[13 0 R]>>"
bodies += [
    b"<</T(approvals)/Kids[10 0 R 13 0 R]>>",
    b"<</Type/Annot/Subtype/Widget/FT/Sig/Parent 9 0 R/T(manager)/Rect[72 100 272 160]/P 4 0 R/F 4"
    b"/SV 11 0 R/Lock 12 0 R>>",
    b"<</Type/SV/Filter/Adobe.PPKLite/SubFilter[/adbe.pkcs7.detached/ETSI.CAdES.detached]"
    b"/DigestMethod[/SHA256]/Reasons[(Approved)(Reviewed)]/Ff 11>>",
    b"<</Type/SigFieldLock/Action/Include/Fields[(approvals.note)]>>",
    b"<</Type/Annot/Subtype/Widget/FT/Tx/Parent 9 0 R/T(note)/Rect[72 600 372 630]/P 3 0 R/F 4"
    b"/DA(/Helv 12 Tf 0 g)/V(Checked)>>",
]
write(work + "/empty_field_page2.pdf", bodies)

# Page 2 turned a quarter, with the empty signature field Approval on it.
bodies = two_pages(
    page2_extra=b"/Rotate 90/Annots[9 0 R]",
    acroform=b"<</Fields[9 0 R]/DR<</Font<</Helv 7 0 R>>>>/DA(/Helv 0 Tf 0 g)>>",
)
bodies.append(b"<</Type/Annot/Subtype/Widget/FT/Sig/T(Approval)/Rect[100 72 160 272]/P 4 0 R/F 4>>")
write(work + "/rotated_unsigned.pdf", bodies)
EOF
for f in plain empty_field_page2 rotated_unsigned; do
  qpdf --check "$work/$f.pdf" >/dev/null
done

# ---------------------------------------------------------------- signing
cp "$work/empty_field_page2.pdf" "$out/"
pdfsig_quiet -add-signature -new-signature-field-name Signature1 -reason "First approval" \
  "$work/plain.pdf" "$out/signed_once.pdf"
# A reason with a quote and a backslash, which the listing must escape.
pdfsig_quiet -add-signature -new-signature-field-name Signature2 -reason 'Second "look" \ done' \
  "$out/signed_once.pdf" "$out/signed_twice.pdf"
pdfsig_quiet -sign Approval -reason "Rotated page" "$work/rotated_unsigned.pdf" "$out/rotated_page_signed.pdf"
# pdfsig signs an encrypted file when given its passwords, encrypting the strings it adds
# but leaving the signature's /Contents in the clear, so the signature still verifies.
qpdf --static-id --encrypt user owner 256 -- "$work/plain.pdf" "$work/encrypted.pdf"
pdfsig_quiet -add-signature -upw user -opw owner -new-signature-field-name Signature1 -reason "Encrypted" \
  "$work/encrypted.pdf" "$out/encrypted_signed.pdf"

# What pdfsig cannot make, signed by hand with openssl cms: page 1 carries Review
# (ETSI.CAdES.detached, /M with a +02'00' offset, a /Location in PDFDocEncoding, a reason
# with parentheses and a quote); Orphan's widget is on no page and its /M has a -05'00'
# offset that moves the date back across a year. Each range skips only its own /Contents;
# Orphan is signed first, so Review's later /Contents makes Orphan's digest mismatch.
PYTHONPATH="$here" "$py" - "$work" "$out/hand_two_signatures.pdf" <<'EOF'
import datetime, subprocess, sys

from pdf_bytes import classic_pdf, classic_pdf_layout

work, target = sys.argv[1], sys.argv[2]
RESERVED = 4096  # bytes of /Contents, hex-encoded in the file
RANGE_WIDTH = 36  # "[0 a b c]" padded with spaces to this width


def stream(data):
    return b"<</Length %d>>\nstream\n" % len(data) + data + b"\nendstream"


def sig(subfilter, extra):
    return (b"<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/" + subfilter + extra + b"/ByteRange" +
            b" " * RANGE_WIDTH + b"/Contents<" + b"0" * (2 * RESERVED) + b">>>")


page = b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents %d 0 R/Resources<</Font<</F1 7 0 R>>>>%s>>"
bodies = [
    b"<</Type/Catalog/Pages 2 0 R/AcroForm 8 0 R>>",
    b"<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>",
    page % (5, b"/Annots[9 0 R]"),
    page % (6, b""),
    stream(b"BT /F1 18 Tf 72 720 Td (Page one) Tj ET"),
    stream(b"BT /F1 18 Tf 72 720 Td (Page two) Tj ET"),
    b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>",
    b"<</Fields[9 0 R 11 0 R]/SigFlags 3>>",
    b"<</Type/Annot/Subtype/Widget/FT/Sig/T(Review)/Rect[72 72 272 132]/P 3 0 R/F 4/V 10 0 R>>",
    sig(b"ETSI.CAdES.detached",
        b"/M(D:00000000000000+02'00')/Location(Z\xfcrich lab)/Reason(Checked \\(twice\\), \"ok\")"),
    b"<</Type/Annot/Subtype/Widget/FT/Sig/T(Orphan)/Rect[0 0 0 0]/F 132/V 12 0 R>>",
    sig(b"adbe.pkcs7.detached", b"/M(D:20231231230000-05'00')/Reason(Hidden)"),
]
data, offsets = classic_pdf_layout(bodies)
out = bytearray(data)


def signing_time(cms):
    """The CMS signingTime attribute (a UTCTime) as "YYMMDDHHMMSS", or None."""
    oid = bytes.fromhex("06092a864886f70d010905")
    at = cms.find(oid)
    if at < 0:
        return None
    utc = cms[at + len(oid) + 2:]  # past the SET header
    assert utc[0] == 0x17 and utc[1] == 13, utc[:2]
    return utc[2:14].decode()


def sign_object(number, cades, m=None):
    start = offsets[number - 1]
    if m is not None:  # /M is 14 digits and an offset: the same length on every run
        at = out.index(b"/M(D:", start) + len(b"/M(D:")
        out[at:at + len(m)] = m
    lt = out.index(b"/Contents<", start) + len(b"/Contents")
    gt = out.index(b">", lt)
    ranges = b"[0 %d %d %d]" % (lt, gt + 1, len(out) - gt - 1)
    at = out.index(b"/ByteRange", start) + len(b"/ByteRange")
    out[at:at + RANGE_WIDTH] = ranges.ljust(RANGE_WIDTH)
    open(work + "/ranges.bin", "wb").write(bytes(out[:lt] + out[gt + 1:]))
    args = ["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-in", work + "/ranges.bin",
            "-signer", work + "/signer.pem", "-inkey", work + "/signer.key", "-certfile", work + "/root.pem",
            "-outform", "DER"]
    cms = subprocess.run(args + (["-cades"] if cades else ["-noattr"]), check=True, capture_output=True).stdout
    assert len(cms) <= RESERVED, len(cms)
    out[lt + 1:lt + 1 + 2 * len(cms)] = cms.hex().encode()
    return cms


sign_object(12, cades=False)
# A CAdES signature carries its own signing time, which pdfsig shows in place of /M: /M
# says the same instant at +02:00, and the signing is redone should a second pass between.
while True:
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    local = now.astimezone(datetime.timezone(datetime.timedelta(hours=2)))
    if signing_time(sign_object(10, cades=True, m=local.strftime("%Y%m%d%H%M%S+02'00'").encode())) == \
            now.strftime("%y%m%d%H%M%S"):
        break
open(target, "wb").write(out)
EOF

for f in "$out"/*.pdf; do
  qpdf --check --password=owner "$f" >/dev/null
done
# The same files seed the signature reader's fuzz target.
mkdir -p "$root/fuzz/corpus/signatures"
cp "$out"/*.pdf "$root/fuzz/corpus/signatures/"
ls -l "$out"
