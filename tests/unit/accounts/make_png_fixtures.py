#!/usr/bin/env python3
"""Writes the skin PNG fixtures into OUT-DIR, built from zlib and struct only.

For every image the cleaning must accept, NAME.expect holds what the cleaned
PNG must decode to, computed here from the source samples: one byte of
colour type, one byte of height, then the 8-bit pixel rows (64 pixels wide).
Usage: make_png_fixtures.py OUT-DIR
"""

import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data, damage=False):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    if damage:
        crc ^= 1
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def pack_row(pixels, depth):
    samples = [s for pixel in pixels for s in pixel]
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def image_data(image, depth, interlace):
    if not interlace:
        return b"".join(b"\x00" + pack_row(row, depth) for row in image)
    height, width = len(image), len(image[0])
    data = b""
    for x0, y0, dx, dy in ADAM7:
        for y in range(y0, height, dy):
            row = [image[y][x] for x in range(x0, width, dx)]
            if row:
                data += b"\x00" + pack_row(row, depth)
    return data


def png(image, color_type, depth, before_idat=(), plte=None, trns=None, interlace=0,
        width=None, height=None, idat=None, idat_size=None):
    height = height if height is not None else len(image)
    width = width if width is not None else len(image[0])
    out = SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0,
                                                 0, interlace))
    out += b"".join(before_idat)
    if plte is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in plte))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    if idat is None:
        idat = zlib.compress(image_data(image, depth, interlace))
    size = idat_size or max(len(idat), 1)
    idats = [chunk(b"IDAT", idat[at:at + size]) for at in range(0, max(len(idat), 1), size)]
    return out + b"".join(idats) + chunk(b"IEND", b"")


def scale(sample, depth):
    return {1: 255, 2: 85, 4: 17, 8: 1}[depth] * sample if depth <= 8 else sample >> 8


def grid(height, pixel):
    return [[pixel(x, y) for x in range(64)] for y in range(height)]


def zero_surplus(raw, make_png):
    """A PNG of at most 1 MiB whose compressed stream holds about 1 GiB of
    zeros after `raw`: one compressed MiB of zeros that refers to nothing
    before it (a full flush), repeated, then the end of the stream with the
    Adler-32 of everything (zeros leave its low half as it is and add that
    half to its high half once per byte)."""
    deflate = zlib.compressobj(9)
    head = deflate.compress(raw) + deflate.flush(zlib.Z_FULL_FLUSH)
    piece = deflate.compress(bytes(1 << 20)) + deflate.flush(zlib.Z_FULL_FLUSH)
    end = deflate.flush()[:-4]
    count = ((1 << 20) - 4096 - len(head)) // len(piece)
    adler = zlib.adler32(raw)
    low, high = adler & 0xFFFF, adler >> 16
    high = (high + low * count * (1 << 20)) % 65521
    data = make_png(head + piece * count + end + struct.pack(">I", (high << 16) | low))
    assert len(data) <= 1 << 20
    return data


def write(out_dir, name, data, expect=None):
    with open(os.path.join(out_dir, name + ".png"), "wb") as f:
        f.write(data)
    if expect is not None:
        color_type, rows = expect
        with open(os.path.join(out_dir, name + ".expect"), "wb") as f:
            f.write(bytes([color_type, len(rows)]))
            f.write(b"".join(bytes(s for pixel in row for s in pixel) for row in rows))


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    rgb = grid(64, lambda x, y: ((x * 4) % 256, (y * 4) % 256, (x * y) % 256))
    write(out_dir, "rgb8", png(rgb, 2, 8), (2, rgb))

    rgba = grid(32, lambda x, y: (x * 3, y * 7, 255 - x, (x + y) * 3 % 256))
    extras = [
        chunk(b"tEXt", b"Comment\x00made by a paint program"),
        chunk(b"zTXt", b"Secret\x00\x00" + b"this is not a zlib stream at all"),
        chunk(b"iCCP", b"profile\x00\x00" + b"neither is this one"),
        chunk(b"gAMA", struct.pack(">I", 45455)),
        chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1)),
        chunk(b"tIME", struct.pack(">HBBBBB", 2024, 1, 2, 3, 4, 5)),
    ]
    write(out_dir, "rgba8_chunks", png(rgba, 6, 8, before_idat=extras), (6, rgba))

    palette = [(i, 255 - i, (i * 7) % 256) for i in range(256)]
    alphas = bytes((i * 3) % 256 for i in range(200))  # entries past 200 stay opaque
    indexed = grid(64, lambda x, y: ((x + y * 64) % 256,))
    write(out_dir, "palette8_trns", png(indexed, 3, 8, plte=palette, trns=alphas),
          (6, [[palette[p[0]] + ((alphas[p[0]] if p[0] < 200 else 255),) for p in row]
               for row in indexed]))

    small = grid(32, lambda x, y: ((x + y) % 16,))
    write(out_dir, "palette4", png(small, 3, 4, plte=palette[:16]),
          (2, [[palette[p[0]] for p in row] for row in small]))

    grey16 = grid(64, lambda x, y: ((x * 1000 + y * 37) % 65536,))
    write(out_dir, "grey16", png(grey16, 0, 16), (0, [[(p[0] >> 8,) for p in row]
                                                     for row in grey16]))

    grey1 = grid(32, lambda x, y: ((x ^ y) & 1,))
    write(out_dir, "grey1", png(grey1, 0, 1), (0, [[(scale(p[0], 1),) for p in row]
                                                   for row in grey1]))

    grey8 = grid(64, lambda x, y: ((x * 4 + y) % 256,))
    write(out_dir, "grey8_trns", png(grey8, 0, 8, trns=struct.pack(">H", 7)),
          (4, [[(p[0], 0 if p[0] == 7 else 255) for p in row] for row in grey8]))

    rgb16 = grid(32, lambda x, y: (x * 1024, y * 2048, 4660))
    key = (5 * 1024, 3 * 2048, 4660)
    write(out_dir, "rgb16_trns", png(rgb16, 2, 16, trns=struct.pack(">HHH", *key)),
          (6, [[(p[0] >> 8, p[1] >> 8, p[2] >> 8, 0 if p == key else 255) for p in row]
               for row in rgb16]))

    ga16 = grid(64, lambda x, y: (x * 1000, y * 999))
    write(out_dir, "ga16", png(ga16, 4, 16), (4, [[(p[0] >> 8, p[1] >> 8) for p in row]
                                                 for row in ga16]))

    adam = grid(64, lambda x, y: ((x * 5) % 256, (y * 9) % 256, (x + 3 * y) % 256, 128 + x))
    write(out_dir, "rgba_adam7", png(adam, 6, 8, interlace=1), (6, adam))

    # Exactly 1 MiB through a private ancillary chunk, and one byte more.
    base = png(rgb, 2, 8)
    padding = (1 << 20) - len(base) - 12
    padded = base[:33] + chunk(b"prVt", b"p" * padding) + base[33:]
    write(out_dir, "exactly_1mib", padded, (2, rgb))
    write(out_dir, "over_1mib", base[:33] + chunk(b"prVt", b"p" * (padding + 1)) + base[33:])

    for name, w, h in [("size_64x48", 64, 48), ("size_32x64", 32, 64), ("size_128x128", 128, 128)]:
        write(out_dir, name, png([[(0, 0, 0)] * w] * h, 2, 8))
    # A header promising an enormous image: refused before any pixel memory.
    write(out_dir, "huge_header", png(None, 2, 8, width=100000, height=100000, idat=b"x"))
    # Wider than libpng's default user limit, yet a width PNG allows.
    write(out_dir, "wide_header", png(None, 2, 8, width=2_000_000, height=64, idat=b"x"))
    rows = zlib.compress(image_data(rgb, 8, 0))
    write(out_dir, "short_idat", png(None, 2, 8, width=64, height=64, idat=rows[:len(rows) // 2]))
    write(out_dir, "damaged_text",
          SIGNATURE + base[8:33] + chunk(b"tEXt", b"Comment\x00x", damage=True) + base[33:])
    # Image data that goes on after the last row, or breaks there.
    raw = image_data(rgb, 8, 0)
    write(out_dir, "zero_surplus", zero_surplus(raw, lambda data: png(
        rgb, 2, 8, idat=data, idat_size=32768)), (2, rgb))
    write(out_dir, "damaged_after_idat",
          base[:-12] + chunk(b"tEXt", b"Comment\x00x", damage=True) + base[-12:], (2, rgb))
    idat = zlib.compress(raw)
    write(out_dir, "damaged_last_idat", png(rgb, 2, 8, idat=idat[:-4]).replace(
        chunk(b"IEND", b""), chunk(b"IDAT", idat[-4:], damage=True) + chunk(b"IEND", b"")))
    unended = zlib.compressobj()
    write(out_dir, "unended_stream",
          png(rgb, 2, 8, idat=unended.compress(raw) + unended.flush(zlib.Z_SYNC_FLUSH)))
    write(out_dir, "adam7_short_idat",
          png(adam, 6, 8, interlace=1, idat=zlib.compress(image_data(adam, 8, 1))[:-200]))
    # Transparency before the palette, and transparency given twice.
    write(out_dir, "trns_before_plte",
          png(indexed, 3, 8, before_idat=[chunk(b"tRNS", alphas)], plte=palette))
    write(out_dir, "rgb_trns_before_plte",
          png(rgb, 2, 8, before_idat=[chunk(b"tRNS", b"\x00\x01\x00\x02\x00\x03")],
              plte=palette[:16]))
    write(out_dir, "trns_twice", png(grey8, 0, 8, before_idat=[chunk(b"tRNS", b"\x00\x07")],
                                     trns=b"\x00\x07"))
    # Colour types with their own alpha channel ignore a transparency chunk.
    ga8 = grid(32, lambda x, y: ((x * 4 + y) % 256, (x * y) % 256))
    rgba16 = grid(64, lambda x, y: (x * 1000, y * 1000, 4660, (x + y) * 500))
    write(out_dir, "ga8_trns", png(ga8, 4, 8, trns=b"\x00\x07"), (4, ga8))
    write(out_dir, "ga16_trns", png(ga16, 4, 16, trns=b"\x00\x07"),
          (4, [[(p[0] >> 8, p[1] >> 8) for p in row] for row in ga16]))
    write(out_dir, "rgba8_trns", png(rgba, 6, 8, trns=b"\x00\x01\x00\x02\x00\x03"), (6, rgba))
    write(out_dir, "rgba16_trns", png(rgba16, 6, 16, trns=b"\x00\x01\x00\x02\x00\x03"),
          (6, [[tuple(s >> 8 for s in p) for p in row] for row in rgba16]))
    write(out_dir, "header_only", base[:33])
    write(out_dir, "gif", b"GIF89a\x40\x00\x40\x00\x80\x00\x00" + b"\x00" * 40)
    write(out_dir, "jpeg", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01" + b"\x00" * 40)


if __name__ == "__main__":
    main(sys.argv[1])
