#!/usr/bin/python3
"""Writes the fixtures of the syntax-level repairs into tests/data/fixtures/: files that
other readers open (qpdf with warnings) but whose trailer, stream dictionaries, filter
names, predictors or object streams are damaged or unusual. Each is small and shows one
kind of damage. make_fixtures.sh runs this after the other fixtures, since two of them
derive from qpdf's encrypted fixture.

    make_repair_fixtures.py OUTDIR
"""

import re
import sys
import zlib

from pdf_bytes import ObjectWriter, content, objstm_parts, stream, xref_stream_rows


FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
INFO = b"<< /Title (repair fixture) /Producer (hand-built) >>"


class Writer(ObjectWriter):
    def classic_xref(self, size):
        pos = len(self.buf)
        self.buf += b"xref\n0 %d\n0000000000 65535 f\r\n" % size
        for n in range(1, size):
            if n in self.offsets:
                self.buf += b"%010d 00000 n\r\n" % self.offsets[n]
            else:
                self.buf += b"0000000000 65535 f\r\n"
        return pos

    def xref_stream(self, num, entries, extra, filter_=b"/FlateDecode", predictor=None):
        """entries: {objnum: (type, field2, field3)}; /W [1 4 2]."""
        pos = len(self.buf)
        size = max(entries) + 1
        index, rows = xref_stream_rows(entries)
        parms = b""
        if predictor == 2:
            rows = tiff_encode(rows, 7)
            parms = b" /DecodeParms << /Predictor 2 /Columns 7 /Colors 1 /BitsPerComponent 8 >>"
        data = zlib.compress(rows)
        self.obj(num, stream(data, b" /Type /XRef /Size %d /W [1 4 2] /Index [%s] /Filter %s%s %s"
                             % (size, b" ".join(b"%d" % v for v in index), filter_, parms, extra)))
        return pos

    def finish(self, xref_pos):
        self.buf += b"startxref\n%d\n%%%%EOF\n" % xref_pos
        return bytes(self.buf)


def tiff_encode(data, columns):
    """The TIFF predictor 2 at 8 bits per component and one colour: each byte of a row
    minus the byte before it."""
    out = bytearray()
    for r in range(0, len(data), columns):
        row = data[r:r + columns]
        out += bytes([row[0]]) + bytes((row[i] - row[i - 1]) & 0xFF for i in range(1, len(row)))
    return bytes(out)


def objstm(objs, filter_=b"/FlateDecode", predictor=None):
    head, data, index = objstm_parts(objs)
    raw = head + data
    parms = b""
    if predictor == 2:
        raw = tiff_encode(raw, 16)
        parms = b" /DecodeParms << /Predictor 2 /Columns 16 >>"
    return stream(zlib.compress(raw), b" /Type /ObjStm /N %d /First %d /Filter %s%s"
                  % (len(objs), len(head), filter_, parms)), index


def two_pages(w, name):
    """Catalog 1, pages 2, page objects 3 and 4 with contents 5 and 6, font 7, info 8."""
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] >>")
    for page, cont in ((3, 5), (4, 6)):
        w.obj(page, b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R /Resources << /Font << /F1 7 0 R >> >> >>"
              % cont)
    w.obj(5, stream(content("%s page 1" % name, 150)))
    w.obj(6, stream(content("%s page 2" % name, 150)))
    w.obj(7, FONT)
    w.obj(8, INFO)


def classic(name, trailer):
    w = Writer(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    two_pages(w, name)
    x = w.classic_xref(9)
    w.buf += b"trailer\n" + trailer + b"\n"
    return w.finish(x)


def trailer_stray_tokens():
    # A bare word among the keys: the trailer dictionary does not parse.
    return classic("stray", b"<< /Size 9 /Root 1 0 R junk /Info 8 0 R >>")


def trailer_unparsable():
    # An unbalanced ")" where a value should be, and no ">>" before startxref.
    return classic("unparsable", b"<< /Size 9 /Root 1 0 R /Info ) 8 0 R")


def no_trailer_catalog_scan():
    # No cross-reference table and no trailer at all, and startxref points at an object:
    # an older catalog (a one-page document) stands before the newest one.
    w = Writer(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    w.obj(9, b"<< /Type /Catalog /Pages 10 0 R >>")
    w.obj(10, b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>")
    w.obj(11, b"<< /Title (older information) /Producer (hand-built) >>")
    two_pages(w, "catalog scan")
    return w.finish(w.offsets[2])


def xref_stream_file(name, xref_filter=b"/FlateDecode", objstm_filter=b"/FlateDecode", predictor=None):
    """Catalog, pages and font in an object stream (object 9), the rest plain, a
    cross-reference stream (object 10)."""
    w = Writer()
    w.obj(3, b"<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> >>")
    w.obj(4, b"<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>")
    w.obj(5, stream(content("%s page 1" % name, 150)))
    w.obj(6, stream(content("%s page 2" % name, 150)))
    body, index = objstm([(1, b"<< /Type /Catalog /Pages 2 0 R >>"),
                          (2, b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] >>"),
                          (7, FONT), (8, INFO)], objstm_filter, predictor)
    w.obj(9, body)
    entries = {0: (0, 0, 65535)}
    entries.update({n: (2, 9, i) for n, i in index.items()})
    entries.update({n: (1, w.offsets[n], 0) for n in (3, 4, 5, 6, 9)})
    entries[10] = (1, len(w.buf), 0)
    x = w.xref_stream(10, entries, b"/Root 1 0 R /Info 8 0 R", xref_filter, predictor)
    return w.finish(x)


def stream_dict_unknown_token():
    # A bare word as the value of a key in a content stream's dictionary.
    w = Writer(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    two_pages(w, "unknown token")
    body = content("unknown token page 1", 150)
    w.offsets.pop(5)
    old = bytes(w.buf)
    at = old.index(b"5 0 obj\n")
    end = old.index(b"endobj\n", at) + len(b"endobj\n")
    new = b"5 0 obj\n" + stream(body, b" /Producer hand") + b"\nendobj\n"
    w.buf = bytearray(old[:at] + new + old[end:])
    # Offsets after it moved; find them again.
    for n in range(1, 9):
        w.offsets[n] = bytes(w.buf).index(b"\n%d 0 obj\n" % n) + 1
    x = w.classic_xref(9)
    w.buf += b"trailer\n<< /Size 9 /Root 1 0 R /Info 8 0 R >>\n"
    return w.finish(x)


def stream_keyword_displaced():
    # A content stream whose keyword "stream" follows a stray word after the dictionary,
    # and whose /Length is no integer.
    w = Writer(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] >>")
    for page, cont in ((3, 5), (4, 6)):
        w.obj(page, b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R /Resources << /Font << /F1 7 0 R >> >> >>"
              % cont)
    body = content("displaced keyword page 1", 150)
    w.obj(5, b"<< /Length %d >> x\nstream\n%s\nendstream" % (len(body), body))
    body = content("displaced keyword page 2", 150)
    w.obj(6, b"<< /Length %d.5 >>\nstream\n%s\nendstream" % (len(body), body))
    w.obj(7, FONT)
    w.obj(8, INFO)
    x = w.classic_xref(9)
    w.buf += b"trailer\n<< /Size 9 /Root 1 0 R /Info 8 0 R >>\n"
    return w.finish(x)


def objstm_wrong_type():
    # The update's cross-reference stream puts the catalog, the page tree and the font in
    # "object stream" 5, which is a page's content stream. The first revision's own
    # objects still stand in the file.
    w = Writer()
    two_pages(w, "wrong object stream")
    x1 = w.classic_xref(9)
    w.buf += b"trailer\n<< /Size 9 /Root 1 0 R /Info 8 0 R >>\n"
    w.buf += b"startxref\n%d\n%%%%EOF\n" % x1
    w.obj(8, b"<< /Title (updated information) /Producer (hand-built) >>")
    entries = {n: (2, 5, i) for i, n in enumerate((1, 2, 7))}
    entries[8] = (1, w.offsets[8], 0)
    entries[9] = (1, len(w.buf), 0)
    x2 = w.xref_stream(9, entries, b"/Root 1 0 R /Info 8 0 R /Prev %d" % x1)
    return w.finish(x2)


def encrypted(src):
    data = open(src, "rb").read()
    junk = (b"From: archive@example.org\r\nSubject: statement\r\n"
            b"Content-Type: application/pdf\r\n\r\n")
    with_junk = junk + data
    # The same file without its cross-reference table: startxref points at "trailer".
    xref = data.rindex(b"\nxref") + 1
    trailer = data.rindex(b"trailer")
    no_table = data[:xref] + data[trailer:]
    no_table = re.sub(rb"startxref\s+\d+", b"startxref\n%d" % xref, no_table)
    return with_junk, no_table


def main():
    out = sys.argv[1]

    def write(name, data):
        open(out + "/" + name, "wb").write(data)

    write("damaged_trailer_stray_tokens.pdf", trailer_stray_tokens())
    write("damaged_trailer_unparsable.pdf", trailer_unparsable())
    write("damaged_no_trailer_catalog_scan.pdf", no_trailer_catalog_scan())
    write("damaged_filter_abbreviated.pdf", xref_stream_file("abbreviated filter", b"/Fl", b"/Fl"))
    write("hand_tiff_predictor.pdf", xref_stream_file("tiff predictor", predictor=2))
    write("damaged_stream_dict_unknown_token.pdf", stream_dict_unknown_token())
    write("damaged_stream_keyword_displaced.pdf", stream_keyword_displaced())
    write("damaged_objstm_wrong_type.pdf", objstm_wrong_type())
    with_junk, no_table = encrypted(out + "/qpdf_encrypted_rc4.pdf")
    write("damaged_encrypted_junk_before_header.pdf", with_junk)
    write("damaged_encrypted_no_xref_table.pdf", no_table)


if __name__ == "__main__":
    main()
