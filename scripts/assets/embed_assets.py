#!/usr/bin/env python3
"""Builds the icon sprite from Font Awesome SVGs and the brand logos from simple-icons, and writes them,
with the embedded fonts, into a C++ file.

usage: embed_assets.py MAP FA_SVG_DIR LOGO_MAP SIMPLE_ICONS_DIR OUT_CPP OUT_SVG NAME=FILE...
"""
import json
import os
import re
import struct
import sys
import zlib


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


def logos(map_path, icons_dir):
    """(name, SVG document) for each row of the logo map whose mark simple-icons has."""
    if not os.path.isdir(icons_dir):
        return []
    data = json.load(open(f"{icons_dir}/data/simple-icons.json", encoding="utf-8"))
    brand = {i["slug"]: i["hex"] for i in (data if isinstance(data, list) else data["icons"]) if "slug" in i}
    out = []
    for row in open(map_path, encoding="utf-8"):
        if not row.strip() or row.startswith("#"):
            continue
        name, slug, fill, *style = row.split()
        text = open(f"{icons_dir}/icons/{slug}.svg", encoding="utf-8").read()
        box = re.search(r'viewBox="([^"]+)"', text)
        paths = re.findall(r'<path\b[^>]*\sd="([^"]+)"', text)
        if not box or len(paths) != 1:
            sys.exit(f"{slug}: expected a viewBox and exactly one path")
        colour = "#" + brand[slug] if fill == "brand" else fill
        mark = f'<path fill="{colour}" d="{paths[0]}"/>'
        if "tile" in style:
            x, y, w, h = (float(v) for v in box.group(1).split())
            mark = (f'<rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}" rx="{w / 5:g}" fill="#fff"/>'
                    f'<g transform="translate({x + w * 0.15:g} {y + h * 0.15:g}) scale(0.7)">{mark}</g>')
        out.append((name, f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="{box.group(1)}">{mark}</svg>'))
    return out


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def sfnt(data):
    """A WOFF 1.0 font unwrapped into the plain TrueType/OpenType file it packs, which Pango (and so the
    SVG renderer) can use; other data passes through."""
    if data[:4] != b"wOFF":
        return data
    flavor, _, count = struct.unpack(">IIH", data[4:14])
    tables = []
    for i in range(count):
        tag, offset, packed, size, checksum = struct.unpack(">4sIIII", data[44 + 20 * i:64 + 20 * i])
        raw = data[offset:offset + packed]
        tables.append((tag, zlib.decompress(raw) if packed < size else raw, checksum))
    tables.sort(key=lambda t: t[0])
    shift = max(k for k in range(16) if (1 << k) <= count)
    search = (1 << shift) * 16
    head = bytearray(struct.pack(">IHHHH", flavor, count, search, shift, count * 16 - search))
    body = bytearray()
    start = 12 + 16 * count
    for tag, blob, checksum in tables:
        head += struct.pack(">4sIII", tag, checksum, start + len(body), len(blob))
        body += blob + b"\0" * (-len(blob) % 4)
    return bytes(head + body)


def c_bytes(data):
    out = []
    for i in range(0, len(data), 24):
        out.append(",".join(str(b) for b in data[i:i + 24]) + ",")
    return "\n".join(out)


def main():
    map_path, svg_dir, logo_map, icons_dir, out_cpp, out_svg = sys.argv[1:7]
    fonts = [a.split("=", 1) for a in sys.argv[7:]]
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
    blobs = [("sprite", sprite.encode())] + [(n, sfnt(open(p, "rb").read()) if os.path.isfile(p) else b"") for n, p in fonts]
    for name, data in blobs:
        parts.append(f"extern const unsigned char {name}[] = {{\n{c_bytes(data)}\n0}};")
        parts.append(f"extern const std::size_t {name}_size = {len(data)};")
    # Logos by name; without the npm package the list is empty and the views keep their stand-ins.
    marks = logos(logo_map, icons_dir)
    parts.append(f"extern const std::size_t logo_count = {len(marks)};")
    parts.append("extern const char* const logo_names[] = {" + "".join(c_string(n) + ", " for n, _ in marks) + "nullptr};")
    parts.append("extern const char* const logo_svgs[] = {\n" + "".join(c_string(d) + ",\n" for _, d in marks) + "nullptr};")
    parts.append("}")
    with open(out_cpp, "w", encoding="utf-8") as f:
        f.write("\n".join(parts) + "\n")


main()
