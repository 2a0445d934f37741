#!/usr/bin/env python3
"""Draws the program's picture (Logo.bmp, 327 by 136, 8 bits a pixel) and its
icon (Quor.ico: 32 by 32 at 4 bits, 32, 72 and 128 at 24 bits). Run it
again after changing a drawing; its output is kept beside it."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def ring(x, y, cx, cy, outer, inner):
    d = math.hypot(x - cx, y - cy)
    return inner <= d <= outer


def q_mark(x, y, cx, cy, r):
    """A ring with a tail to the lower right: the letter Q."""
    if ring(x, y, cx, cy, r, r * 0.62):
        return True
    # The tail: a thick stroke from the ring's lower right outwards.
    tx, ty = x - cx, y - cy
    along = (tx + ty) / math.sqrt(2)
    across = (tx - ty) / math.sqrt(2)
    return r * 0.45 <= along <= r * 1.25 and abs(across) <= r * 0.16


def logo_pixel(x, y, w, h):
    """Palette index: 0..127 a blue gradient, 200 white, 201 dark blue."""
    if q_mark(x, y, 68, h / 2, 50):
        return 200
    if 140 <= x <= 150 and 20 <= y <= h - 20:
        return 201
    return int(127 * (x + y) / (w + h))


def write_logo(path):
    w, h = 327, 136
    palette = []
    for i in range(256):
        if i < 128:
            t = i / 127
            palette.append((int(120 + 100 * t), int(60 + 60 * t), int(20 + 20 * t)))  # B, G, R
        elif i == 200:
            palette.append((255, 255, 255))
        elif i == 201:
            palette.append((90, 30, 10))
        else:
            palette.append((0, 0, 0))
    stride = (w + 3) & ~3
    rows = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytes(logo_pixel(x, y, w, h) for x in range(w))
        rows += row + b"\0" * (stride - w)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for b, g, r in palette)
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(rows), 2835, 2835, 256, 0)
    offset = 14 + len(header) + len(colours)
    filehead = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    with open(path, "wb") as out:
        out.write(filehead + header + colours + rows)


def icon_colour(x, y, size):
    """(B, G, R) and whether the pixel is drawn."""
    c = (size - 1) / 2
    r = size * 0.46
    if q_mark(x, y, c * 0.92, c * 0.92, r * 0.8):
        return (255, 255, 255), True
    if math.hypot(x - c, y - c) <= r:
        return (160, 80, 20), True
    return (0, 0, 0), False


def mask_rows(size):
    stride = ((size + 31) // 32) * 4
    data = bytearray()
    for y in range(size - 1, -1, -1):
        bits = bytearray(stride)
        for x in range(size):
            if not icon_colour(x, y, size)[1]:
                bits[x // 8] |= 0x80 >> (x % 8)
        data += bits
    return bytes(data)


def icon_image_24(size):
    stride = (size * 3 + 3) & ~3
    data = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray()
        for x in range(size):
            row += bytes(icon_colour(x, y, size)[0])
        data += row + b"\0" * (stride - len(row))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0, 0, 0, 0, 0, 0)
    return header + bytes(data) + mask_rows(size)


def icon_image_4(size):
    # The standard 16 colours: index 0 black, 4 dark blue, 15 white.
    palette = [(0, 0, 0), (0, 0, 128), (0, 128, 0), (0, 128, 128), (128, 0, 0), (128, 0, 128),
               (128, 128, 0), (192, 192, 192), (128, 128, 128), (0, 0, 255), (0, 255, 0),
               (0, 255, 255), (255, 0, 0), (255, 0, 255), (255, 255, 0), (255, 255, 255)]
    stride = ((size * 4 + 31) // 32) * 4
    data = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(stride)
        for x in range(size):
            colour, drawn = icon_colour(x, y, size)
            index = (15 if colour == (255, 255, 255) else 4) if drawn else 0
            row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        data += row
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    return header + colours + bytes(data) + mask_rows(size)


def write_icon(path):
    images = [(32, 4, 16, icon_image_4(32)), (32, 24, 0, icon_image_24(32)),
              (72, 24, 0, icon_image_24(72)), (128, 24, 0, icon_image_24(128))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, bits, colours, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits, len(data),
                           offset + len(body))
        body += data
    with open(path, "wb") as f:
        f.write(out + body)


if __name__ == "__main__":
    write_logo(os.path.join(HERE, "Logo.bmp"))
    write_icon(os.path.join(HERE, "Quor.ico"))
