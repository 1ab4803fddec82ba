#!/usr/bin/env python3
"""Writes each image of a Windows icon file as <size>x<size>/apps/<name>.png
under a hicolor-style folder: `ico_to_png.py ICON OUT_DIR NAME`.

The application icon holds 32-bit bitmaps (blue, green, red, alpha rows from
the bottom up); an image already stored as PNG is copied as it is."""
import struct
import sys
import zlib
from pathlib import Path

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def bitmap_to_png(data):
    header_size, width, height2, _planes, bits = struct.unpack_from("<IiiHH", data, 0)
    height = height2 // 2
    if bits != 32 or width <= 0 or height <= 0:
        raise SystemExit(f"only 32-bit icon bitmaps are converted, got {bits} bits {width}x{height}")
    stride = width * 4
    pixels = data[header_size:header_size + stride * height]
    if len(pixels) != stride * height:
        raise SystemExit("icon bitmap is cut short")
    rows = []
    for y in range(height - 1, -1, -1):
        row = pixels[y * stride:(y + 1) * stride]
        rgba = bytearray(stride)
        rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = row[2::4], row[1::4], row[0::4], row[3::4]
        rows.append(b"\x00" + bytes(rgba))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return width, height, (PNG_SIGNATURE + chunk(b"IHDR", ihdr) +
                           chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    icon_path, out_dir, name = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    icon = Path(icon_path).read_bytes()
    _reserved, kind, count = struct.unpack_from("<HHH", icon, 0)
    if kind != 1:
        raise SystemExit(f"{icon_path} is not an icon file")
    for index in range(count):
        _w, _h, _colors, _reserved, _planes, _bits, size, offset = struct.unpack_from("<BBBBHHII", icon, 6 + 16 * index)
        data = icon[offset:offset + size]
        if data.startswith(PNG_SIGNATURE):
            width, height = struct.unpack_from(">II", data, 16)
            png = data
        else:
            width, height, png = bitmap_to_png(data)
        if width != height:
            raise SystemExit(f"icon image {index} is not square: {width}x{height}")
        target = out_dir / f"{width}x{height}" / "apps" / f"{name}.png"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(png)


if __name__ == "__main__":
    main()
