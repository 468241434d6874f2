#!/usr/bin/env python3
"""Paints reflect_preview_image.png: the picture previews show in place of a screen capture.

215 x 131 pixels, 8-bit RGBA, opaque: soft pink at the top left, cyan towards the bottom left,
violet to deep purple towards the right, blended smoothly. Run it from this folder to rewrite
the picture; the build embeds the file as it stands.
"""
import math
import struct
import zlib

WIDTH, HEIGHT = 215, 131
PINK = (255, 150, 200)
CYAN = (60, 220, 235)
VIOLET = (150, 80, 220)
PURPLE = (60, 10, 90)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def pixel(x, y):
    u, v = x / (WIDTH - 1), y / (HEIGHT - 1)
    left = mix(PINK, CYAN, v)                 # the left edge: pink down to cyan
    right = mix(VIOLET, PURPLE, 0.3 + 0.7 * v)  # the right edge: violet down to deep purple
    c = mix(left, right, u * u * (3 - 2 * u))
    # A faint wave keeps the picture from looking flat.
    glow = 12 * math.sin(u * 5.0 + v * 3.0)
    return tuple(max(0, min(255, int(round(ch + glow)))) for ch in c) + (255,)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)  # no filter
        for x in range(WIDTH):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open("reflect_preview_image.png", "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
