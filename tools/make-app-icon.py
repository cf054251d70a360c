#!/usr/bin/env python3
"""Draws the helper's application icon (a white "G" on a blue tile) and
writes it as an ICO file with 16, 32 and 48 pixel bitmap images."""
import math
import struct
import sys


def pixel(x, y, size):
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
            top = (0x2B, 0x7B, 0xE4)
            bottom = (0x16, 0x3E, 0x9C)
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


def image(size):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = b""
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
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
            if pixel(x, y, size)[3] < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(line)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def main(path):
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
