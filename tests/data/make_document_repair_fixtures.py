#!/usr/bin/python3
"""Regenerates tests/data/repairs/: small files that the common readers (qpdf, poppler)
read, often with a warning, though they break a rule of the format, each of a kind that
writers other than ours produce:

- pages_without_types.pdf: page-tree nodes whose /Type is missing or wrong (a node with
  /Kids typed /Page or untyped, pages untyped or typed /Pages);
- fields_loop.pdf: a form whose field tree loops through /Kids (a widget that lists its
  field as its kid; two fields, each the other's kid);
- encrypted_id_string.pdf, encrypted_id_numbers.pdf: encrypted by a writer that made the
  key without an /ID (the empty first ID) and then wrote an /ID that is not an array of
  two strings (a bare string; an array of two numbers);
- short_o_u_rc4.pdf, short_o_u_aes.pdf: encrypted by qpdf with an empty user password,
  then /O and /U written without their trailing zero bytes, as a writer that keeps
  strings NUL-terminated does (the owner password, "owner" and a number the script
  prints, is chosen so that /O ends in a zero byte; /U's undefined second half is zeros).

The encrypted_* files open with the owner password "owner". The outputs are checked in.
"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from pdf_bytes import classic_pdf  # noqa: E402

out = os.path.join(here, "repairs")
PAD = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def stream(data, extra=b""):
    return b"<<" + extra + b"/Length %d>>\nstream\n" % len(data) + data + b"\nendstream"


def text_content(text):
    return b"BT /F1 18 Tf 72 700 Td (" + text + b") Tj ET"


FONT = b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>"


def pages_without_types():
    res = b"/Resources<</Font<</F1 10 0 R>>>>"
    bodies = [
        b"<</Type/Catalog/Pages 2 0 R>>",
        b"<</Type/Pages/Kids[3 0 R 6 0 R]/Count 4/MediaBox[0 0 612 792]" + res + b">>",
        # A node with kids and no /Type.
        b"<</Parent 2 0 R/Kids[4 0 R 5 0 R]/Count 2>>",
        # A page without /Type, its media box inherited.
        b"<</Parent 3 0 R/Contents 7 0 R>>",
        # A page typed as a node.
        b"<</Type/Pages/Parent 3 0 R/MediaBox[0 0 500 800]/Contents 8 0 R>>",
        # A node typed as a page.
        b"<</Type/Page/Parent 2 0 R/Kids[11 0 R 12 0 R]/Count 2>>",
        stream(text_content(b"Untyped page one")),
        stream(text_content(b"Page typed as a node")),
        b"<</Producer(a writer that leaves out /Type)>>",
        FONT,
        # A page of another type, and a typed page for comparison.
        b"<</Type/Pagina/Parent 6 0 R/Contents 13 0 R" + res + b">>",
        b"<</Type/Page/Parent 6 0 R/Contents 14 0 R>>",
        stream(text_content(b"Page of another type")),
        stream(text_content(b"Typed page four")),
    ]
    write("pages_without_types.pdf", classic_pdf(bodies, b"/Info 9 0 R", b"1.4"))


def fields_loop():
    bodies = [
        b"<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[5 0 R 7 0 R]>>>>",
        b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
        b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
        b"/Resources<</Font<</F1 9 0 R>>>>/Annots[6 0 R]>>",
        stream(text_content(b"A form whose fields loop")),
        # A text field whose kid lists the field again.
        b"<</FT/Tx/T(name)/Kids[6 0 R]>>",
        b"<</Type/Annot/Subtype/Widget/Parent 5 0 R/Kids[5 0 R]/Rect[72 600 272 620]/P 3 0 R>>",
        # Two fields, each the other's kid.
        b"<</T(group)/Kids[8 0 R]>>",
        b"<</FT/Tx/T(member)/Parent 7 0 R/Kids[7 0 R]>>",
        FONT,
    ]
    write("fields_loop.pdf", classic_pdf(bodies, b"", b"1.4"))


# ---------------------------------------------------------------- the standard security handler


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    i = j = 0
    res = bytearray()
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        res.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(res)


def padded(pw):
    return (pw + PAD)[:32]


def owner_entry(owner, user, n):
    d = hashlib.md5(padded(owner)).digest()
    for _ in range(50):
        d = hashlib.md5(d).digest()
    key = d[:n]
    x = rc4(key, padded(user))
    for i in range(1, 20):
        x = rc4(bytes(b ^ i for b in key), x)
    return x


def file_key(user, o, p, id0, n):
    d = hashlib.md5(padded(user) + o + (p & 0xFFFFFFFF).to_bytes(4, "little") + id0).digest()
    for _ in range(50):
        d = hashlib.md5(d[:n]).digest()
    return d[:n]


def user_entry(key, id0):
    x = rc4(key, hashlib.md5(PAD + id0).digest())
    for i in range(1, 20):
        x = rc4(bytes(b ^ i for b in key), x)
    return x + bytes(16)


def object_key(key, num, aes):
    k = key + num.to_bytes(3, "little") + (0).to_bytes(2, "little") + (b"sAlT" if aes else b"")
    return hashlib.md5(k).digest()[: min(len(key) + 5, 16)]


def encrypt_data(key, num, data, aes):
    k = object_key(key, num, aes)
    if not aes:
        return rc4(k, data)
    iv = hashlib.md5(b"iv" + num.to_bytes(4, "little") + data).digest()  # reproducible
    pad = 16 - len(data) % 16
    enc = Cipher(algorithms.AES(k), modes.CBC(iv)).encryptor()
    return iv + enc.update(data + bytes([pad]) * pad) + enc.finalize()


def hexstr(b):
    return b"<" + b.hex().encode() + b">"


def encrypted_without_id(name, aes, id_entry):
    """A one-page document whose key was made with the empty first ID, its trailer /ID
    then written as id_entry."""
    user, owner, p, n = b"user", b"owner", -4, 16
    o = owner_entry(owner, user, n)
    key = file_key(user, o, p, b"", n)
    u = user_entry(key, b"")
    content = text_content(b"Encrypted without an ID")
    info_title = b"Repaired /ID"
    bodies = [
        b"<</Type/Catalog/Pages 2 0 R>>",
        b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
        b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>",
        stream(encrypt_data(key, 4, content, aes)),
        FONT,
        b"<</Title" + hexstr(encrypt_data(key, 6, info_title, aes)) + b">>",
    ]
    if aes:
        enc = (b"<</Filter/Standard/V 4/R 4/Length 128/CF<</StdCF<</CFM/AESV2/AuthEvent/DocOpen/Length 16>>>>"
               b"/StmF/StdCF/StrF/StdCF")
    else:
        enc = b"<</Filter/Standard/V 2/R 3/Length 128"
    bodies.append(enc + b"/O" + hexstr(o) + b"/U" + hexstr(u) + b"/P %d>>" % p)
    write(name, classic_pdf(bodies, b"/Info 6 0 R/Encrypt 7 0 R" + id_entry, b"1.6" if aes else b"1.4"))


def encrypted_short_entries(name, aes, work):
    """qpdf encrypts; /O and /U then lose their trailing zero bytes."""
    plain = os.path.join(work, "plain.pdf")
    with open(plain, "wb") as f:
        f.write(classic_pdf([
            b"<</Type/Catalog/Pages 2 0 R>>",
            b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
            b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>",
            stream(text_content(b"Short O and U entries")),
            FONT,
        ], b"", b"1.4"))
    # An owner password whose /O ends in a zero byte (/O does not depend on the /ID); the
    # user password is empty.
    owner = next(b"owner%d" % i for i in range(100000) if owner_entry(b"owner%d" % i, b"", 16)[-1] == 0)
    print(name, "owner password", owner.decode())
    enc = os.path.join(work, "enc.pdf")
    args = ["qpdf", "--static-id"]
    args.append("--static-aes-iv" if aes else "--allow-weak-crypto")
    args += ["--encrypt", "", owner.decode(), "128", "--use-aes=" + ("y" if aes else "n"), "--", plain, enc]
    subprocess.run(args, check=True)
    data = open(enc, "rb").read()

    def shorten(m):
        entry = bytes.fromhex(m.group(2).decode())
        assert len(entry) == 32
        if m.group(1) == b"U":
            entry = entry[:16] + bytes(16)  # the undefined half, as a writer that zeroes it
        assert entry[-1] == 0
        return b"/" + m.group(1) + b" " + hexstr(entry.rstrip(b"\0"))

    data = re.sub(rb"/(O|U) <([0-9a-f]{64})>", shorten, data)
    at = data.rindex(b"\nxref\n") + 1
    data = data[: data.rindex(b"startxref")] + b"startxref\n%d\n%%%%EOF\n" % at
    write(name, data)


def main():
    os.makedirs(out, exist_ok=True)
    pages_without_types()
    fields_loop()
    encrypted_without_id("encrypted_id_string.pdf", False, b"/ID <0123456789abcdef0123456789abcdef>")
    encrypted_without_id("encrypted_id_numbers.pdf", True, b"/ID [1 2]")
    with tempfile.TemporaryDirectory() as work:
        encrypted_short_entries("short_o_u_rc4.pdf", False, work)
        encrypted_short_entries("short_o_u_aes.pdf", True, work)


if __name__ == "__main__":
    main()
