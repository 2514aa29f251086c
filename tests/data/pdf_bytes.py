"""Writes small classic PDF files for the fixture scripts: numbered bodies, a correct
cross-reference table and a trailer."""


def classic_pdf_layout(bodies, trailer_extra=b"", version=b"1.7"):
    """The bytes of a PDF whose object n (from 1) is bodies[n - 1], the trailer with /Size,
    /Root 1 0 R and trailer_extra; and the offset of each object."""
    out = bytearray(b"%PDF-" + version + b"\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(bodies, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(bodies) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<</Size %d/Root 1 0 R%s>>\nstartxref\n%d\n%%%%EOF\n" % (len(bodies) + 1, trailer_extra, xref)
    return bytes(out), offsets


def classic_pdf(bodies, trailer_extra=b"", version=b"1.7"):
    return classic_pdf_layout(bodies, trailer_extra, version)[0]


def xref_stream_rows(entries):
    """entries: {objnum: (type, field2, field3)} -> (/Index numbers, the rows of /W [1 4 2]),
    one subsection per run of consecutive numbers."""
    nums = sorted(entries)
    index, rows = [], b""
    i = 0
    while i < len(nums):
        j = i
        while j + 1 < len(nums) and nums[j + 1] == nums[j] + 1:
            j += 1
        index += [nums[i], j - i + 1]
        for n in nums[i:j + 1]:
            t, f2, f3 = entries[n]
            rows += bytes([t]) + f2.to_bytes(4, "big") + f3.to_bytes(2, "big")
        i = j + 1
    return index, rows


def content(text, y=700):
    """A content stream's text: one line of Helvetica (font /F1) at 72, y."""
    return b"BT /F1 18 Tf 72 %d Td (%s) Tj ET" % (y, text.encode())


def stream(body, extra=b""):
    return b"<< /Length %d%s >>\nstream\n%s\nendstream" % (len(body), extra, body)


class ObjectWriter:
    """Writes numbered objects after a header and records their offsets."""
    def __init__(self, header=b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"):
        self.buf = bytearray(header)
        self.offsets = {}

    def obj(self, num, body):
        self.offsets[num] = len(self.buf)
        self.buf += b"%d 0 obj\n%s\nendobj\n" % (num, body)


def objstm_parts(objs):
    """objs: [(num, body)] -> (header of number and offset pairs, the bodies, {num: index})."""
    head, data, index = b"", b"", {}
    for i, (num, body) in enumerate(objs):
        head += b"%d %d " % (num, len(data))
        data += body + b"\n"
        index[num] = i
    return head, data, index
