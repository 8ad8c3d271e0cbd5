#!/usr/bin/env python3
"""Checks the installed icons' pixels, decoded here apart from libpng: at
the sizes the Windows build's .ico has, they are its pictures (which its
script draws on its own); at every size, a red disc on opaque black whose
red adds up to a disc of 0.4 of the side, centred.
  icons_match.py ICO HICOLOR_DIR SIZE...
"""
import math
import os
import struct
import sys
import zlib


def png_pixels(path):
    """The picture's rows, top first, of (r, g, b, a), from an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    at, chunks = 8, {}
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.setdefault(kind, []).append(data[at + 8:at + 8 + length])
        at += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise SystemExit(f"{path}: depth {depth}, colour type {colour}, interlace {interlace}")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                nearest = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + nearest) & 255
        opaque = (255,) if channels == 3 else ()
        rows.append([tuple(line[x * channels:(x + 1) * channels]) + opaque for x in range(width)])
        previous = line
    return rows


def ico_pictures(path):
    """Each picture of a 32-bit .ico by its side, as rows, top first, of (r, g, b, a)."""
    with open(path, "rb") as f:
        data = f.read()
    (count,) = struct.unpack("<H", data[4:6])
    pictures = {}
    for k in range(count):
        side, _, _, _, _, _, _, offset = struct.unpack("<BBBBHHII", data[6 + 16 * k:22 + 16 * k])
        start = offset + 40  # past the bitmap's header
        rows = []
        for y in range(side):
            row = data[start + 4 * side * y:start + 4 * side * (y + 1)]
            rows.append([(r, g, b, a) for b, g, r, a in struct.iter_unpack("<BBBB", row)])
        pictures[side] = rows[::-1]  # stored bottom row first
    return pictures


def main():
    ico, hicolor, sizes = sys.argv[1], sys.argv[2], [int(n) for n in sys.argv[3:]]
    windows = ico_pictures(ico)
    faults = []
    for n in sizes:
        path = f"{hicolor}/{n}x{n}/apps/planeten.png"
        if not os.path.exists(path):
            faults.append(f"there is no {n}x{n} icon")
            continue
        rows = png_pixels(path)
        if len(rows) != n or any(len(row) != n for row in rows):
            faults.append(f"the {n}x{n} icon is {len(rows[0]) if rows else 0} by {len(rows)} pixels")
            continue
        expected = windows.get(n)
        if expected is not None and rows != expected:
            y, x = next((y, x) for y in range(n) for x in range(n) if rows[y][x] != expected[y][x])
            faults.append(f"the {n}x{n} icon differs from the .ico's at ({x}, {y}): "
                          f"{rows[y][x]} for {expected[y][x]}")
        if any(g or b or a != 255 for row in rows for _, g, b, a in row):
            faults.append(f"the {n}x{n} icon is not red on opaque black")
        # The blended edge and a radius in eighths of a pixel keep the area
        # within a few per cent of the true disc's.
        cover = [[r / 255 for r, _, _, _ in row] for row in rows]
        area = sum(map(sum, cover))
        disc = math.pi * (0.4 * n) ** 2
        cx = sum(c * (x + 0.5) for row in cover for x, c in enumerate(row)) / max(area, 1)
        cy = sum(c * (y + 0.5) for y, row in enumerate(cover) for c in row) / max(area, 1)
        if abs(area - disc) > 0.03 * disc or max(abs(cx - n / 2), abs(cy - n / 2)) > 0.01 * n:
            faults.append(f"the {n}x{n} icon's red covers {area:.1f} pixels around "
                          f"({cx:.2f}, {cy:.2f}), not a disc of {disc:.1f} around the centre")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
