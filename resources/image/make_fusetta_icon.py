#!/usr/bin/python3
"""Draws the program's window icon, resources/image/Fusetta.ico: one image of
256 x 256 pixels, 32-bit RGBA, stored as PNG inside the .ico.

A chip with pins on a rounded green square, and a key hole on the chip;
edges anti-aliased from signed distances. Standard library only:
    /usr/bin/python3 resources/image/make_fusetta_icon.py
"""
import math
import os
import struct
import zlib

SIZE = 256
TOP = (0x26, 0xB8, 0x88)
BOTTOM = (0x15, 0x72, 0x54)
WHITE = (0xFF, 0xFF, 0xFF)
DARK = (0x15, 0x72, 0x54)


def rounded_box(x, y, cx, cy, half_w, half_h, radius):
    """Signed distance from (x, y) to a rounded rectangle (negative inside)."""
    qx = abs(x - cx) - half_w + radius
    qy = abs(y - cy) - half_h + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def coverage(distance):
    return min(max(0.5 - distance, 0.0), 1.0)


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def pins():
    """Rectangles (cx, cy, half_w, half_h) of the chip's pins on four sides."""
    out = []
    for i in range(4):
        offset = -54 + i * 36
        out.append((128 + offset, 54, 7, 12))    # top
        out.append((128 + offset, 202, 7, 12))   # bottom
        out.append((54, 128 + offset, 12, 7))    # left
        out.append((202, 128 + offset, 12, 7))   # right
    return out


def pixel(x, y, pin_boxes):
    px, py = x + 0.5, y + 0.5
    background = coverage(rounded_box(px, py, 128, 128, 124, 124, 44))
    if background <= 0.0:
        return (0, 0, 0, 0)
    colour = blend(TOP, BOTTOM, py / SIZE)
    pin = max(coverage(rounded_box(px, py, cx, cy, hw, hh, 3)) for cx, cy, hw, hh in pin_boxes)
    colour = blend(colour, WHITE, pin)
    body = coverage(rounded_box(px, py, 128, 128, 64, 64, 12))
    colour = blend(colour, WHITE, body)
    # key hole: a round head over a narrow slot
    hole = max(coverage(math.hypot(px - 128, py - 112) - 18),
               coverage(rounded_box(px, py, 128, 140, 8, 26, 4)))
    colour = blend(colour, DARK, hole * body)
    return tuple(int(round(c)) for c in colour) + (int(round(background * 255)),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(png_bytes):
    # ICONDIR, then one ICONDIRENTRY: width and height 0 mean 256
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png_bytes), 6 + 16)
    return directory + entry + png_bytes


def main():
    pin_boxes = pins()
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            row.extend(pixel(x, y, pin_boxes))
        rows.append(row)
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Fusetta.ico")
    with open(target, "wb") as out:
        out.write(ico(png(SIZE, SIZE, rows)))


if __name__ == "__main__":
    main()
