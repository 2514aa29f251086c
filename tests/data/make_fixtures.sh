#!/usr/bin/env bash
# Regenerates tests/data/fixtures/: PDF files written by producers other than our
# engine (qpdf, Ghostscript, pdfTeX, ReportLab, pdftk), a few hand-built files for
# structures no installed producer writes (hybrid cross-references, incremental
# updates, inherited page attributes, a deep page tree), and damaged copies.
# Every source is written here; the outputs are checked in, so this only needs to
# run again when the set changes. Producer versions change bytes, not structure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$here/fixtures
py=/usr/bin/python3   # the Debian interpreter, which sees python3-reportlab

need_install=0
for tool in qpdf gs ps2pdf pdflatex pdftk; do
  command -v "$tool" >/dev/null || need_install=1
done
"$py" -c 'import reportlab' 2>/dev/null || need_install=1
if ((need_install)); then "$root/tools/install-deps.sh" --fixtures; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.pdf

# Reproducible dates where the producer honours them.
export SOURCE_DATE_EPOCH=1700000000 FORCE_SOURCE_DATE=1 TZ=UTC

# ---------------------------------------------------------------- Ghostscript
cat >"$work/doc.ps" <<'EOF'
%!PS-Adobe-3.0
%%Pages: 3
%%BoundingBox: 0 0 595 842
%%EndComments
/page { % title n
  /n exch def /title exch def
  /Helvetica-Bold findfont 24 scalefont setfont
  72 760 moveto title show
  /Times-Roman findfont 12 scalefont setfont
  0 1 30 { /i exch def
    72 720 i 18 mul sub moveto
    (Line ) show i 10 string cvs show ( of page ) show n 10 string cvs show
    (: the quick brown fox jumps over the lazy dog.) show
  } for
  0.2 0.4 0.8 setrgbcolor
  newpath 400 100 moveto 500 100 lineto 450 180 lineto closepath fill
  0 setgray 2 setlinewidth
  newpath 300 140 40 0 360 arc stroke
  gsave 80 80 translate 64 64 scale
  16 16 8 [16 0 0 16 0 0]
  {<00102030405060708090a0b0c0d0e0ff>} image grestore
  showpage
} def
%%Page: 1 1
(Ghostscript page one) 1 page
%%Page: 2 2
(Ghostscript page two) 2 page
%%Page: 3 3
(Ghostscript page three) 3 page
%%EOF
EOF
ps2pdf -dCompatibilityLevel=1.4 "$work/doc.ps" "$out/gs_ps2pdf.pdf"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=1.7 \
  -sOutputFile="$out/gs_pdfwrite_17.pdf" "$work/doc.ps"
# A small JPEG for the ReportLab document, rendered by Ghostscript.
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=jpeg -r12 -dJPEGQ=60 -dFirstPage=1 -dLastPage=1 \
  -sOutputFile="$work/thumb.jpg" "$out/gs_ps2pdf.pdf"

# ---------------------------------------------------------------- pdfTeX
cat >"$work/doc.tex" <<'EOF'
\documentclass{article}
\title{Fixture typeset by pdf\TeX}
\author{Tessolde tests}
\date{}
\begin{document}
\maketitle
\section{Text}
This document exercises the object streams and cross-reference stream that
pdf\TeX{} writes by default, with embedded Type~1 fonts.

\begin{tabular}{|l|r|}\hline Producer & Pages\\\hline pdf\TeX & 2\\\hline\end{tabular}
\newpage
\section{Second page}
Plain text on the second page.
\end{document}
EOF
(cd "$work" && pdflatex -interaction=nonstopmode -halt-on-error doc.tex >/dev/null)
cp "$work/doc.pdf" "$out/pdflatex.pdf"

# ---------------------------------------------------------------- ReportLab
cat >"$work/rl.py" <<'EOF'
import sys
from reportlab.lib.pagesizes import A4, letter
from reportlab.pdfgen import canvas

def build(path, compress, jpeg):
    c = canvas.Canvas(path, pagesize=A4, invariant=1, pageCompression=compress)
    c.setTitle("ReportLab fixture")
    c.setAuthor("Tessolde tests")
    for n in range(1, 5):
        if n == 3:
            c.setPageSize(letter)
        c.bookmarkPage("p%d" % n)
        c.addOutlineEntry("Page %d" % n, "p%d" % n, level=0)
        c.setFont("Helvetica-Bold", 20)
        c.drawString(72, 760, "ReportLab page %d" % n)
        c.setFont("Courier", 10)
        for i in range(25):
            c.drawString(72, 720 - 14 * i, "%02d  (parentheses) and \\backslash on page %d" % (i, n))
        c.setFillColorRGB(0.9, 0.3, 0.1)
        c.rect(350, 120, 120, 60, fill=1)
        c.linkURL("https://example.invalid/", (350, 120, 470, 180), relative=0)
        if jpeg:
            c.drawImage(jpeg, 72, 60, width=100, height=140)
        c.showPage()
    c.save()

build(sys.argv[1], 1, sys.argv[3])
build(sys.argv[2], 0, None)   # uncompressed, only LF line ends: the base of the CR-only copy
EOF
"$py" "$work/rl.py" "$out/reportlab.pdf" "$work/rl_plain.pdf" "$work/thumb.jpg"

# ---------------------------------------------------------------- qpdf
base=$out/reportlab.pdf
qpdf --static-id --object-streams=disable "$base" "$out/qpdf_classic.pdf"
qpdf --static-id --object-streams=generate "$base" "$out/qpdf_objstm.pdf"
qpdf --static-id --linearize "$base" "$out/qpdf_linearized.pdf"
qpdf --static-id --linearize --object-streams=generate "$base" "$out/qpdf_linearized_objstm.pdf"
qpdf --static-id --qdf "$base" "$out/qpdf_qdf.pdf"
qpdf --static-id --rotate=+90:2 --rotate=+180:3 --rotate=+270:4 "$base" "$out/qpdf_rotated_pages.pdf"
qpdf --static-id --empty --pages "$out/gs_ps2pdf.pdf" "$out/pdflatex.pdf" 1 -- \
  "$out/qpdf_merged.pdf"
qpdf --static-id --allow-weak-crypto --encrypt "" owner 128 --use-aes=n -- \
  "$out/gs_ps2pdf.pdf" "$out/qpdf_encrypted_rc4.pdf"
qpdf --static-id --encrypt "" owner 256 -- "$out/gs_ps2pdf.pdf" "$out/qpdf_encrypted_aes256.pdf"
# Encrypted, with object streams: the objects inside them are encrypted only as part
# of their stream.
qpdf --static-id --object-streams=generate --encrypt "" owner 256 -- \
  "$out/qpdf_objstm.pdf" "$out/qpdf_encrypted_objstm.pdf"

# ---------------------------------------------------------------- pdftk
pdftk "$out/gs_ps2pdf.pdf" "$out/reportlab.pdf" cat output "$out/pdftk_cat.pdf"
(cd "$work" && pdftk "$out/reportlab.pdf" burst output "burst_%02d.pdf" >/dev/null)
cp "$work/burst_02.pdf" "$out/pdftk_burst_page2.pdf"

# ---------------------------------------------------------------- hand-built
# Structures no installed producer writes. Offsets and lengths are computed, so
# these files are valid; only their shape is unusual.
cat >"$work/hand.py" <<'EOF'
import sys, zlib
sys.path.insert(0, sys.argv[2])
from pdf_bytes import ObjectWriter, content, objstm_parts, stream, xref_stream_rows

class Writer(ObjectWriter):
    def classic_xref(self, nums, trailer, size):
        """A table with one subsection per run of numbers; free head included."""
        pos = len(self.buf)
        self.buf += b"xref\r\n"
        nums = sorted(set(nums) | {0})
        runs, start = [], None
        for i, n in enumerate(nums):
            if start is None or n != nums[i - 1] + 1:
                runs.append([n])
            else:
                runs[-1].append(n)
            start = n
        for run in runs:
            self.buf += b"%d %d\r\n" % (run[0], len(run))
            for n in run:
                if n == 0:
                    self.buf += b"0000000000 65535 f\r\n"
                elif n in self.offsets:
                    self.buf += b"%010d 00000 n\r\n" % self.offsets[n]
                else:
                    self.buf += b"0000000000 00001 f\r\n"
        self.buf += b"trailer\r\n<< /Size %d %s >>\r\n" % (size, trailer)
        return pos

    def xref_stream(self, num, entries, trailer, size):
        """entries: {objnum: (type, field2, field3)}; written with widths 1 4 2."""
        pos = len(self.buf)
        index, rows = xref_stream_rows(entries)
        data = zlib.compress(rows)
        extra = b" /Type /XRef /Size %d /W [1 4 2] /Index [%s] /Filter /FlateDecode %s" % (
            size, b" ".join(b"%d" % v for v in index), trailer)
        self.obj(num, stream(data, extra))
        return pos

    def finish(self, xref_pos):
        self.buf += b"startxref\r\n%d\r\n%%%%EOF\r\n" % xref_pos
        return bytes(self.buf)

def objstm(objs):
    """objs: [(num, body)] -> (stream object body, {num: index})."""
    head, data, index = objstm_parts(objs)
    raw = head + data
    return stream(zlib.compress(raw), b" /Type /ObjStm /N %d /First %d /Filter /FlateDecode"
                  % (len(objs), len(head))), index

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"

def hybrid(path):
    # Pages 4 and 5 and the font live only in the object stream, which only the
    # stream named by /XRefStm lists: a reader that ignores it loses them.
    w = Writer()
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 300] >>")
    w.obj(3, b"<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /Font << /F1 9 0 R >> >> >>")
    w.obj(6, stream(content("hybrid page 1", 150)))
    w.obj(7, stream(content("hybrid page 2", 150)))
    w.obj(8, stream(content("hybrid page 3", 150)))
    body, index = objstm([
        (4, b"<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Resources << /Font << /F1 9 0 R >> >> >>"),
        (5, b"<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Resources << /Font << /F1 9 0 R >> >> >>"),
        (9, FONT),
        (11, b"<< /Producer (hand-built hybrid) >>")])
    w.obj(10, body)
    entries = {n: (2, 10, i) for n, i in index.items()}
    xs = len(w.buf)
    entries[12] = (1, xs, 0)
    w.xref_stream(12, entries, b"", 13)
    table = w.classic_xref([1, 2, 3, 6, 7, 8, 10],
                           b"/Root 1 0 R /Info 11 0 R /XRefStm %d" % xs, 13)
    open(path, "wb").write(w.finish(table))

def incremental(path, truncated_path):
    # Revision 1: one page. Revision 2 (appended): a second page and a new title.
    w = Writer(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>")
    w.obj(3, b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>")
    w.obj(4, stream(content("revision 1", 150)))
    w.obj(5, FONT)
    w.obj(6, b"<< /Title (revision 1) /Producer (hand-built) >>")
    x1 = w.classic_xref([1, 2, 3, 4, 5, 6], b"/Root 1 0 R /Info 6 0 R", 7)
    rev1 = w.finish(x1)
    w.buf = bytearray(rev1)
    w.offsets = {}
    w.obj(2, b"<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 /MediaBox [0 0 300 300] >>")
    w.obj(7, b"<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Resources << /Font << /F1 5 0 R >> >> >>")
    w.obj(8, stream(content("revision 2", 150)))
    w.obj(6, b"<< /Title (revision 2) /Producer (hand-built) >>")
    x2 = w.classic_xref([2, 6, 7, 8], b"/Root 1 0 R /Info 6 0 R /Prev %d" % x1, 9)
    data = w.finish(x2)
    open(path, "wb").write(data)
    # Cut inside the second revision: the first one is still complete.
    open(truncated_path, "wb").write(data[:len(rev1) + (len(data) - len(rev1)) // 2])

def incremental_xref_streams(path):
    w = Writer()
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>")
    w.obj(3, b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>")
    w.obj(4, stream(content("stream revision 1", 150)))
    w.obj(5, FONT)
    x1 = len(w.buf)
    e = {0: (0, 0, 65535)}
    e.update({n: (1, w.offsets[n], 0) for n in range(1, 6)})
    e[6] = (1, x1, 0)
    w.xref_stream(6, e, b"/Root 1 0 R", 7)
    w.buf += b"startxref\n%d\n%%%%EOF\n" % x1
    w.offsets = {}
    w.obj(2, b"<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 /MediaBox [0 0 300 300] >>")
    w.obj(7, b"<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Resources << /Font << /F1 5 0 R >> >> >>")
    w.obj(8, stream(content("stream revision 2", 150)))
    x2 = len(w.buf)
    e = {n: (1, w.offsets[n], 0) for n in (2, 7, 8)}
    e[9] = (1, x2, 0)
    w.xref_stream(9, e, b"/Root 1 0 R /Prev %d" % x1, 10)
    open(path, "wb").write(w.finish(x2))

def inherited(path):
    # MediaBox, Resources and Rotate come from the page tree nodes, not the pages;
    # the inner node overrides Rotate and MediaBox for its two pages.
    w = Writer(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    w.obj(2, b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 400 200]"
             b" /Rotate 90 /Resources << /Font << /F1 9 0 R >> >> >>")
    w.obj(3, b"<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>")
    w.obj(4, b"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 10 0 R] /Count 2 /Rotate 180"
             b" /MediaBox [0 0 200 400] >>")
    w.obj(5, b"<< /Type /Page /Parent 4 0 R /Contents 7 0 R >>")
    w.obj(10, b"<< /Type /Page /Parent 4 0 R /Contents 8 0 R /Rotate 0 >>")
    w.obj(6, stream(content("inherits Rotate 90 and MediaBox 400x200", 100)))
    w.obj(7, stream(content("inherits Rotate 180", 100)))
    w.obj(8, stream(content("own Rotate 0", 100)))
    w.obj(9, FONT)
    x = w.classic_xref(range(1, 11), b"/Root 1 0 R", 11)
    open(path, "wb").write(w.finish(x))

def deep_tree(path, depth=32):
    # A chain of /Pages nodes, each holding one page and the next node: the page
    # tree is `depth` levels deep and has `depth` pages in document order.
    w = Writer(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    font = 2
    w.obj(1, b"<< /Type /Catalog /Pages 10 0 R >>")
    w.obj(font, FONT)
    for level in range(depth):
        node, page, cont = 10 + 3 * level, 11 + 3 * level, 12 + 3 * level
        parent = b" /Parent %d 0 R" % (node - 3) if level else b""
        kids = b"%d 0 R" % page
        if level + 1 < depth:
            kids += b" %d 0 R" % (node + 3)
        w.obj(node, b"<< /Type /Pages%s /Kids [%s] /Count %d /MediaBox [0 0 200 100]"
                    b" /Resources << /Font << /F1 2 0 R >> >> >>" % (parent, kids, depth - level))
        w.obj(page, b"<< /Type /Page /Parent %d 0 R /Contents %d 0 R >>" % (node, cont))
        w.obj(cont, stream(content("depth %d" % (level + 1), 40)))
    size = 10 + 3 * depth
    x = w.classic_xref(w.offsets.keys(), b"/Root 1 0 R", size)
    open(path, "wb").write(w.finish(x))

out = sys.argv[1]
hybrid(out + "/hand_hybrid_xrefstm.pdf")
incremental(out + "/hand_incremental.pdf", out + "/damaged_incremental_truncated.pdf")
incremental_xref_streams(out + "/hand_incremental_xref_streams.pdf")
inherited(out + "/hand_inherited_page_attrs.pdf")
deep_tree(out + "/hand_deep_page_tree.pdf")
EOF
"$py" "$work/hand.py" "$out" "$here"

# ---------------------------------------------------------------- damaged copies
cat >"$work/damage.py" <<'EOF'
import re, sys

src_dir, out = sys.argv[1], sys.argv[2]
def read(name): return open(src_dir + "/" + name, "rb").read()
def write(name, data): open(out + "/" + name, "wb").write(data)

gs = read("gs_ps2pdf.pdf")
last_xref = gs.rindex(b"\nxref") + 1
trailer = gs.rindex(b"trailer")
startxref = gs.rindex(b"startxref")

# The tail cut right after the trailer dictionary: no startxref, no %%EOF.
write("damaged_truncated_tail.pdf", gs[:gs.index(b">>", trailer) + 2])
# Only the end-of-file marker is missing.
write("damaged_no_eof_marker.pdf", gs[:gs.rindex(b"%%EOF")])
# Two thirds of a single-revision file: no trailer, no catalog reference remains.
write("damaged_truncated_two_thirds.pdf", gs[:len(gs) * 2 // 3])
# Every table entry points 5 bytes too far; startxref is right.
def shift(m):
    return b"%010d %s n" % (int(m.group(1)) + 5, m.group(2))
table = re.sub(rb"(\d{10}) (\d{5}) n", shift, gs[last_xref:trailer])
write("damaged_wrong_xref_offsets.pdf", gs[:last_xref] + table + gs[trailer:])
# startxref points into the middle of an object.
write("damaged_wrong_startxref.pdf",
      gs[:startxref] + re.sub(rb"startxref\s+\d+", b"startxref\n%d" % (last_xref // 2), gs[startxref:]))
# The table is gone; the trailer and a stale startxref remain.
write("damaged_no_xref_table.pdf", gs[:last_xref] + gs[trailer:])
# Mail or web headers saved in front of the file; every offset is now off.
junk = (b"HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n"
        b"Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n")
write("damaged_garbage_before_header.pdf", junk + gs)

# Old Mac line ends: every LF becomes CR (same length, so offsets still hold).
plain = open(sys.argv[3] + "/rl_plain.pdf", "rb").read()
assert b"\r" not in plain
write("damaged_cr_only_line_ends.pdf", plain.replace(b"\n", b"\r"))

# Object streams without their cross-reference stream: no trailer survives, and
# the objects inside the object streams cannot be found by a scan.
objstm = read("qpdf_objstm.pdf")
sx = int(objstm[objstm.rindex(b"startxref"):].split()[1])
write("damaged_objstm_no_xref_stream.pdf", objstm[:sx])
# The object stream that holds the catalog and the page tree no longer inflates.
data = objstm.index(b"stream\n", objstm.index(b"/Type /ObjStm")) + len(b"stream\n")
write("damaged_objstm_corrupt.pdf", objstm[:data] + b"\0" * 8 + objstm[data + 8:])

# A linearized file cut before its main cross-reference table: every object is
# there, and the first-page trailer at the start names the catalog.
lin = read("qpdf_linearized.pdf")
write("damaged_linearized_main_xref_lost.pdf", lin[:lin.rindex(b"\nxref") + 1])
EOF
"$py" "$work/damage.py" "$out" "$out" "$work"

# Damage of the trailer, stream dictionaries, filter names and object streams, the TIFF
# predictor, and encrypted files that need repairs (from qpdf_encrypted_rc4.pdf above).
"$py" "$here/make_repair_fixtures.py" "$out"

ls -l "$out"
du -sh "$out"
