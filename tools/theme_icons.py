#!/usr/bin/env python3
"""Draws the shop's theme icons, assets/UnlockThemeIcons/<id>.png, from the colour themes: a tile in
the theme's background colour with its shelf, rope and ball colours, so each skin shows its look.
Run from the repository root after changing a theme; writes PNGs with the standard library only."""
import json
import math
import pathlib
import struct
import zlib

SIZE, SS = 160, 3  # pixels, supersampling per axis
ROOT = pathlib.Path(__file__).resolve().parent.parent / "assets"


def rgb(hex_color):
    h = hex_color.lstrip("#")
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def colour_at(x, y, t):
    """Colour (r, g, b, a) of the point (x, y) in 0..1 units, y down."""
    if not inside_rounded(x, y, 0.0, 0.0, 1.0, 1.0, 0.2):
        return (0, 0, 0, 0)
    # The rope hangs from the top edge in a slack curve to the ball.
    rope = [(0.22, 0.0), (0.30, 0.25), (0.42, 0.42), (0.55, 0.50)]
    for a, b in zip(rope, rope[1:]):
        if seg_dist(x, y, *a, *b) < 0.035:
            return t["rope"] + (255,)
    if math.hypot(x - 0.62, y - 0.56) < 0.15:
        # A light spot gives the ball some depth.
        if math.hypot(x - 0.57, y - 0.51) < 0.045:
            return (255, 255, 255, 255)
        return t["player"] + (255,)
    if inside_rounded(x, y, 0.14, 0.76, 0.86, 0.86, 0.05):
        return t["static"] + (255,)
    return t["background"] + (255,)


def png(width, height, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon(theme):
    rows = []
    n = SIZE * SS
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = colour_at((px * SS + sx + 0.5) / n, (py * SS + sy + 0.5) / n, theme)
                    a = c[3]
                    for i in range(3):
                        acc[i] += c[i] * a
                    acc[3] += a
            k = SS * SS
            alpha = acc[3] / k
            row += [int(acc[i] / acc[3]) if acc[3] else 0 for i in range(3)] + [int(round(alpha))]
        rows.append(row)
    return png(SIZE, SIZE, rows)


def main():
    for path in sorted((ROOT / "ColorThemes").glob("ColorTheme*.json")):
        tid = path.stem[len("ColorTheme"):]
        f = json.loads(path.read_text())["fields"]
        theme = {"background": rgb(f["Background"]["Color"]), "player": rgb(f["Player"]["Color"]),
                 "rope": rgb(f["Rope"]["Color"]), "static": rgb(f["StaticObject"]["Color"])}
        (ROOT / "UnlockThemeIcons" / f"{tid}.png").write_bytes(icon(theme))
        sprite = {"// what": f"icon of colour theme {tid}: its background, shelf, rope and ball colours "
                             "(drawn by tools/theme_icons.py)",
                  "type": "Sprite",
                  "fields": {"shape": "RoundedRect", "cornerRadius": 36, "color": "#FFFFFF",
                             "texturePath": f"UnlockThemeIcons/{tid}.png"}}
        (ROOT / "UnlockThemeIcons" / f"{tid}.json").write_text(json.dumps(sprite) + "\n")


if __name__ == "__main__":
    main()
