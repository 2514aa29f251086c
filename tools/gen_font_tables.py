#!/usr/bin/env python3
"""Generates pdf/appearance/font_tables.cpp: the glyph names by Unicode code point and the
glyph widths of the Helvetica and Times faces.

Sources (tools/install-deps.sh --font-tables): the glyph list of texlive-base and the AFM
metrics of fonts-urw-base35 (Nimbus Sans and Nimbus Roman, metric-compatible with
Helvetica and Times). The output is committed so that a build needs neither package.

  tools/gen_font_tables.py [--glyphlist FILE] [--afm-dir DIR] [--output FILE]
"""

import argparse
import os
import shutil
import subprocess
import sys

GLYPHLIST = "/usr/share/texlive/texmf-dist/fonts/map/glyphlist/glyphlist.txt"
AFM_DIR = "/usr/share/fonts/type1/urw-base35"
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pdf", "appearance", "font_tables.cpp")

# (C++ table name, AFM file, width of a code point the table does not cover)
FACES = [
    ("Helvetica", "NimbusSans-Regular.afm", 750),
    ("HelveticaBold", "NimbusSans-Bold.afm", 750),
    ("HelveticaOblique", "NimbusSans-Italic.afm", 750),
    ("HelveticaBoldOblique", "NimbusSans-BoldItalic.afm", 750),
    ("TimesRoman", "NimbusRoman-Regular.afm", 778),
    ("TimesBold", "NimbusRoman-Bold.afm", 778),
    ("TimesItalic", "NimbusRoman-Italic.afm", 778),
    ("TimesBoldItalic", "NimbusRoman-BoldItalic.afm", 778),
]

# Widths a viewer's built-in Helvetica and Times must agree on; a metrics source that
# differs here is the wrong one.
REQUIRED = {
    "Helvetica": {0x20: 278, 0x41: 667, 0x61: 556},
    "TimesRoman": {0x20: 250, 0x41: 722, 0x61: 444},
}


def fail(message):
    sys.exit("gen_font_tables: " + message)


def read_glyph_list(path):
    """Every (name, code point) pair of single code points, in file order."""
    pairs = []
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, values = line.split(";")
            values = values.split()
            if len(values) == 1:  # sequences name no single code point
                pairs.append((name, int(values[0], 16)))
    return pairs


def glyph_name_records(pairs):
    """The first name of each code point, as names and (First, Count, Base) records."""
    first = {}
    for name, cp in pairs:
        if 0 < cp < 0xFFFF:
            first.setdefault(cp, name)
    names, records = [], []
    for cp in sorted(first):
        if records and records[-1][0] + records[-1][1] == cp:
            records[-1][1] += 1
        else:
            records.append([cp, 1, cp - len(names)])
        names.append(first[cp])
    return names, records


def code_point_of(name, by_name):
    """The code point an AFM glyph name stands for, None when none or outside the BMP."""
    if name in by_name:
        return by_name[name]
    hex_part = None
    if name.startswith("uni") and len(name) == 7:
        hex_part = name[3:]
    elif name.startswith("u") and 5 <= len(name) <= 7:
        hex_part = name[1:]
    if hex_part is None:
        return None
    try:
        cp = int(hex_part, 16)
    except ValueError:
        return None
    return cp if cp <= 0xFFFF else None


def read_afm_widths(path, by_name, preferred):
    """Code point -> width. Where two glyphs claim one code point, the glyph list's own
    name for it wins, else the first met."""
    widths, chosen = {}, {}
    in_metrics = False
    with open(path, encoding="latin-1") as f:
        for line in f:
            if line.startswith("StartCharMetrics"):
                in_metrics = True
                continue
            if line.startswith("EndCharMetrics"):
                break
            if not in_metrics:
                continue
            fields = {}
            for item in line.split(";"):
                parts = item.split()
                if len(parts) >= 2:
                    fields[parts[0]] = parts[1]
            if "N" not in fields or "WX" not in fields:
                continue
            name, width = fields["N"], int(round(float(fields["WX"])))
            cp = code_point_of(name, by_name)
            # Controls draw nothing and private-use glyphs are not in a viewer's built-in font.
            if cp is None or cp < 0x20 or 0x7F <= cp < 0xA0 or 0xE000 <= cp <= 0xF8FF or cp >= 0xFFFD:
                continue
            if cp in widths and (chosen[cp] == preferred.get(cp) or name != preferred.get(cp)):
                continue
            widths[cp], chosen[cp] = width, name
    return widths


def width_table(widths, default):
    """Word 0 the default, then runs First, Last, widths. A one-code-point gap is filled
    with the default width: one word instead of a new run's two."""
    runs = []
    for cp in sorted(widths):
        if runs and cp - runs[-1][1] <= 2 and not (runs[-1][0] == 0x20 and runs[-1][1] == 0x7E):
            gap = cp - runs[-1][1] - 1
            runs[-1][2].extend([default] * gap + [widths[cp]])
            runs[-1][1] = cp
        else:
            runs.append([cp, cp, [widths[cp]]])
    # The printable ASCII run comes first and alone, as readers of the table expect.
    missing = [cp for cp in range(0x20, 0x7F) if cp not in widths]
    if missing:
        fail("no width for printable ASCII %s" % ", ".join("U+%04X" % cp for cp in missing))
    if not runs or runs[0][0] != 0x20 or runs[0][1] != 0x7E:
        fail("the first run is not 32..126: %r" % (runs[0][:2] if runs else None))
    words = [default]
    for first, last, values in runs:
        words += [first, last] + values
    return words, len(runs)


def emit_words(out, words):
    for i in range(0, len(words), 16):
        out.append("    " + ", ".join(str(w) for w in words[i : i + 16]) + ",")


def generate(glyphlist, afm_dir):
    pairs = read_glyph_list(glyphlist)
    names, records = glyph_name_records(pairs)
    by_name = {}
    for name, cp in pairs:
        by_name.setdefault(name, cp)
    preferred = {}
    for name, cp in pairs:
        preferred.setdefault(cp, name)

    out = [
        "// Generated by tools/gen_font_tables.py from the glyph list of texlive-base and the",
        "// AFM metrics of fonts-urw-base35. Do not edit: run the script.",
        "",
        '#include "pdf/appearance/standard_fonts.h"',
        "",
        "namespace tessolde {",
        "",
        "// clang-format off",
    ]
    summary = []
    for face, afm, default in FACES:
        widths = read_afm_widths(os.path.join(afm_dir, afm), by_name, preferred)
        for cp, value in REQUIRED.get(face, {}).items():
            if widths.get(cp) != value:
                fail("%s: width of U+%04X is %s, not %d" % (afm, cp, widths.get(cp), value))
        words, run_count = width_table(widths, default)
        summary.append("%s: %d words, %d runs, %d code points" % (face, len(words), run_count, len(widths)))
        out.append("const uint16_t %s_FontGlyphWidths[] = {" % face)
        emit_words(out, words)
        out.append("};")
        out.append("const int32_t %s_FontGlyphWidthsWords = %d;" % (face, len(words)))
        out.append("")

    out.append("const char* const GlyphNamesStr[] = {")
    line = "   "
    for name in names:
        item = ' "%s",' % name
        if len(line) + len(item) > 118:
            out.append(line)
            line = "   "
        line += item
    out.append(line)
    out.append("};")
    out.append("const int32_t GlyphNamesStrCount = %d;" % len(names))
    out.append("")
    out.append("const uint16_t GlyphNamesIdx[][3] = {")
    for i in range(0, len(records), 6):
        out.append("    " + " ".join("{%d, %d, %d}," % tuple(r) for r in records[i : i + 6]))
    out.append("};")
    out.append("const int32_t GlyphNamesIdxCount = %d;" % len(records))
    out.append("// clang-format on")
    out.append("")
    out.append("}  // namespace tessolde")
    summary.append("glyph names: %d names in %d runs" % (len(names), len(records)))
    for first, count, base in records:
        if base < 0 or first + count - 1 > 0xFFFF or base > 0xFFFF:
            fail("glyph name record does not fit 16 bits: %r" % ((first, count, base),))
    return "\n".join(out) + "\n", summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--glyphlist", default=GLYPHLIST)
    parser.add_argument("--afm-dir", default=AFM_DIR)
    parser.add_argument("--output", default=OUTPUT)
    args = parser.parse_args()
    for path in (args.glyphlist, args.afm_dir):
        if not os.path.exists(path):
            fail("%s not found: run tools/install-deps.sh --font-tables" % path)
    text, summary = generate(args.glyphlist, args.afm_dir)
    with open(args.output, "w", encoding="ascii") as f:
        f.write(text)
    if shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", args.output], check=True)
    for line in summary:
        print(line)


if __name__ == "__main__":
    main()
