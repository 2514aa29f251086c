#!/usr/bin/env python3
"""Writes the hand-built PDF files of tests/data/structure/: page trees with rotated
pages, inherited boxes and several levels, embedded files, requirements, linearization
headers, and crafted loops in the page tree, a /Parent chain, a reference chain and a
name tree. Each file has a correct classic cross-reference table, so the files test the
structure readers and not the loader's repair. Run it again after changing a file:
    python3 tests/data/structure/make_structure_fixtures.py
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def build(objects, root=1, extra_trailer="", size=None):
    """objects: {number: body text}. Returns the bytes of a one-revision file."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        body = objects[num]
        if isinstance(body, str):
            body = body.encode("latin-1")
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    top = max(objects)
    xref = len(out)
    out += b"xref\n0 %d\n" % (top + 1)
    out += b"0000000000 65535 f\r\n"
    for num in range(1, top + 1):
        if num in offsets:
            out += b"%010d 00000 n\r\n" % offsets[num]
        else:
            out += b"0000000000 00000 f\r\n"
    size = top + 1 if size is None else size
    out += ("trailer\n<< /Size %d /Root %d 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (size, root, extra_trailer, xref)).encode()
    return bytes(out)


def stream(dict_entries, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return b"<< " + dict_entries.encode() + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def content(label):
    return stream("", "BT /F1 12 Tf 36 36 Td (%s) Tj ET" % label)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def rotated():
    # Four pages, one per rotation, on different media boxes; two with crop boxes.
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 3: FONT}
    kids = []
    pages = [
        ("[0 0 612 792]", None, 0),
        ("[0 0 595.3 841.9]", "[10 20 500.5 800]", 90),
        ("[0 0 842 595]", None, 180),
        ("[-50 -50 400 300]", "[0 0 300 200]", 270),
    ]
    n = 10
    for media, crop, rot in pages:
        extra = " /CropBox %s" % crop if crop else ""
        objs[n] = ("<< /Type /Page /Parent 2 0 R /MediaBox %s%s /Rotate %d "
                   "/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (media, extra, rot, n + 1))
        objs[n + 1] = content("rotated %d" % rot)
        kids.append("%d 0 R" % n)
        n += 2
    objs[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(kids))
    write("rotated_pages.pdf", build(objs))


def inherited():
    # The root states MediaBox, CropBox and Rotate; a middle node overrides Rotate; pages
    # override one attribute each, so every attribute must be inherited on its own.
    objs = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [4 0 R 10 0 R] /Count 4 /MediaBox [0 0 600 800] "
           "/CropBox [50 50 550 750] /Rotate 90 /Resources << /Font << /F1 3 0 R >> >> >>",
        3: FONT,
        4: "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 8 0 R] /Count 2 /Rotate 180 >>",
        # Own crop box, media box and rotation inherited (from different nodes).
        6: "<< /Type /Page /Parent 4 0 R /CropBox [100 100 400 500] /Contents 7 0 R >>",
        7: content("own crop box"),
        # Own media box only: crop box from the root, rotation from the middle node.
        8: "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 700 900] /Contents 9 0 R >>",
        9: content("own media box"),
        # Own rotation only.
        10: "<< /Type /Page /Parent 2 0 R /Rotate 270 /Contents 11 0 R >>",
        11: content("own rotation"),
    }
    # Fix the count: three pages in all.
    objs[2] = objs[2].replace("/Count 4", "/Count 3")
    write("inherited_attrs.pdf", build(objs))


def deep_tree():
    # Six levels of /Pages nodes, some without /Type, boxes stated at different depths,
    # and a media box reached through a reference.
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 3: FONT, 4: "[0 0 500 700]"}
    next_num = [20]

    def alloc():
        next_num[0] += 1
        return next_num[0]

    counter = [0]

    def node(num, parent, depth):
        kids = []
        for k in range(2 if depth < 5 else 1):
            if depth < 5:
                child = alloc()
                kids.append(child)
                node(child, num, depth + 1)
            else:
                counter[0] += 1
                page = alloc()
                cont = alloc()
                rot = (counter[0] * 90) % 360
                extra = " /Rotate %d" % rot if counter[0] % 3 else ""
                if counter[0] % 4 == 0:
                    extra += " /CropBox [5 5 250 300]"
                objs[page] = "<< /Type /Page /Parent %d 0 R /Contents %d 0 R%s >>" % (num, cont, extra)
                objs[cont] = content("deep page %d" % counter[0])
                kids.append(page)
        attrs = ""
        if depth == 0:
            attrs = " /MediaBox 4 0 R /Resources << /Font << /F1 3 0 R >> >>"
        elif depth == 2 and num % 2 == 0:
            attrs = " /MediaBox [0 0 300 400] /Rotate 90"
        elif depth == 3 and num % 3 == 0:
            attrs = " /CropBox [10 10 200 250]"
        typ = "" if depth in (1, 3) else "/Type /Pages "
        par = " /Parent %d 0 R" % parent if parent else ""
        objs[num] = "<< %s/Kids [%s]%s%s >>" % (typ, " ".join("%d 0 R" % k for k in kids), par, attrs)

    node(2, None, 0)
    # /Count is not read by our reader, but peers use it.
    write("deep_page_tree.pdf", fix_counts(objs, 2))


def fix_counts(objs, root):
    import re

    def count(num):
        body = objs[num]
        if "/Kids" not in body:
            return 1
        kids = [int(k) for k in re.findall(r"(\d+) 0 R", body.split("/Kids [")[1].split("]")[0])]
        total = sum(count(k) for k in kids)
        objs[num] = body.replace("<< ", "<< /Count %d " % total, 1)
        return total

    count(root)
    return build(objs)


def attachments():
    # An /EmbeddedFiles tree with a root and two leaves; the entries cover /Type /F,
    # a missing /Type (skipped), a missing /EF (skipped), /Params with dates and a
    # checksum, no /Params, text names and relationships.
    objs = {
        1: "<< /Type /Catalog /Pages 2 0 R /Names 5 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        4: stream("", "0 0 m 100 100 l S"),
        5: "<< /EmbeddedFiles 6 0 R >>",
        6: "<< /Kids [7 0 R 8 0 R] >>",
        7: "<< /Limits [(a.txt) (b.txt)] /Names [(a.txt) 10 0 R (b.txt) 12 0 R] >>",
        8: "<< /Limits [(c.txt) (e.txt)] /Names 9 0 R >>",
        9: "[<FEFF0063002E007400780074> 14 0 R (d.txt) 16 0 R (e.txt) 17 0 R (lonely)]",
        10: "<< /Type /Filespec /F (a.txt) /UF <FEFF00E1002E007400780074> /Desc (first file) "
            "/AFRelationship /Source /EF << /F 11 0 R >> >>",
        11: stream("/Type /EmbeddedFile /Subtype /text#2Fplain /Params << /Size 5 "
                   "/CreationDate (D:20240102030405Z) /ModDate (D:20240607080910+02'00') "
                   "/CheckSum <0123456789ABCDEF0123456789ABCDEF> >>", "hello"),
        12: "<< /Type /F /F (b.txt) /AFRelationship /Whatever /EF << /F 13 0 R >> >>",
        13: stream("/Type /EmbeddedFile", "bye"),
        14: "<< /Type /Filespec /F (c.txt) /AFRelationship /Data /EF 15 0 R >>",
        15: "<< /F 18 0 R >>",
        16: "<< /F (d.txt) /EF << /F 18 0 R >> >>",
        17: "<< /Type /Filespec /F (e.txt) >>",
        18: stream("/Type /EmbeddedFile /Subtype /application#2Foctet-stream /Params << /ModDate (garbage) >>", "ccc"),
    }
    write("attachments.pdf", build(objs))


def requirements():
    objs = {
        1: "<< /Type /Catalog /Pages 2 0 R /Requirements [5 0 R << /Type /Requirement >> 7 "
           "<< /Type /Requirement /S /EnableJavaScripts >>] >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        4: stream("", "0 0 m 100 100 l S"),
        5: "<< /Type /Requirement /S /DigSigValidation /RH 6 0 R >>",
        6: "[<< /Type /ReqHandler /S /JS /Script (check one) >> 42 "
           "<< /Type /ReqHandler /S /NoOp /Script <FEFF00E9> >>]",
    }
    write("requirements.pdf", build(objs))


def loops():
    base_page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"
    # A /Kids entry that points back at the root.
    write("page_tree_loop.pdf", build({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        3: base_page,
        4: "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>",
    }))
    # A page whose /Parent chain comes back to itself, with no box to stop the walk.
    write("parent_loop.pdf", build({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 4 0 R >>",
        4: "<< /Type /Pages /Parent 5 0 R >>",
        5: "<< /Type /Pages /Parent 4 0 R >>",
    }))
    # /Pages through a reference chain that loops.
    write("reference_loop.pdf", build({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "3 0 R",
        3: "2 0 R",
    }))
    # An /EmbeddedFiles node whose kid is the root again.
    write("name_tree_loop.pdf", build({
        1: "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 5 0 R >> >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        5: "<< /Kids [6 0 R] >>",
        6: "<< /Kids [5 0 R] /Names [(x) 7 0 R] >>",
        7: "<< /Type /Filespec /F (x) /EF << /F 8 0 R >> >>",
        8: stream("", "x"),
    }))


def linearization_and_size():
    tree = {
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        4: "<< /Type /Catalog /Pages 2 0 R >>",
    }
    lin_ok = {**tree, 1: "<< /Linearized 1 /L 1000 /O 3 /E 500 /N 1 /T 900 /H [100 50] >>"}
    write("linearized_header.pdf", build(lin_ok, root=4))
    write("linearized_no_h.pdf", build({**tree, 1: "<< /Linearized 1 /L 1000 /O 3 /E 500 /N 1 /T 900 >>"}, root=4))
    write("linearized_version_2.pdf", build({**tree, 1: "<< /Linearized 2 /L 1000 >>"}, root=4))
    # /Size says 10 while object 14 exists.
    objs = dict(tree)
    objs[1] = "<< /Type /Catalog /Pages 2 0 R >>"
    objs[14] = "(last)"
    write("size_below_objects.pdf", build(objs, root=1, size=10))
    # An /Encrypt dictionary and no /ID: no /ID may be made up for it.
    enc = dict(tree)
    enc[1] = "<< /Type /Catalog /Pages 2 0 R >>"
    enc[5] = "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>"
    write("encrypted_without_id.pdf", build(enc, root=1, extra_trailer="/Encrypt 5 0 R "))


if __name__ == "__main__":
    rotated()
    inherited()
    deep_tree()
    attachments()
    requirements()
    loops()
    linearization_and_size()
