#!/usr/bin/env python3
"""Writes cases.txt: PNG-predicted, zlib-compressed samples with their raw data.

An encoder independent of the engine's decoder: each row gets the PNG filter named by
the case (or a different one per row for "mixed"), the rows are deflated with zlib,
and both the compressed bytes and the raw bytes are written as hex, one case a line:

    name columns colors bits_per_component flate_hex raw_hex

Run it from any folder; it rewrites cases.txt beside itself. Only the standard library.
"""
import os
import zlib

FILTERS = {"none": 0, "sub": 1, "up": 2, "average": 3, "paeth": 4}

# (name, columns, colors, bits per component, rows)
LAYOUTS = [
    ("gray8", 7, 1, 8, 6),
    ("rgb8", 5, 3, 8, 6),
    ("cmyk8", 3, 4, 8, 5),
    ("rgb16", 4, 3, 16, 5),
    ("gray1", 13, 1, 1, 6),
    ("gray2", 9, 1, 2, 5),
    ("gray4", 5, 1, 4, 5),
    ("ga2", 7, 2, 2, 5),
    ("xref4", 4, 1, 8, 7),
]


def sample(seed, n):
    """Deterministic bytes with some smoothness, so the filters see real neighbours."""
    out = bytearray()
    state = seed * 2654435761 % 2**32
    value = seed % 256
    for _ in range(n):
        state = (state * 1103515245 + 12345) % 2**31
        step = (state >> 16) % 23 - 11
        if (state >> 8) % 7 == 0:
            value = (state >> 4) % 256
        value = (value + step) % 256
        out.append(value)
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    if pb <= pc:
        return b
    return c


def filter_row(kind, row, prev, bpp):
    out = bytearray()
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if kind == 0:
            pred = 0
        elif kind == 1:
            pred = a
        elif kind == 2:
            pred = b
        elif kind == 3:
            pred = (a + b) // 2
        else:
            pred = paeth(a, b, c)
        out.append((x - pred) % 256)
    return bytes([kind]) + bytes(out)


def make_case(columns, colors, bpc, rows, kinds, seed):
    row_bytes = (columns * colors * bpc + 7) // 8
    bpp = max(1, (colors * bpc + 7) // 8)
    raw = sample(seed, row_bytes * rows)
    prev = bytes(row_bytes)
    predicted = bytearray()
    for r in range(rows):
        row = raw[r * row_bytes:(r + 1) * row_bytes]
        predicted += filter_row(kinds[r], row, prev, bpp)
        prev = row
    return zlib.compress(bytes(predicted), 9), raw


def main():
    lines = []
    seed = 1
    for name, columns, colors, bpc, rows in LAYOUTS:
        variants = [("mixed", [r % 5 for r in range(rows)])]
        if name in ("gray8", "rgb8", "rgb16"):
            variants += [(k, [v] * rows) for k, v in FILTERS.items()]
        for variant, kinds in variants:
            flate, raw = make_case(columns, colors, bpc, rows, kinds, seed)
            seed += 1
            lines.append(f"{name}-{variant} {columns} {colors} {bpc} {flate.hex()} {raw.hex()}")
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "cases.txt"), "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
