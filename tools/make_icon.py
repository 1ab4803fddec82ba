#!/usr/bin/env python3
"""Draws the QUORIN application icon and writes it as a Windows icon file.

The mark is a bold white "Q" ring with a diagonal tail on a rounded-square
badge with a violet-to-sky gradient. Every size is drawn on its own from the
same signed-distance shapes, with pixel-sized parameters hinted for 16 and
32 px so the ring stays two pixels thick and its counter stays open, instead
of shrinking one large bitmap.

Edge pixels are supersampled (8 x 8 samples, box filter, premultiplied);
pixels that no hard edge crosses take one sample.

The output layout is fixed, because the program embeds the file and the
executable's icon group carries the same images: six 32-bit uncompressed
bitmaps (40-byte BITMAPINFOHEADER, height field doubled for the AND mask,
BGRA rows bottom-up, then a 1-bit AND mask with rows padded to 32 bits) at
256, 128, 64, 48, 32 and 16 px, largest first.

Usage: python3 tools/make_icon.py [output.ico]   (default: icons/icon.ico)
Standard library only.
"""

import math
import os
import struct
import sys

SIZES = (256, 128, 64, 48, 32, 16)
SUBSAMPLES = 8

# Gradient of the badge, top-left to bottom-right (sRGB).
BADGE_FROM = (0x6C, 0x4C, 0xF5)
BADGE_TO = (0x1E, 0xAE, 0xF0)
GLYPH_TOP = (0xFF, 0xFF, 0xFF)
GLYPH_BOTTOM = (0xE6, 0xEC, 0xFF)
SHADOW = (0x10, 0x0C, 0x3A)


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c0, c1, t):
    return tuple(lerp(a, b, t) for a, b in zip(c0, c1))


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


# Signed distances: negative inside, in pixels.
def sd_round_rect(x, y, cx, cy, hw, hh, r):
    qx = abs(x - cx) - hw + r
    qy = abs(y - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def sd_ring(x, y, cx, cy, radius, half_width):
    return abs(math.hypot(x - cx, y - cy) - radius) - half_width


def sd_capsule(x, y, ax, ay, bx, by, r):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    h = clamp((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - dx * h, py - dy * h) - r


class Geometry:
    """Pixel-space shape parameters for one icon size."""

    def __init__(self, size):
        s = float(size)
        self.size = size
        if size <= 16:
            # Full-bleed badge; ring edges on pixel boundaries, 2 px stroke.
            self.badge = (8.0, 8.0, 8.0, 8.0, 3.0)
            self.ring = (8.0, 8.0, 4.0, 1.0)   # cx, cy, mid radius, half width
            self.tail_w = 1.0
            self.tail = (10.0, 10.0, 12.9, 12.9)
            self.gap = 0.0
            self.shadow = None
            self.glyph_shadow = None
        elif size <= 32:
            self.badge = (16.0, 16.0, 15.0, 15.0, 6.0)
            self.ring = (16.0, 15.0, 7.0, 2.0)
            self.tail_w = 2.0
            self.tail = (20.0, 19.0, 24.0, 23.0)
            self.gap = 0.0
            self.shadow = None
            self.glyph_shadow = (0.0, 0.8, 1.2, 0.25)
        else:
            inset = round(s * 0.055)
            half = s / 2.0 - inset
            cx, cy = s / 2.0, s / 2.0 - s * 0.02
            self.badge = (s / 2.0, s / 2.0 - s * 0.01, half, half, s * 0.225)
            stroke = s * 0.112
            mid = s * 0.205
            self.ring = (cx, cy, mid, stroke / 2.0)
            self.tail_w = stroke / 2.0
            d = math.sqrt(0.5)
            start = mid * 0.5
            end = mid + stroke * 1.0
            self.tail = (cx + d * start, cy + d * start, cx + d * end, cy + d * end)
            # A thin cut in the ring either side of the tail, only where it is
            # wide enough to read.
            self.gap = s * 0.028 if size >= 64 else 0.0
            # (dx, dy, blur radius, opacity)
            self.shadow = (0.0, s * 0.018, s * 0.03, 0.35)
            self.glyph_shadow = (0.0, s * 0.012, s * 0.02, 0.28)

    def crisp_distances(self, x, y):
        """Distances to every hard edge, for the supersampling decision."""
        bx, by, bw, bh, br = self.badge
        cx, cy, mid, hw = self.ring
        ax, ay, ex, ey = self.tail
        out = [
            sd_round_rect(x, y, bx, by, bw, bh, br),
            sd_ring(x, y, cx, cy, mid, hw),
            sd_capsule(x, y, ax, ay, ex, ey, self.tail_w),
        ]
        if self.gap:
            out.append(sd_capsule(x, y, ax, ay, ex, ey, self.tail_w + self.gap))
        return out

    def glyph_sd(self, x, y, dx=0.0, dy=0.0):
        x -= dx
        y -= dy
        cx, cy, mid, hw = self.ring
        ax, ay, ex, ey = self.tail
        ring = sd_ring(x, y, cx, cy, mid, hw)
        if self.gap:
            ring = max(ring, -sd_capsule(x, y, ax, ay, ex, ey, self.tail_w + self.gap))
        tail = sd_capsule(x, y, ax, ay, ex, ey, self.tail_w)
        return min(ring, tail)


def over(dst, src):
    """Premultiplied source-over."""
    k = 1.0 - src[3]
    return (src[0] + dst[0] * k, src[1] + dst[1] * k,
            src[2] + dst[2] * k, src[3] + dst[3] * k)


def premul(rgb, a):
    return (rgb[0] / 255.0 * a, rgb[1] / 255.0 * a, rgb[2] / 255.0 * a, a)


def sample(g, x, y):
    """Premultiplied colour of the scene at one point, hard edges."""
    s = float(g.size)
    bx, by, bw, bh, br = g.badge
    colour = (0.0, 0.0, 0.0, 0.0)

    if g.shadow:
        dx, dy, blur, opacity = g.shadow
        d = sd_round_rect(x - dx, y - dy, bx, by, bw, bh, br)
        a = opacity * (1.0 - smoothstep(-blur, blur, d))
        colour = over(colour, premul(SHADOW, a))

    badge = sd_round_rect(x, y, bx, by, bw, bh, br)
    if badge > 0.0:
        return colour

    # Diagonal gradient with a soft light from the top.
    t = clamp(((x - (bx - bw)) + (y - (by - bh))) / (4.0 * bw))
    base = mix(BADGE_FROM, BADGE_TO, t)
    light = 0.16 * (1.0 - smoothstep(by - bh, by + bh * 0.2, y))
    base = mix(base, (255, 255, 255), light)
    colour = over(colour, premul(base, 1.0))

    if g.glyph_shadow:
        dx, dy, blur, opacity = g.glyph_shadow
        d = g.glyph_sd(x, y, dx, dy)
        a = opacity * (1.0 - smoothstep(-blur, blur, d))
        colour = over(colour, premul(SHADOW, a))

    if g.glyph_sd(x, y) <= 0.0:
        t = clamp((y - s * 0.2) / (s * 0.6))
        colour = over(colour, premul(mix(GLYPH_TOP, GLYPH_BOTTOM, t), 1.0))
    return colour


def render(size):
    g = Geometry(size)
    pixels = []  # rows top to bottom of (r, g, b, a) bytes, straight alpha
    n = SUBSAMPLES
    offsets = [(i + 0.5) / n for i in range(n)]
    for py in range(size):
        row = []
        for px in range(size):
            cx, cy = px + 0.5, py + 0.5
            near_edge = min(abs(d) for d in g.crisp_distances(cx, cy)) < 0.75
            if near_edge:
                acc = [0.0, 0.0, 0.0, 0.0]
                for oy in offsets:
                    for ox in offsets:
                        c = sample(g, px + ox, py + oy)
                        for k in range(4):
                            acc[k] += c[k]
                c = [v / (n * n) for v in acc]
            else:
                c = sample(g, cx, cy)
            a = c[3]
            if a <= 0.0:
                row.append((0, 0, 0, 0))
                continue
            rgb = [clamp(v / a) for v in c[:3]]
            row.append(tuple(int(round(v * 255.0)) for v in rgb) + (int(round(a * 255.0)),))
        pixels.append(row)
    return pixels


def bitmap(size, pixels):
    mask_stride = ((size + 31) // 32) * 4
    colour_bytes = size * size * 4
    mask_bytes = mask_stride * size
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0,
                         colour_bytes + mask_bytes, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    for row in reversed(pixels):  # bottom-up
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:  # fully transparent pixels are masked out for old renderers
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def ico(images):
    count = len(images)
    out = bytearray(struct.pack('<HHH', 0, 1, count))
    offset = 6 + 16 * count
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = argv[1] if len(argv) > 1 else os.path.join(root, 'icons', 'icon.ico')
    images = [(size, bitmap(size, render(size))) for size in SIZES]
    data = ico(images)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
    print(f'{path}: {len(data)} bytes')


if __name__ == '__main__':
    main(sys.argv)
