#!/usr/bin/env python3
"""Draws Glyphwick's icons (a white "G" on a coloured tile): the helper's
application icon, the sample extension's icons to apply, and the
extension's own toolbar images. Run from the repository's top folder;
the outputs are committed."""
import math
import struct
import zlib


def pixel(x, y, size, top=(0x2B, 0x7B, 0xE4), bottom=(0x16, 0x3E, 0x9C)):
    """RGBA of the pixel centre (x, y), anti-aliased by 4x4 supersampling."""
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size  # 0..1
            v = (y + (sy + 0.5) / 4) / size
            # Rounded tile.
            r = 0.18
            dx = max(abs(u - 0.5) - (0.5 - r - 0.03), 0)
            dy = max(abs(v - 0.5) - (0.5 - r - 0.03), 0)
            if math.hypot(dx, dy) > r:
                continue
            col = [top[i] + (bottom[i] - top[i]) * v for i in range(3)]
            # The "G": a ring open at the upper right, with a bar inwards.
            cu, cv = u - 0.5, v - 0.5
            d = math.hypot(cu, cv)
            angle = math.degrees(math.atan2(-cv, cu))  # 0 = right, 90 = up
            ring = 0.20 <= d <= 0.31 and not (0 < angle < 50)
            bar = 0.0 <= cu <= 0.31 and -0.005 <= cv <= 0.09 and cu >= 0.02
            if ring or bar:
                col = [255, 255, 255]
            acc[0] += col[0]
            acc[1] += col[1]
            acc[2] += col[2]
            acc[3] += 255
    return [c / 16 for c in acc]


def image(size, colours):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = b""
        for x in range(size):
            r, g, b, a = pixel(x, y, size, *colours)
            if a:
                r, g, b = (r * 255 / a, g * 255 / a, b * 255 / a)
            row += struct.pack("BBBB", int(b), int(g), int(r), int(a))
        rows.append(row)
    colour = b"".join(rows)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for y in range(size - 1, -1, -1):
        bits = 0
        line = bytearray(mask_stride)
        for x in range(size):
            if pixel(x, y, size, *colours)[3] < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(line)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def write_ico(path, colours, sizes=(16, 32, 48)):
    images = [image(s, colours) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


def write_png(path, size, colours):
    raw = b""
    for y in range(size):
        raw += b"\0"
        for x in range(size):
            r, g, b, a = pixel(x, y, size, *colours)
            if a:
                r, g, b = (r * 255 / a, g * 255 / a, b * 255 / a)
            raw += struct.pack("BBBB", int(r), int(g), int(b), int(a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


BLUE = ((0x2B, 0x7B, 0xE4), (0x16, 0x3E, 0x9C))
PALETTE = {
    "blue": BLUE,
    "green": ((0x3C, 0xB3, 0x5A), (0x1B, 0x6B, 0x2E)),
    "red": ((0xE8, 0x4C, 0x3D), (0x9C, 0x1F, 0x16)),
    "purple": ((0x9B, 0x59, 0xD0), (0x5B, 0x2C, 0x86)),
}

if __name__ == "__main__":
    write_ico("helper/res/GlyphwickHelper.ico", BLUE)
    for name, colours in PALETTE.items():
        write_ico(f"extension/icons/glyph-{name}.ico", colours, (16, 32))
    for size in (16, 48, 128):
        write_png(f"extension/icons/toolbar-{size}.png", size, BLUE)
