#!/usr/bin/env python3
"""Draws Stashwell's glyphs and writes them as RGBA PNG files.

The glyph: two overlapping rounded squares above a bar. It is drawn three
times: 512 x 512 in a muted purple (the program glyph, also the drag image
and the sample picture), and 32 x 32 for the tray, once light (for the dark
theme) and once darker (for the light theme). Edges are anti-aliased by 4 x 4
supersampling. The output is committed; the build embeds the PNG files.

With --icons it draws the program glyph for the desktop's icon theme instead:
one PNG per hicolor size, each drawn at that size (sharper than a scaled-down
512), into DIR/hicolor/NxN/apps/, for the Linux package.

Usage: scripts/draw_glyphs.py core/assets
       scripts/draw_glyphs.py --icons packaging/linux/icons
"""
import struct
import sys
import zlib
from pathlib import Path


def inside_rounded(x, y, left, top, size, radius):
    """True when (x, y) lies in the rounded square."""
    right, bottom = left + size, top + size
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def coverage(u, v):
    """How the glyph covers the unit-square point (u, v): 0 nothing, 1 the back
    square's outline, 2 the front square, 3 the bar."""
    # The bar along the bottom.
    if inside_rounded(u, v, 0.16, 0.80, 0.68, 0.05) and v <= 0.88:
        return 3
    back = (0.14, 0.10, 0.48, 0.09)
    front = (0.38, 0.28, 0.48, 0.09)
    if inside_rounded(u, v, *front):
        return 2
    if inside_rounded(u, v, *back):
        # The back square is an outline, so it reads as a second copy.
        inner = (back[0] + 0.07, back[1] + 0.07, back[2] - 0.14, 0.04)
        return 1 if not inside_rounded(u, v, *inner) else 0
    return 0


def draw(size, colour, back_alpha=0.75):
    """RGBA rows for a glyph of `size` pixels in `colour` (r, g, b)."""
    samples = 4
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            alpha = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) / size
                    v = (y + (sy + 0.5) / samples) / size
                    c = coverage(u, v)
                    alpha += {0: 0.0, 1: back_alpha, 2: 1.0, 3: 1.0}[c]
            a = round(255 * alpha / (samples * samples))
            row += bytes((*colour, a))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


PROGRAM_COLOUR = (0x7B, 0x6A, 0x9B)
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
APP_ID = "com.quillmoorworks.stashwell"


def draw_icons(out):
    for size in ICON_SIZES:
        folder = out / "hicolor" / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{APP_ID}.png").write_bytes(png(size, draw(size, PROGRAM_COLOUR)))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--icons":
        draw_icons(Path(sys.argv[2] if len(sys.argv) > 2 else "packaging/linux/icons"))
        return
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "core/assets")
    out.mkdir(parents=True, exist_ok=True)
    (out / "glyph-512.png").write_bytes(png(512, draw(512, PROGRAM_COLOUR)))
    (out / "tray-light.png").write_bytes(png(32, draw(32, (0xEC, 0xE8, 0xF4))))
    (out / "tray-dark.png").write_bytes(png(32, draw(32, (0x3B, 0x33, 0x52))))


if __name__ == "__main__":
    main()
