#!/usr/bin/env python3
"""Draws arrow_down.png: the combo box's drop-down arrow.

A 16 x 16 RGBA image with a dark grey (#505050) chevron pointing down on a
transparent background. Standard library only; run it with /usr/bin/python3
from this folder to redraw the image.
"""
import math
import struct
import zlib

SIZE = 16
COLOUR = (0x50, 0x50, 0x50)
# The chevron: two strokes meeting at the bottom point.
POINTS = [(4.0, 6.0), (8.0, 10.0), (12.0, 6.0)]
HALF_WIDTH = 0.9
SUBSAMPLES = 4


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def coverage(x, y):
    inside = 0
    for sy in range(SUBSAMPLES):
        for sx in range(SUBSAMPLES):
            px = x + (sx + 0.5) / SUBSAMPLES
            py = y + (sy + 0.5) / SUBSAMPLES
            d = min(distance_to_segment(px, py, *POINTS[i], *POINTS[i + 1])
                    for i in range(len(POINTS) - 1))
            inside += d <= HALF_WIDTH
    return inside / (SUBSAMPLES * SUBSAMPLES)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = b""
    for y in range(SIZE):
        row = b"\x00"  # filter type: none
        for x in range(SIZE):
            alpha = round(255 * coverage(x, y))
            row += bytes(COLOUR) + bytes([alpha]) if alpha else b"\x00\x00\x00\x00"
        rows += row
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
           + png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))
    with open("arrow_down.png", "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
