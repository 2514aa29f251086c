#!/usr/bin/env python3
"""Writes the one-page PDF files of this folder, each with PDF comments ("% ..." up
to the end of the line) in one kind of place where a comment may stand. A writer
that drops a comment must still keep the tokens around it apart, and a "%" inside
a string, a name or stream data is no comment at all.

Run again after changing a case: python3 tests/data/comments/make_comments.py
Every file is checked in; the offsets in the cross-reference tables are computed.
"""
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

CONTENT = b"BT /F1 12 Tf 20 50 Td (comments) Tj ET"
FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def stream(data, before_stream=b"\n"):
    return b"<< /Length %d >>%sstream\n%s\nendstream" % (len(data), before_stream, data)


def page(rotate=b"/Rotate 90", extra=b"", media=b"/MediaBox [0 0 200 100]"):
    return (b"<< /Type /Page /Parent 2 0 R %s %s /Contents 4 0 R"
            b" /Resources << /Font << /F1 5 0 R >> >>%s >>" % (media, rotate, extra))


def base(**over):
    """The objects of a plain one-page document, by number; `over` replaces some."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: page(),
        4: stream(CONTENT),
        5: FONT,
        6: b"<< /Title (comments) /Producer (make_comments.py) >>",
    }
    for key, body in over.items():
        objs[int(key[1:])] = body
    return objs


def objstm_file(name, loose, packed):
    """loose: {number: body} written as usual; packed: {number: body} inside one
    compressed object stream. A cross-reference stream lists both."""
    buf = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    entries = {0: (0, 0, 65535)}  # number: (type, field 2, field 3)
    for num in sorted(loose):
        entries[num] = (1, len(buf), 0)
        buf += b"%d 0 obj\n%s\nendobj\n" % (num, loose[num])
    stm = max(list(loose) + list(packed)) + 1
    head, data = b"", b""
    for i, num in enumerate(sorted(packed)):
        head += b"%d %d " % (num, len(data))
        data += packed[num] + b"\n"
        entries[num] = (2, stm, i)
    body = zlib.compress(head + data)
    entries[stm] = (1, len(buf), 0)
    buf += (b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\n"
            b"stream\n%s\nendstream\nendobj\n" % (stm, len(packed), len(head), len(body), body))
    xref = stm + 1
    entries[xref] = (1, len(buf), 0)
    rows = zlib.compress(b"".join(bytes([t]) + f2.to_bytes(4, "big") + f3.to_bytes(2, "big")
                                  for _, (t, f2, f3) in sorted(entries.items())))
    info = b" /Info 6 0 R" if 6 in loose or 6 in packed else b""
    buf += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R%s /Filter /FlateDecode /Length %d >>\n"
            b"stream\n%s\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n"
            % (xref, xref + 1, info, len(rows), rows, entries[xref][1]))
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(buf)


def write(name, objs, head=b"obj\n", tail=b"\nendobj\n", trailer_extra=b""):
    """objs: {number: body}, or {number: (head, body, tail)} for a different framing."""
    buf = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        body = objs[num]
        h, t = head, tail
        if isinstance(body, tuple):
            h, body, t = body
        offsets[num] = len(buf)
        buf += b"%d 0 %s%s%s" % (num, h, body, t)
    size = max(objs) + 1
    xref = len(buf)
    buf += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        if num in offsets:
            buf += b"%010d 00000 n \n" % offsets[num]
        else:
            buf += b"0000000000 00001 f \n"
    info = b" /Info 6 0 R" if 6 in objs else b""
    buf += b"trailer\n<< /Size %d /Root 1 0 R%s%s >>\nstartxref\n%d\n%%%%EOF\n" % (size, info, trailer_extra, xref)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(buf)


# Right after "obj", on the same line and on a line of its own.
write("after_obj.pdf", base(
    o1=(b"obj % after obj\n", b"<< /Type /Catalog /Pages 2 0 R >>", b"\nendobj\n"),
    o3=(b"obj\n% alone after obj\n", page(b"/Rotate 180"), b"\nendobj\n"),
    o5=(b"obj% glued to obj\n", FONT, b"\nendobj\n")))

# Before "endobj", after a dictionary, a number and a name.
write("before_endobj.pdf", base(
    o1=(b"obj\n", b"<< /Type /Catalog /Pages 2 0 R >> % before endobj", b"\nendobj\n"),
    o3=(b"obj\n", page(b"/Rotate 7 0 R"), b"\n% a line before endobj\nendobj\n"),
    o7=(b"obj\n", b"270 % after a number", b"\nendobj\n"),
    o8=(b"obj\n", b"/Name % after a name", b"\nendobj\n")))

# Before and after values inside a dictionary: names, arrays, strings, numbers.
write("around_values.pdf", base(
    o3=page(b"/Rotate % before a number\n 90 % after a number\n",
            b" /Annots % before an array\n [] % after an array\n"
            b" /StructParents 0 % after an integer\n"),
    o6=b"<< /Title % before a string\n (comments) % after a string\n"
       b" /Producer (make_comments.py) /Trapped % before a name\n /False % after a name\n>>"))

# Between each key and its value, on the next line.
write("between_key_value.pdf", base(
    o2=b"<< /Type\n% c\n/Pages /Kids\n% c\n[3 0 R] /Count\n% c\n1 >>",
    o3=b"<< /Type\n% c\n/Page /Parent\n% c\n2 0 R /MediaBox\n% c\n[0 0 200 100] /Rotate\n% c\n270"
       b" /Contents\n% c\n4 0 R /Resources\n% c\n<< /Font\n% c\n<< /F1\n% c\n5 0 R >> >> >>"))

# Inside arrays: before the first item, between items, before "]", and nested.
write("in_arrays.pdf", base(
    o2=b"<< /Type /Pages /Kids [% before the first item\n3 0 R % before ]\n] /Count 1 >>",
    o3=page(b"/Rotate 90",
            media=b"/MediaBox [0 % between numbers\n0\n% a line between numbers\n200 100 % before ]\n]",
            extra=b" /Matrixes [[1 % nested\n0] % between arrays\n[0 1 % before an inner ]\n]]"
            b" /Mixed [/A % between a name and a string\n(s) % and a string and a number\n7"
            b" % and a number and a reference\n5 0 R % and a reference and true\ntrue]")))

# Before the "stream" keyword, on the dictionary's line and on a line of its own.
write("before_stream.pdf", base(
    o4=stream(CONTENT, b" % before stream\n"),
    o7=stream(b"0 g", b"\n% a line before stream\n"),
    o3=page(b"/Rotate 180", b" /Thumb 7 0 R")))

# After "endobj", on its line and on lines of their own, also before "xref".
write("after_endobj.pdf", base(), tail=b"\nendobj % after endobj\n% a line after endobj\n")

# Comments glued to the value before them, with no space: "90% c".
write("glued_to_values.pdf", base(
    o2=b"<< /Type /Pages% c\n/Kids [3 0 R]% c\n/Count 1% c\n>>",
    o3=b"<< /Type /Page /Parent 2 0 R% c\n/MediaBox [0 0 200 100% c\n] /Rotate 90% r\n"
       b" /Contents 4 0 R /Resources << /Font << /F1 5 0 R >>% c\n>>"
       b" /UserUnit 1.0% c\n/Hidden true% c\n/Empty null% c\n/Label (p)% c\n/Hex <70>% c\n"
       b" /Nums [1% c\n2.5% c\n-3% c\n] /Refs [5 0 R% c\n5 0 R% c\n] /Flags [true% c\nfalse% c\nnull% c\n]"
       b" /Array 8 0 R>>",
    o7=(b"obj\n", b"90% c", b"\nendobj\n"),
    o8=b"[1% c\n2% c\n7 0 R% c\n]"))

# An indirect /Rotate whose object holds a comment before and after the number.
write("indirect_rotate.pdf", base(
    o3=page(b"/Rotate 7 0 R"),
    o7=(b"obj\n% c\n", b"90", b"\n% c\nendobj\n")))

# "%" where it starts no comment: in strings, in a name written with #25 and in
# stream data; a comment in the trailer dictionary too.
write("percent_not_comment.pdf", base(
    o3=page(b"/Rotate 270", b" /Note (100% kept) /Esc (50\\% \\(a\\)) /Name /A#25B"),
    o4=stream(b"% a comment in the content stream, kept as data\n" + CONTENT),
    o6=b"<< /Title (a % in a title) /Producer (make_comments.py) >>"),
    trailer_extra=b" % a comment in the trailer\n")

# Comments inside the objects of an object stream, glued to numbers and references.
packed = base(
    o2=b"<< /Type /Pages /Kids [3 0 R% c\n] /Count 1% c\n>>",
    o3=page(b"/Rotate 7 0 R% c\n", b" /Nums [1% c\n2% c\n]"),
    o7=b"% c\n180% c")
objstm_file("in_object_stream.pdf", {4: packed.pop(4)}, packed)

# The same objects padded inside the object stream: runs of blanks far longer than a
# writer keeps, one with a line break, and a comment as long, between every kind of token.
PAD = b" " * 65536
LONG = b"%" + b"-" * 65536 + b"\n"
packed = base(
    o2=b"<< /Type" + PAD + b"/Pages /Kids [" + PAD + b"3 0 R" + PAD + b"] /Count" + PAD + b"1" + LONG + b">>",
    o3=page(b"/Rotate" + PAD + b"90" + PAD, b" /Nums [1" + PAD + b"\r\n" + PAD + b"2" + LONG + PAD + b"]"),
    o6=PAD + b"<< /Title" + PAD + b"(padded)" + LONG + b"/Producer (make_comments.py) >>" + PAD)
objstm_file("padded_object_stream.pdf", {4: packed.pop(4)}, packed)
