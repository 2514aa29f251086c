#!/usr/bin/env python3
"""Writes the inputs of io_bench.sh with the standard library only.

  gen_pdf.py pages N OUT     N pages, each with a small text content stream
  gen_pdf.py images MB OUT   about MB megabytes of random-byte image XObjects,
                             one uncompressed RGB image of about 1 MB per page
  gen_pdf.py images MB OUT --count N
                             the same megabytes in exactly N images (N pages)
  gen_pdf.py padded-objstm N OUT [--pad-mb MB]
                             one page and N compressed object streams of four
                             small members each, padded with MB megabytes of
                             blanks and a long comment per stream (default 8)
"""
import os
import sys
import zlib


class Writer:
    def __init__(self, f):
        self.f = f
        self.pos = 0
        self.offsets = {}
        self.put(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")

    def put(self, data):
        self.f.write(data)
        self.pos += len(data)

    def obj(self, num, body, stream=None):
        self.offsets[num] = self.pos
        self.put(b"%d 0 obj\n" % num)
        self.put(body)
        if stream is not None:
            self.put(b"\nstream\n")
            for chunk in stream:
                self.put(chunk)
            self.put(b"\nendstream")
        self.put(b"\nendobj\n")

    def finish(self, root):
        size = max(self.offsets) + 1
        xref = self.pos
        self.put(b"xref\n0 %d\n0000000000 65535 f\r\n" % size)
        for n in range(1, size):
            if n in self.offsets:
                self.put(b"%010d 00000 n\r\n" % self.offsets[n])
            else:
                self.put(b"0000000000 00001 f\r\n")
        self.put(b"trailer\n<< /Size %d /Root %d 0 R /Info 3 0 R >>\n" % (size, root))
        self.put(b"startxref\n%d\n%%%%EOF\n" % xref)


def document_objects(w, count, first_page, step):
    """Catalog 1, a flat page tree 2 over pages first_page + step*i, info 3."""
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    kids = b" ".join(b"%d 0 R" % (first_page + step * i) for i in range(count))
    w.obj(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (count, kids))
    w.obj(3, b"<< /Producer (bench generator) >>")


def pages(count, path):
    # 1 catalog, 2 page tree, 3 info, 4 font; page i uses 5+2i (page), 6+2i (content).
    with open(path, "wb") as f:
        w = Writer(f)
        document_objects(w, count, 5, 2)
        w.obj(4, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        for i in range(count):
            text = b"BT /F1 24 Tf 72 720 Td (Benchmark page %d) Tj ET" % (i + 1)
            w.obj(5 + 2 * i, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]"
                             b" /Resources << /Font << /F1 4 0 R >> >> /Contents %d 0 R >>"
                             % (6 + 2 * i))
            w.obj(6 + 2 * i, b"<< /Length %d >>" % len(text), [text])
        w.finish(1)


def images(megabytes, path, count=None):
    # Random bytes do not compress: the file is as large on disk as in memory.
    width, height = 1024, 342
    if count is not None:
        height = max(1, round(megabytes * 1024 * 1024 / count / (width * 3)))
    size = width * height * 3
    if count is None:
        count = max(1, (megabytes * 1024 * 1024) // size)
    with open(path, "wb") as f:
        w = Writer(f)
        document_objects(w, count, 4, 3)
        for i in range(count):
            page, content, image = 4 + 3 * i, 5 + 3 * i, 6 + 3 * i
            draw = b"q 612 0 0 204 0 300 cm /Im0 Do Q"
            w.obj(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]"
                        b" /Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>"
                        % (image, content))
            w.obj(content, b"<< /Length %d >>" % len(draw), [draw])
            chunks = (os.urandom(1 << 20) for _ in range(size >> 20))
            rest = os.urandom(size - ((size >> 20) << 20))
            w.obj(image, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d"
                         b" /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length %d >>"
                         % (width, height, size), list(chunks) + [rest])
        w.finish(1)


def padded_member(index, pad):
    """A small dictionary with pad bytes of blanks around and inside it, a quarter in
    each place a parser may keep them, and a comment line one of the quarters long."""
    q = pad // 4
    blanks = b" " * q
    return (blanks + b"<< /Index" + blanks + b"%d /Values [1" % index + blanks +
            b"2 3] /Note (padded) %" + b"-" * (q // 2) + b"\n" + b" " * (q - q // 2) + b">>" + blanks)


def padded_objstm(count, path, pad_mb):
    # 1 catalog, 2 page tree, 3 page, 4 the array of every member, 5.. the object
    # streams, then their members (four each), then the cross-reference stream.
    members = 4
    first_member = 5 + count
    xref_num = first_member + count * members
    pad = int(pad_mb * 1024 * 1024) // members
    with open(path, "wb") as f:
        w = Writer(f)
        refs = b" ".join(b"%d 0 R" % (first_member + i) for i in range(count * members))
        w.obj(1, b"<< /Type /Catalog /Pages 2 0 R /Padded 4 0 R >>")
        w.obj(2, b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>")
        w.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
        w.obj(4, b"[" + refs + b"]")
        for s in range(count):
            head, data = b"", b""
            for m in range(members):
                head += b"%d %d " % (first_member + s * members + m, len(data))
                data += padded_member(s * members + m, pad)
            packed = zlib.compress(head + data, 9)
            w.obj(5 + s, b"<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>"
                         % (members, len(head), len(packed)), [packed])
        rows = [(0, 0, 65535)] + [(1, w.offsets[n], 0) for n in range(1, first_member)]
        rows += [(2, 5 + i // members, i % members) for i in range(count * members)]
        rows.append((1, w.pos, 0))
        table = b"".join(bytes([t]) + a.to_bytes(4, "big") + b.to_bytes(2, "big") for t, a, b in rows)
        xref = w.pos
        w.put(b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n"
              % (xref_num, xref_num + 1, len(table)) + table + b"\nendstream\nendobj\n")
        w.put(b"startxref\n%d\n%%%%EOF\n" % xref)


def main():
    args = sys.argv[1:]
    if len(args) in (3, 5) and args[0] == "padded-objstm":
        pad_mb = float(args[4]) if len(args) == 5 and args[3] == "--pad-mb" else 8
        if len(args) == 5 and args[3] != "--pad-mb":
            sys.exit(__doc__)
        padded_objstm(int(args[1]), args[2], pad_mb)
        return
    count = None
    if len(args) == 5 and args[0] == "images" and args[3] == "--count" and int(args[4]) > 0:
        count = int(args[4])
        args = args[:3]
    if len(args) != 3 or args[0] not in ("pages", "images"):
        sys.exit(__doc__)
    kind, amount, out = args[0], int(args[1]), args[2]
    if kind == "pages":
        pages(amount, out)
    else:
        images(amount, out, count)


if __name__ == "__main__":
    main()
