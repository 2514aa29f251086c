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
