#!/usr/bin/env python3
"""Draws the application icon, a receipt printer with its paper coming out, and writes it as
an .ico holding one 256x256 32-bit image (uncompressed, so every loader reads it), or as a
PNG of any size for the Linux desktops' icon theme (the same drawing, sampled finer).

    tools/draw_app_icon.py resources/app-icon.ico
    tools/draw_app_icon.py --png 48 kiv-print-agent.png

The shapes are few and bold so that the system's scaling keeps them readable at 16 px."""
import struct
import sys
import zlib

SIZE = 256
SAMPLES = 4  # per axis, for smooth edges

PAPER = (255, 255, 255)
INK = (70, 80, 95)
BODY = (44, 62, 80)
BODY_TOP = (62, 86, 110)
SLOT = (20, 28, 36)
LIGHT = (46, 204, 113)
EDGE = (150, 160, 170)


def rounded(x, y, x0, y0, x1, y1, r):
    """Inside the rectangle x0..x1, y0..y1 with corners of radius r."""
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def paper(x, y):
    """The receipt: from the slot up to a torn, zigzag top edge."""
    if not 64 <= x <= 192 or y > 150:
        return None
    tooth = 16
    phase = (x - 64) % tooth
    top = 14 + (phase if phase < tooth / 2 else tooth - phase)
    if y < top:
        return None
    # Thick text lines that survive scaling; the first is a centred title.
    for line_y, left, right in ((44, 92, 164), (70, 80, 176), (92, 80, 150), (114, 80, 176)):
        if line_y <= y <= line_y + 11 and left <= x <= right:
            return INK
    if x <= 68 or x >= 188:
        return EDGE
    return PAPER


def colour_at(x, y):
    """The colour of one sample point, or None where the icon is transparent."""
    if rounded(x, y, 20, 128, 236, 236, 26):
        if 56 <= x <= 200 and 138 <= y <= 152:
            return SLOT
        if (x - 206) ** 2 + (y - 200) ** 2 <= 11 ** 2:
            return LIGHT
        if 44 <= x <= 150 and 190 <= y <= 208:
            return BODY_TOP
        return BODY_TOP if y < 150 else BODY
    return paper(x, y)


def render(size=SIZE, samples=SAMPLES):
    """Rows top to bottom, BGRA; the drawing's 256 units are spread over SIZE pixels."""
    unit = SIZE / size
    pixels = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) * unit, (py + (sy + 0.5) / samples) * unit)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row += bytes((b // a, g // a, r // a, 255 * a // (samples * samples)))
            else:
                row += bytes(4)
        pixels.append(bytes(row))
    return pixels


def png(pixels):
    """An 8-bit RGBA PNG of the BGRA rows."""
    size = len(pixels)
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for i in range(0, len(row), 4):
            raw += bytes((row[i + 2], row[i + 1], row[i], row[i + 3]))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def ico(pixels):
    # A DIB of twice the height (colour, then the AND mask), rows bottom to top.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(reversed(pixels))
    mask = bytes(SIZE // 8 * SIZE)  # alpha decides; the mask stays all opaque
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) == 2:
        with open(sys.argv[1], "wb") as out:
            out.write(ico(render()))
    elif len(sys.argv) == 4 and sys.argv[1] == "--png" and sys.argv[2].isdigit():
        size = int(sys.argv[2])
        # Small sizes take more samples per pixel, so thin edges still blend smoothly.
        with open(sys.argv[3], "wb") as out:
            out.write(png(render(size, max(SAMPLES, 512 // size))))
    else:
        sys.exit("usage: draw_app_icon.py OUT.ico | draw_app_icon.py --png SIZE OUT.png")


if __name__ == "__main__":
    main()
