#!/usr/bin/env python3
"""Builds the icon sprite from Font Awesome SVGs and writes it, with the embedded fonts, into a C++ file.

usage: embed_assets.py MAP FA_SVG_DIR OUT_CPP OUT_SVG NAME=FILE...
"""
import os
import re
import sys


def symbol(name, path):
    text = open(path, encoding="utf-8").read()
    box = re.search(r'viewBox="([^"]+)"', text)
    paths = re.findall(r'<path\b[^>]*\sd="([^"]+)"', text)
    if not box or len(paths) != 1:
        sys.exit(f"{path}: expected a viewBox and exactly one path")
    x, y, w, h = box.group(1).split()
    if (x, y, h) != ("0", "0", "512"):
        sys.exit(f"{path}: view box {box.group(1)} is not 0 0 W 512")
    return f'<symbol id="{name}" viewBox="0 0 {w} 512"><path fill="currentColor" d="{paths[0]}"/></symbol>'


def c_bytes(data):
    out = []
    for i in range(0, len(data), 24):
        out.append(",".join(str(b) for b in data[i:i + 24]) + ",")
    return "\n".join(out)


def main():
    map_path, svg_dir, out_cpp, out_svg = sys.argv[1:5]
    fonts = [a.split("=", 1) for a in sys.argv[5:]]
    rows = [l.split() for l in open(map_path, encoding="utf-8") if l.strip() and not l.startswith("#")]
    # Without the npm assets the program still builds; the icons then draw their line-art stand-ins.
    have_svgs = os.path.isdir(svg_dir)
    symbols = [symbol(name, f"{svg_dir}/{src}.svg") for name, src in rows] if have_svgs else []
    # The first ten icons stand last in the file; lookup is by id.
    ordered = symbols[10:] + symbols[:10]
    sprite = ('<svg xmlns="http://www.w3.org/2000/svg" style="display:none">\n'
              "<!-- Icons from Font Awesome Free (CC BY 4.0), https://fontawesome.com -->\n"
              + "\n".join(ordered) + "\n</svg>\n")
    with open(out_svg, "w", encoding="utf-8") as f:
        f.write(sprite)
    parts = ["// Generated at build time; do not edit.", "#include <cstddef>", "namespace desk::glass::assets {"]
    blobs = [("sprite", sprite.encode())] + [(n, open(p, "rb").read() if os.path.isfile(p) else b"") for n, p in fonts]
    for name, data in blobs:
        parts.append(f"extern const unsigned char {name}[] = {{\n{c_bytes(data)}\n0}};")
        parts.append(f"extern const std::size_t {name}_size = {len(data)};")
    parts.append("}")
    with open(out_cpp, "w", encoding="utf-8") as f:
        f.write("\n".join(parts) + "\n")


main()
