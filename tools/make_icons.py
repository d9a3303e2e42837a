#!/usr/bin/env python3
"""Draws the launcher's icon and writes icons/icon.ico (PNG images of 32, 16,
24, 48, 64 and 256 pixels, in that order) and icons/window-icon.png (32 x 32).

The picture is the one the window icon is drawn from in the program: an
isometric block of earth with a grass top and one orange fleck, on a plain
blue ground, every pixel opaque. Run it again only when the picture changes.
"""
import os
import struct
import zlib

TOP = [(16, 3), (29, 9.5), (16, 16), (3, 9.5)]
LEFT = [(3, 9.5), (16, 16), (16, 29.5), (3, 23)]
RIGHT = [(16, 16), (29, 9.5), (29, 23), (16, 29.5)]


def inside(quad, x, y):
    for i in range(4):
        ax, ay = quad[i]
        bx, by = quad[(i + 1) % 4]
        if (bx - ax) * (y - ay) - (by - ay) * (x - ax) < 0:
            return False
    return True


def colour(x, y):
    """The colour at a point of the 32-unit picture."""
    if inside(TOP, x, y):
        return (92, 168, 64)
    left = inside(LEFT, x, y)
    if left or inside(RIGHT, x, y):
        edge = 9.5 + (x - 3) * 0.5 if left else 16 - (x - 16) * 0.5
        if y - edge < 3:
            return (70, 136, 48) if left else (80, 150, 56)
        if not left and 21 <= x < 23 and 20 <= y < 22:
            return (236, 140, 40)
        return (121, 85, 58) if left else (139, 98, 66)
    return (64, 128, 204)


def pixels(size):
    rows = []
    for row in range(size):
        line = bytearray([0])  # PNG filter type: none
        for column in range(size):
            unit = 32 / size
            line += bytes(colour((column + 0.5) * unit, (row + 0.5) * unit)) + b"\xff"
        rows.append(bytes(line))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels(size), 9)) + chunk(b"IEND", b""))


def ico(sizes):
    images = [png(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")
    with open(os.path.join(folder, "icon.ico"), "wb") as out:
        out.write(ico([32, 16, 24, 48, 64, 256]))
    with open(os.path.join(folder, "window-icon.png"), "wb") as out:
        out.write(png(32))


if __name__ == "__main__":
    main()
