#!/usr/bin/python3
"""Draws the kit's logo, resources/image/Orvane.png: 160 x 46 pixels, 8-bit RGBA.

An orbit emblem on a rounded blue square and the word ORVANE in stroked
capitals, anti-aliased by 4 x 4 supersampling. Standard library only:
    /usr/bin/python3 resources/image/make_orvane_logo.py
"""
import math
import os
import struct
import zlib

WIDTH, HEIGHT = 160, 46
SAMPLES = 4  # per axis

EMBLEM = (3.0, 3.0, 43.0, 43.0)  # left, top, right, bottom
EMBLEM_RADIUS = 9.0
EMBLEM_TOP = (0x2F, 0x7D, 0xE1)
EMBLEM_BOTTOM = (0x15, 0x49, 0x9A)
WHITE = (0xFF, 0xFF, 0xFF)
TEXT = (0x1D, 0x3F, 0x73)

LETTER_HEIGHT = 18.0
LETTER_WIDTH = 12.6
LETTER_GAP = 4.5
TEXT_LEFT, TEXT_TOP = 52.0, 14.0
STROKE = 3.2


def ellipse(cx, cy, rx, ry, steps=36):
    points = [(cx + rx * math.cos(2 * math.pi * i / steps), cy + ry * math.sin(2 * math.pi * i / steps))
              for i in range(steps + 1)]
    return list(zip(points, points[1:]))


# Strokes of each capital in a box 0.7 wide and 1 high.
GLYPHS = {
    "O": ellipse(0.35, 0.5, 0.33, 0.48),
    "R": [((0, 0), (0, 1)), ((0, 0), (0.45, 0)), ((0.45, 0), (0.64, 0.12)), ((0.64, 0.12), (0.64, 0.36)),
          ((0.64, 0.36), (0.45, 0.5)), ((0.45, 0.5), (0, 0.5)), ((0.32, 0.5), (0.68, 1))],
    "V": [((0, 0), (0.35, 1)), ((0.35, 1), (0.7, 0))],
    "A": [((0, 1), (0.35, 0)), ((0.35, 0), (0.7, 1)), ((0.14, 0.64), (0.56, 0.64))],
    "N": [((0, 1), (0, 0)), ((0, 0), (0.66, 1)), ((0.66, 1), (0.66, 0))],
    "E": [((0, 0), (0, 1)), ((0, 0), (0.6, 0)), ((0, 0.5), (0.48, 0.5)), ((0, 1), (0.6, 1))],
}


def text_segments(word):
    segments = []
    for index, letter in enumerate(word):
        left = TEXT_LEFT + index * (LETTER_WIDTH + LETTER_GAP)
        scale_x = LETTER_WIDTH / 0.7
        for (x1, y1), (x2, y2) in GLYPHS[letter]:
            segments.append(((left + x1 * scale_x, TEXT_TOP + y1 * LETTER_HEIGHT),
                             (left + x2 * scale_x, TEXT_TOP + y2 * LETTER_HEIGHT)))
    return segments


def segment_distance(px, py, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def in_rounded_rect(px, py, rect, radius):
    left, top, right, bottom = rect
    if not (left <= px <= right and top <= py <= bottom):
        return False
    cx = min(max(px, left + radius), right - radius)
    cy = min(max(py, top + radius), bottom - radius)
    return math.hypot(px - cx, py - cy) <= radius


RING_CENTRE, RING_RADIUS, RING_WIDTH = (23.0, 23.0), 10.5, 3.6
MOON_ANGLE = -math.pi / 4
MOON = (RING_CENTRE[0] + RING_RADIUS * math.cos(MOON_ANGLE), RING_CENTRE[1] + RING_RADIUS * math.sin(MOON_ANGLE))
MOON_RADIUS = 4.2
CORE_RADIUS = 3.4
WORD = text_segments("ORVANE")
TEXT_BOUNDS = (TEXT_LEFT - STROKE, TEXT_TOP - STROKE, WIDTH, TEXT_TOP + LETTER_HEIGHT + STROKE)


def sample(px, py):
    """Colour and opacity of the drawing at one point (later layers on top)."""
    if in_rounded_rect(px, py, EMBLEM, EMBLEM_RADIUS):
        t = ((px - EMBLEM[0]) + (py - EMBLEM[1])) / ((EMBLEM[2] - EMBLEM[0]) + (EMBLEM[3] - EMBLEM[1]))
        colour = tuple(top + (bottom - top) * t for top, bottom in zip(EMBLEM_TOP, EMBLEM_BOTTOM))
        ring = abs(math.hypot(px - RING_CENTRE[0], py - RING_CENTRE[1]) - RING_RADIUS) <= RING_WIDTH / 2
        moon = math.hypot(px - MOON[0], py - MOON[1]) <= MOON_RADIUS
        core = math.hypot(px - RING_CENTRE[0], py - RING_CENTRE[1]) <= CORE_RADIUS
        if ring or moon or core:
            colour = WHITE
        return colour, 1.0
    left, top, right, bottom = TEXT_BOUNDS
    if left <= px <= right and top <= py <= bottom:
        if any(segment_distance(px, py, a, b) <= STROKE / 2 for a, b in WORD):
            return TEXT, 1.0
    return (0, 0, 0), 0.0


def render():
    rows = []
    for y in range(HEIGHT):
        row = bytearray([0])  # filter: none
        for x in range(WIDTH):
            red = green = blue = alpha = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour, opacity = sample(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
                    red += colour[0] * opacity
                    green += colour[1] * opacity
                    blue += colour[2] * opacity
                    alpha += opacity
            if alpha:
                row += bytes([round(red / alpha), round(green / alpha), round(blue / alpha),
                              round(255 * alpha / SAMPLES ** 2)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Orvane.png")
    with open(target, "wb") as out:
        out.write(png(render()))
    print(target)
