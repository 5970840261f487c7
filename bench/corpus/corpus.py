#!/usr/bin/env python3
"""A corpus of generated pieces, built by the program.

generate  writes N recipes from a seed (the same seed, the same recipes)
run       generates, builds every recipe with `vorlik build` and prints one
          row per piece, then the totals; then as many pieces built by
          `vorlik model` command files, each compared with what checks says
sample    the fixed sample CI builds: fails when a piece is not sound or an
          operation was handed back, except for the pieces a known-failures
          file names (reported, not failed)
command-sample  a few command-built pieces for CI: fails on any disagreement
sample-large  a few large pavé pendants at a fixed seed: fails when one
          hands an operation back or its casting is not closed and in one
          piece

Recipes are drawn from families of pieces jewelers order (lettering
pendants, shape pendants, heads on shanks, conformed heads, bands, pieces
stacked on posts, outlines made by region operations), each with its sizes
and options drawn from the seed, so that together they reach every op and
option that ends in the production booleans.
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import re
import struct
import subprocess
import sys
import time
import zlib

# Fonts the set-up installs (fonts-dejavu-core, fonts-liberation2, fonts-noto-core).
FONTS = ["DejaVuSans-Bold", "DejaVuSerif-Bold", "LiberationSans-Bold", "LiberationSerif-Bold", "NotoSans-Bold",
         "Noto Serif", "LiberationSans"]
WORDS = ["AJ", "M", "S", "Mia", "Zoe", "LOVE", "KR", "Ava", "B", "Leo", "Ivy", "JT", "Noa", "E"]
METALS = ["14k_yellow", "18k_yellow", "18k_white", "18k_rose", "14k_white", "silver_925", "platinum_950"]
PAVE_CUTS = ["round"] * 8 + ["princess", "oval", "marquise"]
HEAD_CUTS = ["round", "round", "oval", "pear", "cushion", "princess", "emerald", "marquise", "asscher",
             "radiant", "heart"]
SVG_PATHS = [
    ("heart", "M 50 90 C 10 60 0 30 25 15 C 40 5 50 20 50 30 C 50 20 60 5 75 15 C 100 30 90 60 50 90 Z", False),
    ("drop", "M 50 0 C 70 40 90 60 90 80 A 40 40 0 0 1 10 80 C 10 60 30 40 50 0 Z", False),
    ("shield", "M 10 10 L 90 10 L 90 50 Q 90 85 50 100 Q 10 85 10 50 Z", False),
    ("moon", "M 50 5 A 45 45 0 1 0 95 60 A 35 35 0 1 1 50 5 Z", False),
    ("frame", "M 0 0 H 60 V 44 H 0 Z M 16 12 H 44 V 32 H 16 Z", True),
    ("leaf", "m 10 50 q 40 -60 80 0 q -40 60 -80 0 z", False),
]


def r1(x):
    return round(x, 1)


def r2(x):
    return round(x, 2)


# --- a small picture for image_outline -------------------------------------

def write_png(path, width, height, pixel):
    """A grey 8-bit PNG; pixel(x, y) gives 0..255."""
    rows = b"".join(b"\x00" + bytes(pixel(x, y) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def picture(rng, path):
    """Dark metal on a light ground: a clover of overlapping discs, with or
    without a hole in the middle."""
    size = 160
    lobes = rng.choice([3, 4, 5])
    spin = rng.uniform(0, math.pi)
    lobe, reach = rng.uniform(26, 34), rng.uniform(26, 34)
    hole = rng.choice([0, 0, 10])
    centres = [(80 + reach * math.cos(spin + 2 * math.pi * k / lobes), 80 + reach * math.sin(spin + 2 * math.pi * k / lobes))
               for k in range(lobes)]

    def pixel(x, y):
        if hole and (x - 80) ** 2 + (y - 80) ** 2 < hole * hole:
            return 240
        if (x - 80) ** 2 + (y - 80) ** 2 < (reach * 0.9) ** 2:
            return 60
        return 60 if any((x - cx) ** 2 + (y - cy) ** 2 < lobe * lobe for cx, cy in centres) else 240

    write_png(path, size, size, pixel)


# --- the families ------------------------------------------------------------

class Piece:
    def __init__(self, rng, name, folder):
        self.rng = rng
        # Draws for options added to the families later, so that adding one
        # leaves the pieces a seed gave before as they were.
        self.more = random.Random(name)
        self.name = name
        self.folder = folder
        self.ops = []
        self.features = set()

    def add(self, op):
        self.ops.append(op)
        self.features.add(op["op"])
        return op["id"]

    def recipe(self, comment):
        rng = self.rng
        recipe = {"comment": comment, "name": self.name, "metal": rng.choice(METALS), "ops": self.ops}
        if rng.random() < 0.15:
            recipe["gems"] = {"*": "diamond", self.ops[-1]["id"]: rng.choice(["ruby", "sapphire", "emerald", "cz"])}
        return recipe


def pave_options(rng, size_lo, size_hi, piece, narrow=False):
    """A pave op's options beyond `on`; the single-row layout only on narrow
    faces (letter strokes)."""
    size = r2(rng.uniform(size_lo, size_hi))
    op = {"op": "pave", "size": size}
    layout = rng.choice(["rows", "rows", "concentric", "grid"] + (["single"] if narrow else []))
    if layout != "rows":
        op["layout"] = layout
    piece.features.add("pave:" + layout)
    cut = rng.choice(PAVE_CUTS)
    if cut != "round":
        op["cut"] = cut
        piece.features.add("pave:cut")
    if rng.random() < 0.5 and cut == "round":
        op["fill_sizes"] = [r2(size * f) for f in rng.choice([[0.85], [0.85, 0.7]])]
        piece.features.add("pave:fill_sizes")
    if layout in ("grid", "rows") and rng.random() < 0.3:
        op["grid_angle"] = rng.choice([30, 45, 90])
        piece.features.add("pave:grid_angle")
    if rng.random() < 0.2:
        op["prongs"] = {"style": "individual", "count": rng.choice([3, 4])}
        piece.features.add("pave:individual_prongs")
    if rng.random() < 0.1:
        op["seat"] = {"style": "blind"}
        piece.features.add("pave:blind_seat")
    return op


def bail(rng, piece, on, width_hint):
    op = {"id": "bail", "op": "bail", "on": on}
    kind = rng.choice(["round", "oval", "stadium", "flat", "hinged", "round"])
    piece.features.add("bail:" + kind)
    if kind == "oval":
        op.update(shape="oval", inner_length=r1(rng.uniform(6, 8)), inner_height=r1(rng.uniform(3.5, 4.5)))
    elif kind == "stadium":
        op.update(shape="stadium", inner_length=r1(rng.uniform(6, 8)), inner_height=r1(rng.uniform(3, 4)))
    elif kind == "flat":
        op.update(hole_axis="z", inner_diameter=r1(rng.uniform(3.5, 5)), width=r1(rng.uniform(1.8, 2.4)))
    else:
        op["inner_diameter"] = r1(rng.uniform(4, 6))
    if kind != "flat":
        op["width"] = r1(min(width_hint, rng.uniform(3, 5)))
        op["thickness"] = r1(rng.uniform(1.4, 1.9))
    if kind == "hinged":
        op["lugs"] = {"thickness": 0.8, "gap": 0.15, "pin": 0.8, "wall": 0.6}
    if rng.random() < 0.5 and kind != "flat":
        op["pave"] = {"size": r2(rng.uniform(1.0, 1.3))}
        piece.features.add("bail:pave")
    ident = piece.add(op)
    if kind == "flat" and piece.more.random() < 0.5:
        # A loop for the chain hung through the flat ring, cast apart.
        piece.features.add("bail:through")
        piece.add({"id": "loop", "op": "bail", "on": on, "through": ident, "inner_diameter": r1(piece.more.uniform(4, 5.5)),
                   "width": r1(piece.more.uniform(2.5, 3.5))})
    return ident


def tier(rng, piece, ident, profile, thickness, **extra):
    op = {"id": ident, "op": "tier", "profile": profile, "thickness": r1(thickness)}
    op.update(extra)
    for key in extra:
        piece.features.add("tier:" + key)
    return piece.add(op)


def pave_on(rng, piece, ident, on, size_lo, size_hi, narrow=False):
    """A pave op on a face, its options drawn as pave_options draws them."""
    p = pave_options(rng, size_lo, size_hi, piece, narrow=narrow)
    p.update(id=ident, on=on)
    return piece.add(p)


def side_pave(rng, piece, of):
    """Stones down the side walls of a tier, in one of the wall layouts."""
    sides = {"id": "sides", "op": "pave_sides", "of": of, "size": r2(rng.uniform(0.9, 1.1))}
    layout = rng.choice(["rows", "hex", "fill"])
    if layout != "rows":
        sides["layout"] = layout
    piece.features.add("pave_sides:" + layout)
    return piece.add(sides)


def letter_pendant(piece):
    """Lettering: a base tier grown so the letters join, a top tier on it
    (fused or on posts, maybe rimmed), pavé on both, stones down the walls,
    a bail and a back gallery."""
    rng = piece.rng
    word = rng.choice(WORDS)
    height = r1(rng.uniform(12, 22) if len(word) <= 2 else rng.uniform(9, 13))
    font = rng.choice(FONTS)
    piece.features.add("font:" + font)
    # Letters drawn together and a base grown enough that they join in one
    # piece, as a jeweler sets a name.
    piece.add({"id": "txt", "op": "text", "text": word, "font": font, "height": height,
               "tracking": r1(rng.uniform(-1.6, -0.8))})
    base_thick = rng.uniform(1.6, 3.2)
    extra = {"offset": r1(rng.uniform(1.2, 1.8))}
    hollow = base_thick >= 2.4 and rng.random() < 0.6
    if hollow:
        extra["hollow"] = {"wall": 0.8, "top": 1.0}
    tier(rng, piece, "base", "txt", base_thick, **extra)
    top = {"on": "base", "offset": r1(rng.uniform(-0.4, 0))}
    if rng.random() < 0.5:
        top["rim"] = {"width": r2(rng.uniform(0.4, 0.5)), "height": r2(rng.uniform(0.3, 0.4))}
    if rng.random() < 0.25:
        top["mount"] = "posts"
        top["standoff"] = 0.8
    tier(rng, piece, "top", "txt", rng.uniform(0.8, 1.8), **top)
    if rng.random() < 0.85:
        pave_on(rng, piece, "p_top", "top", 1.0, 1.4, narrow=True)
    if rng.random() < 0.6:
        pave_on(rng, piece, "p_base", "base", 0.9, 1.1, narrow=True)
    if base_thick >= 2.0 and rng.random() < 0.6:
        side_pave(rng, piece, "base")
    if rng.random() < 0.8:
        bail(rng, piece, "base", 4.5)
    if hollow and rng.random() < 0.7:
        piece.add({"id": "back", "op": "gallery", "of": "base", "pattern": rng.choice(["honeycomb", "round"])})
    return "a lettering pendant: " + word


def outline(rng, piece):
    """A region for a pendant's body, by one of the outline ops."""
    kind = rng.choice(["shape", "shape", "shape", "polygon", "svg_path", "image_outline"])
    size = rng.uniform(14, 22)
    if kind == "shape":
        t = rng.choice(["circle", "ellipse", "rect", "heart", "star", "polygon", "cross"])
        op = {"id": "outline", "op": "shape", "type": t, "width": r1(size)}
        if t in ("ellipse", "rect", "heart", "cross"):
            op["height"] = r1(size * rng.uniform(0.8, 1.3))
        if t == "rect":
            op["corner_radius"] = r1(rng.uniform(1, 3))
        if t == "heart":
            op.update(cusp=r2(rng.uniform(0.12, 0.25)), point_radius=0.6)
        if t == "star":
            op.update(sides=rng.choice([5, 6, 8]), inner_ratio=r2(rng.uniform(0.45, 0.6)), corner_radius=0.6)
        if t == "polygon":
            op["sides"] = rng.choice([5, 6, 8])
            op["corner_radius"] = 0.8
        if t == "cross":
            op["tips"] = rng.choice(["square", "round", "clover"])
            op["bar_width"] = r1(size * 0.3)
        piece.features.add("shape:" + t)
        return piece.add(op), size
    if kind == "polygon":
        n = rng.choice([5, 6, 7])
        pts = []
        for k in range(n):
            a = 2 * math.pi * k / n + rng.uniform(-0.15, 0.15)
            rad = size / 2 * rng.uniform(0.8, 1.0)
            pts.append([r2(rad * math.cos(a)), r2(rad * math.sin(a))])
        return piece.add({"id": "outline", "op": "polygon", "points": pts}), size
    if kind == "svg_path":
        name, d, even_odd = rng.choice(SVG_PATHS)
        op = {"id": "outline", "op": "svg_path", "d": d, "width": r1(size)}
        if even_odd:
            op["even_odd"] = True
        piece.features.add("svg:" + name)
        return piece.add(op), size
    png = piece.name + ".png"
    picture(rng, os.path.join(piece.folder, png))
    return piece.add({"id": "outline", "op": "image_outline", "path": png, "width": r1(size)}), size


def shape_pendant(piece):
    """A body from an outline op (sometimes reshaped by a region op), pavé,
    a divider wire with a border row, stones round the edge, a bail."""
    rng = piece.rng
    region, size = outline(rng, piece)
    # A divider wire needs a body broad everywhere (no star points, no arms).
    wide = piece.ops[-1].get("type") in ("circle", "ellipse", "rect", "heart", "polygon") or \
        piece.ops[-1].get("op") == "svg_path" and piece.ops[-1]["d"] in (SVG_PATHS[0][1], SVG_PATHS[2][1])
    if rng.random() < 0.3:
        region = piece.add({"id": "grown", "op": "offset", "of": region, "distance": r2(rng.uniform(-0.6, 1.0)),
                            "join": rng.choice(["round", "miter", "square"])})
    thick = rng.uniform(1.6, 3.2)
    extra = {}
    style = rng.choice(["plain", "hollow", "rim", "recess"])
    if style == "hollow" and thick >= 2.4:
        extra["hollow"] = {"wall": 0.8, "top": 1.0}
    elif style == "rim":
        extra["rim"] = {"width": 0.5, "height": 0.4}
    elif style == "recess":
        extra["recess"] = {"inset": r1(rng.uniform(1.8, 2.4)), "depth": 0.8, "rim": {"width": 0.3, "height": 0.15}}
    tier(rng, piece, "body", region, thick, **extra)
    stones = rng.choice(["pave", "wire", "along", "pave", "none"])
    if stones == "wire" and not wide:
        stones = "along"
    if stones == "wire" and "recess" in extra:
        stones = "pave"  # the border band round a recess has no room for a wire
    if stones == "pave":
        p = pave_options(rng, 1.0, 1.5, piece)
        p.update(id="field", on="body.recess" if "recess" in extra else "body")
        piece.add(p)
    elif stones == "wire":
        piece.add({"id": "wire", "op": "wire", "on": "body.pave", "inset": r1(rng.uniform(1.6, 2.0)),
                   "width": 0.4, "height": 0.3})
        piece.add({"id": "border", "op": "stones_along", "on": "wire.outside", "size": r2(rng.uniform(1.0, 1.2))})
        p = pave_options(rng, 1.0, 1.3, piece)
        p.update(id="field", on="wire.inside")
        piece.add(p)
    elif stones == "along":
        op = {"id": "border", "op": "stones_along", "on": "body.pave", "size": r2(rng.uniform(1.0, 1.5))}
        if rng.random() < 0.4:
            op["count"] = rng.randint(12, 24)
            piece.features.add("stones_along:count")
        if rng.random() < 0.3:
            op["prongs"] = {"style": "individual", "count": 2}
            piece.features.add("stones_along:individual")
        piece.add(op)
    if thick >= 2.0 and rng.random() < 0.3:
        piece.add({"id": "sides", "op": "pave_sides", "of": "body", "size": r2(rng.uniform(0.9, 1.1))})
    if rng.random() < 0.8:
        bail(rng, piece, "body", 4.5)
    if "hollow" in extra and rng.random() < 0.7:
        piece.add({"id": "back", "op": "gallery", "of": "body"})
    return "a shape pendant"


def shank(rng, piece, top_width=None):
    op = {"id": "shank", "op": "ring_shank"}
    unit = rng.choice(["size", "size", "size_eu", "inner_diameter"])
    if unit == "size":
        op["size"] = rng.choice([5, 5.5, 6, 6.5, 7, 7.5, 8, 9, 10])
    elif unit == "size_eu":
        op["size_eu"] = rng.choice([49, 52, 54, 57, 60])
    else:
        op["inner_diameter"] = r1(rng.uniform(16, 19.5))
    piece.features.add("ring_shank:" + unit)
    op["width"] = r1(rng.uniform(2.0, 3.0))
    if top_width:
        op["width_top"] = r1(top_width)
    op["thickness"] = r1(rng.uniform(1.5, 1.9))
    if rng.random() < 0.5:
        op["thickness_top"] = r1(op["thickness"] + rng.uniform(0.1, 0.4))
    variant = rng.choice(["plain", "plain", "knife", "flat", "step"])
    if variant == "knife":
        op["knife"] = 0.5
    elif variant == "flat":
        op["dome"] = 0
    elif variant == "step" and op["width"] >= 2.6:
        op.update(step=0.4, step_width=1.4)
    piece.features.add("ring_shank:" + variant)
    piece.add(op)
    return op


def head_ring(piece):
    """A claw head on a shank, maybe a halo round it, pavé down the shoulders."""
    rng = piece.rng
    band = shank(rng, piece, top_width=rng.uniform(2.6, 3.2))
    cut = rng.choice(HEAD_CUTS)
    head = {"id": "head", "op": "head", "on": "shank", "cut": cut, "size": r1(rng.uniform(5, 7.5) if cut == "round"
                                                                               else rng.uniform(5, 6.5)),
            "height": 0}
    # The girdle high enough that the culet clears the shank.
    head["height"] = r1(max(2.2, 0.6 * head["size"] + 0.4) + rng.uniform(0, 0.8))
    piece.features.add("head:" + cut)
    if cut == "round" and rng.random() < 0.4:
        if rng.random() < 0.5:
            head["claws"] = 6
            piece.features.add("head:six_claws")
        else:
            head["claw_angles"] = [0, 72, 144, 216, 288]
            piece.features.add("head:claw_angles")
    style = rng.choice(["auto", "auto", "straight", "bent"])
    if style != "auto":
        head["claw_style"] = style
        piece.features.add("head:" + style)
    if rng.random() < 0.3:
        head["rotate"] = rng.choice([45, 90])
        piece.features.add("head:rotate")
    if style == "straight":
        # Straight claws stand on the band only where it is as wide as the
        # stone: a jeweler widens the band's top under such a head (the op
        # warns, and the piece casts loose, where the claws miss it).
        band["width_top"] = r1(max(band.get("width_top", 0), head["size"] * 1.25 + 1.0))
    head["rails"] = rng.choice([0, 1, 1, 2])
    if rng.random() < 0.2:
        head["claw_taper"] = 0.4
        piece.features.add("head:basket")
    piece.add(head)
    if rng.random() < 0.5:
        style = rng.choice(["halo", "halo", "hidden"])
        halo = {"id": "halo", "op": "halo", "around": "head", "size": r2(rng.uniform(1.0, 1.3))}
        if style == "hidden":
            halo["style"] = "hidden"
        piece.features.add("halo:" + style)
        piece.add(halo)
    if rng.random() < 0.6:
        size = r2(rng.uniform(1.1, 1.4))
        start = rng.randint(40, 50)
        piece.add({"id": "right", "op": "pave_band", "on": "shank", "size": size, "arc": [start, start + 65]})
        piece.add({"id": "left", "op": "pave_band", "on": "shank", "size": size, "arc": [-start - 65, -start]})
    return "a claw head ring"


def conformed_ring(piece):
    """A head tier fitted to a shank (maybe hollow, lined, rimmed, the shank
    trimmed inside), pavé on top and down the walls."""
    rng = piece.rng
    sh = shank(rng, piece, top_width=rng.uniform(3.5, 4.5))
    if "size" in sh:
        inner = 11.63 + 0.8128 * sh["size"]
    elif "size_eu" in sh:
        inner = sh["size_eu"] / math.pi
    else:
        inner = sh["inner_diameter"]
    t = rng.choice(["ellipse", "circle", "rect", "heart", "polygon"])
    face = {"id": "face", "op": "shape", "type": t, "width": r1(rng.uniform(9, 13))}
    if t in ("ellipse", "rect", "heart"):
        face["height"] = r1(face["width"] * rng.uniform(1.0, 1.25))
    if t == "rect":
        face["corner_radius"] = 1.5
    if t == "polygon":
        face.update(sides=8, corner_radius=0.8)
    piece.features.add("shape:" + t)
    piece.add(face)
    conform = {"shank": "shank"}
    if rng.random() < 0.4:
        conform["liner"] = {"thickness": 0.7}
    if rng.random() < 0.3:
        conform["trim_shank"] = True
    extra = {"z": r1(inner / 2 - 0.6), "conform": conform}
    for key in conform:
        piece.features.add("conform:" + key)
    if rng.random() < 0.4:
        extra["hollow"] = {"wall": 0.8, "top": 1.0}
    if rng.random() < 0.3:
        extra["rim"] = {"width": 0.45, "height": 0.35}
    if "liner" not in conform and piece.more.random() < 0.2:
        conform["bore"] = True  # a signet: the walls run down to the finger
        piece.features.add("conform:bore")
    tier(rng, piece, "head", "face", rng.uniform(3.0, 4.0), **extra)
    p = pave_options(rng, 1.1, 1.4, piece)
    p.update(id="top", on="head")
    piece.add(p)
    if rng.random() < 0.7:
        sides = {"id": "sides", "op": "pave_sides", "of": "head", "size": r2(rng.uniform(0.9, 1.1))}
        if rng.random() < 0.5:
            sides.update(layout="hex", margin_bottom=0.3)
            piece.features.add("pave_sides:hex")
        piece.add(sides)
    return "a conformed head ring"


def band(piece):
    """Stones round a band: eternity, half eternity, shoulders; prongs or a
    channel, rows outside or on the sides, edge rails."""
    rng = piece.rng
    sh = shank(rng, piece)
    width = sh["width"]
    op = {"id": "row", "op": "pave_band", "on": "shank"}
    setting = rng.choice(["prongs", "channel", "prongs"])
    face = rng.choice(["outside", "outside", "outside", "sides"])
    rows = 1 if face == "sides" else rng.choice([1, 1, 2])
    size = r2(min(rng.uniform(1.1, 1.8), (width - 0.6) / rows - 0.1))
    op["size"] = max(size, 0.9)
    if face != "outside":
        # The flat of a side face holds the stones: a thick band, small stones.
        op["face"] = face
        sh["thickness"] = r1(rng.uniform(2.2, 2.6))
        sh.pop("thickness_top", None)
        op["size"] = r2(rng.uniform(0.9, 1.1))
    if rows > 1:
        op["rows"] = rows
    if setting == "channel" and face == "outside":
        op["setting"] = "channel"
        if rng.random() < 0.3:
            op["cut"] = "princess"
    elif rng.random() < 0.3:
        op["edge_rails"] = {"wall": 0.4, "height": 0.3}
        piece.features.add("pave_band:edge_rails")
    piece.features.add("pave_band:" + op.get("setting", "prongs") + ":" + face)
    arc = rng.choice([None, [-90, 90], [-60, 60]])
    if arc:
        op["arc"] = arc
    piece.add(op)
    return "a band set with stones"


def stacked(piece):
    """A base with a second tier raised on posts (or held up by post ops),
    pavé on both."""
    rng = piece.rng
    size = rng.uniform(16, 22)
    piece.add({"id": "disc", "op": "shape", "type": rng.choice(["circle", "polygon", "rect"]), "width": r1(size),
               "sides": 8, "corner_radius": 1.5})
    tier(rng, piece, "base", "disc", rng.uniform(1.4, 2.0))
    piece.add({"id": "star", "op": "shape", "type": rng.choice(["star", "heart", "circle"]),
               "width": r1(size * rng.uniform(0.55, 0.75)), "sides": 5, "inner_ratio": 0.5, "corner_radius": 0.6,
               "cusp": 0.18})
    if rng.random() < 0.6:
        tier(rng, piece, "top", "star", rng.uniform(1.0, 1.6), on="base", mount="posts", standoff=0.8,
             post_diameter=1.0)
    else:
        z1 = 2.6
        tier(rng, piece, "top", "star", rng.uniform(1.0, 1.4), z=z1)
        piece.add({"id": "legs", "op": "post", "at": [[0, 0], [1.2, 1.2], [-1.2, -1.2]], "diameter": 1.0,
                   "z0": 1.0, "z1": z1 + 0.3})
    pave_on(rng, piece, "p_base", "base", 1.0, 1.3)
    pave_on(rng, piece, "p_top", "top", 1.0, 1.3)
    if rng.random() < 0.5:
        bail(rng, piece, "base", 4.0)
    return "a piece stacked on posts"


def region_ops(piece):
    """An outline made by combining, growing, moving and mirroring regions."""
    rng = piece.rng
    w = rng.uniform(10, 14)
    piece.add({"id": "a", "op": "shape", "type": rng.choice(["circle", "heart", "rect"]), "width": r1(w),
               "height": r1(w), "corner_radius": 1.0})
    piece.add({"id": "b", "op": "shape", "type": rng.choice(["circle", "star", "ellipse"]), "width": r1(w * 0.8),
               "height": r1(w * 0.6), "sides": 5, "at": [r1(w * 0.45), r1(w * 0.2)]})
    if rng.random() < 0.4:
        piece.add({"id": "b2", "op": "transform", "of": "b", "mirror": "x", "move": [r1(-w * 0.9), 0]})
        b = ["b", "b2"]
    else:
        piece.add({"id": "b2", "op": "transform", "of": "b", "rotate": rng.choice([15, 30, 45]), "scale": 1.1})
        b = "b2"
    operation = rng.choice(["union", "union", "difference", "intersection", "xor"])
    piece.features.add("boolean:" + operation)
    piece.add({"id": "combined", "op": "boolean", "operation": operation, "a": "a", "b": b})
    piece.add({"id": "grown", "op": "offset", "of": "combined", "distance": r1(rng.uniform(0.3, 1.0))})
    tier(rng, piece, "body", "grown", rng.uniform(1.6, 2.6))
    p = pave_options(rng, 1.0, 1.3, piece)
    p.update(id="field", on="body")
    piece.add(p)
    if rng.random() < 0.6:
        bail(rng, piece, "body", 4.0)
    return "an outline made by region operations"


def nameplate(piece):
    """A name with jump rings at each side, on a plate."""
    rng = piece.rng
    # Names and fonts whose outer letters take a jump ring each side.
    word = rng.choice(["Leo", "Noa", "Emma", "Liam", "Nora", "Eli", "Ben", "Lily", "Kim", "Tom"])
    font = rng.choice(["DejaVuSans-Bold", "LiberationSerif-Bold"])
    piece.add({"id": "txt", "op": "text", "text": word, "font": font, "height": r1(rng.uniform(9, 11)),
               "tracking": -0.8})
    piece.add({"id": "grown", "op": "offset", "of": "txt", "distance": 0.8})
    piece.add({"id": "loops", "op": "side_loops", "of": "grown"})
    tier(rng, piece, "plate", "loops", rng.uniform(1.2, 1.6))
    tier(rng, piece, "top", "txt", 0.6, on="plate")
    if rng.random() < 0.5:
        p = pave_options(rng, 0.9, 1.1, piece, narrow=True)
        p.update(id="p", on="top")
        piece.add(p)
    return "a nameplate with side loops"


def large_pendant(piece):
    """A large lettering pendant, as a jeweler sets a big initial: a hollow
    base tier and a top tier (rimmed or not) with pavé on both, stones down
    the side walls, a bail set with stones and a back gallery; a thousand
    to five thousand stones and prongs, every one a seat and prongs in the
    production join."""
    rng = piece.rng
    word = rng.choice(["AJ", "M", "S", "KR", "B", "W", "R", "E", "JT", "A"])
    font = rng.choice(FONTS[:5])
    piece.features.add("font:" + font)
    height = r1(rng.uniform(32, 46) if len(word) == 1 else rng.uniform(26, 40))
    # Tracking grows with the letters so that neighbours still overlap.
    piece.add({"id": "txt", "op": "text", "text": word, "font": font, "height": height,
               "tracking": r1(-height / 30 * rng.uniform(0.9, 1.4))})
    tier(rng, piece, "base", "txt", rng.uniform(2.6, 3.4), offset=r1(rng.uniform(1.3, 1.8)),
         hollow={"wall": 0.8, "top": 1.0})
    top = {"on": "base", "offset": r1(rng.uniform(-0.4, 0))}
    if rng.random() < 0.7:
        top["rim"] = {"width": r2(rng.uniform(0.4, 0.5)), "height": r2(rng.uniform(0.3, 0.4))}
    tier(rng, piece, "top", "txt", rng.uniform(1.2, 1.8), **top)
    pave_on(rng, piece, "p_top", "top", 1.1, 1.4)
    pave_on(rng, piece, "p_base", "base", 0.9, 1.1)
    side_pave(rng, piece, "base")
    piece.add({"id": "bail", "op": "bail", "on": "base", "inner_diameter": r1(rng.uniform(4.5, 6)),
               "width": r1(rng.uniform(4, 5)), "thickness": r1(rng.uniform(1.5, 1.9)),
               "pave": {"size": r2(rng.uniform(1.0, 1.2))}})
    piece.add({"id": "back", "op": "gallery", "of": "base", "pattern": rng.choice(["honeycomb", "round"])})
    return "a large pavé lettering pendant: " + word


FAMILIES = {
    "letters": letter_pendant,
    "shape": shape_pendant,
    "head": head_ring,
    "conformed": conformed_ring,
    "band": band,
    "stacked": stacked,
    "regions": region_ops,
    "nameplate": nameplate,
    "large": large_pendant,
}
WEIGHTS = {"letters": 4, "shape": 4, "head": 3, "conformed": 3, "band": 2, "stacked": 2, "regions": 2, "nameplate": 1}


def make_piece(seed, index, family, folder):
    rng = random.Random(f"{seed}:{index}:{family}")
    name = f"piece-{index:03d}-{family}"
    piece = Piece(rng, name, folder)
    comment = FAMILIES[family](piece)
    path = os.path.join(folder, name + ".json")
    with open(path, "w") as f:
        json.dump(piece.recipe(comment), f, indent=1)
    return path, piece.features


def generate(n, seed, folder, families=None, large=0):
    """Writes n recipes, then `large` large pendants; families, when given,
    is the family of each of the n. The large pendants are drawn apart from
    the others, so a seed's first n pieces do not change with their number."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    names = list(WEIGHTS)
    pieces = []
    for i in range(n):
        family = families[i] if families else rng.choices(names, [WEIGHTS[k] for k in names])[0]
        pieces.append(make_piece(seed, i, family, folder))
    for i in range(large):
        pieces.append(make_piece(seed, n + i, "large", folder))
    return pieces


# --- pieces built by model commands ------------------------------------------
#
# The same kinds of piece a jeweler builds at the model, command by command:
# a head on a shank (maybe a halo on a frame, a split shank and cathedral),
# eternity bands full and half set every road, paved domes and balls, and
# claws on a domed boss. Each command file ends with the casting measured
# with and without its seats and `checks`; the row compares what the setting
# commands said of their stones with what checks says of the cast piece.

# Commands that set stones, and so say which of their stones are not held.
SETTING_COMMANDS = {"gems_along_curve", "row_prongs", "prongs", "reprong", "pave", "halo", "head", "channel",
                    "cup_row", "seats", "set_rows", "set_stones", "bezel", "cathedral", "bail"}
# The share of the metal the seats may take before the row says so: a head
# takes a few per cent, a full ring of stones nearly as wide as a thin band,
# each seat with its hole through, a sixth; a pave field's seats take a
# third or more of a small dome.
SEAT_SHARE = 0.2
PAVE_SEAT_SHARE = 0.4

# A command piece still running after this many seconds is stopped and
# counted as timed out rather than holding the run up.
COMMAND_TIMEOUT = 600


def inner_diameter(shank):
    if "size" in shank:
        return 11.63 + 0.8128 * shank["size"]
    return shank["inner_diameter"]


def command_shank(rng, **extra):
    op = {"command": "ring_shank"}
    if rng.random() < 0.75:
        op["size"] = rng.choice([5, 5.5, 6, 6.5, 7, 7.5, 8, 9, 10])
    else:
        op["inner_diameter"] = r1(rng.uniform(16, 19.5))
    op["width"] = r1(rng.uniform(2.0, 3.0))
    op["thickness"] = r1(rng.uniform(1.5, 1.9))
    op.update(extra)
    return op


class CommandPiece:
    def __init__(self, rng, name):
        self.rng = rng
        self.name = name
        self.commands = []
        self.features = set()
        # The stone the edits after setting take up ("$N.id" or "$N.ids.0")
        # and its size, and the metal it sits on, when the piece has them.
        self.stone = None
        self.size = 0.0
        self.metal = None

    def add(self, command):
        """Adds a command; its result's number for "$N" references."""
        self.commands.append(command)
        self.features.add(command["command"])
        return len(self.commands)


def cmd_head_ring(piece):
    """A stone on a shank held by a head; maybe a halo on a frame of its own
    with seats cut in it, maybe a split shank with a cathedral under the head."""
    rng = piece.rng
    split = rng.random() < 0.3
    size = r1(rng.uniform(4.5, 7.5))
    shank = command_shank(rng, width_top=r1(rng.uniform(2.6, 3.4)))
    if split:
        shank["split"] = True
        piece.features.add("ring_shank:split")
    band = piece.add(shank)
    top = inner_diameter(shank) / 2 + shank["thickness"]
    girdle = r2(top + 0.45 * size + rng.uniform(0.5, 1.0))
    cut = rng.choice(["round", "round", "round", "oval", "cushion", "princess"])
    gem = {"command": "gem", "at": [0, 0, girdle], "size": size, "normal": [0, 0, 1]}
    if cut != "round":
        gem["cut"] = cut
    stone = piece.add(gem)
    piece.features.add("gem:" + cut)
    head = {"command": "head", "ids": f"${stone}.id", "claws": rng.choice([4, 4, 6]) if cut == "round" else 4}
    if rng.random() < 0.3:
        head["style"] = "basket"
        piece.features.add("head:basket")
    halo = cut == "round" and not split and rng.random() < 0.5
    halo_first = halo and rng.random() < 0.4

    def add_halo():
        ring = piece.add({"command": "halo", "ids": f"${stone}.id"})
        # The halo's stones stand round the centre with no metal under them:
        # a collar from the claws out past the halo, its top under their
        # girdles, and seats cut in it.
        small = 0.18 * size
        outer = size / 2 + 0.25 + small + 0.35
        z_top = girdle - 0.1 * size - 0.1 * small
        collar = piece.add({"command": "cylinder", "center": [0, 0, r2(z_top - 0.9)], "radius": r2(outer),
                            "height": 0.9})
        bore = piece.add({"command": "cylinder", "center": [0, 0, r2(z_top - 2)], "radius": r2(size * 0.45),
                          "height": 3})
        frame = piece.add({"command": "difference", "ids": [f"${collar}.id"], "cutters": [f"${bore}.id"]})
        piece.add({"command": "seats", "ids": f"${ring}.ids", "metal": f"${frame}.id"})
        piece.features.add("halo:frame")

    if halo_first:
        add_halo()
    claws = piece.add(head)
    if halo and not halo_first:
        add_halo()
    piece.stone, piece.size, piece.metal = f"${stone}.id", size, f"${band}.id"
    if split:
        # The cathedral makes the shank again with its arms.
        piece.metal = f"${piece.add({'command': 'cathedral', 'ids': f'${stone}.id', 'shank': f'${band}.id'})}.id"
    elif rng.random() < 0.4:
        piece.metal = f"${piece.add({'command': 'union', 'ids': [f'${band}.id', f'${claws}.id']})}.id"
        piece.features.add("union")
    return "a head on a shank" + (", a halo on a frame" if halo else "") + (", split, a cathedral" if split else "")


def cmd_band(piece):
    """Stones round the outside of a band, all round or over its top half,
    set by one road: beads with the stones, setter or classic beads after,
    claws, a channel, cups, pave on the band; sometimes a second setting
    command on the stones already set."""
    rng = piece.rng
    shank = command_shank(rng, width=r1(rng.uniform(2.6, 4.0)), thickness=r1(rng.uniform(1.6, 2.0)))
    band = piece.add(shank)
    radius = r2(inner_diameter(shank) / 2 + shank["thickness"])
    full = rng.random() < 0.4
    road = rng.choice(["auto", "row_prongs", "row_prongs", "prongs", "channel", "cup_row", "pave"])
    if road in ("channel", "cup_row"):
        # A full ring of either takes a minute or more, a channel over the
        # top half minutes: a short row over the top.
        full = False
    if road == "pave":
        # The band is one face round the finger: the outside is the part
        # of it facing out from the band's axis.
        size = r2(rng.uniform(1.2, 1.6))
        paved = piece.add({"command": "pave", "id": f"${band}.id", "face_points": [[0, 0, radius]],
                           "size": size, "layout": rng.choice(["packed", "rows", "rings"]),
                           "facing": "outward", "axis": [0, 1, 0], "center": [0, 0, 0]})
        piece.stone, piece.size, piece.metal = f"${paved}.ids.0", size, f"${band}.id"
        piece.features.add("band:pave")
        return "a band paved on its outside"
    if full:
        curve = piece.add({"command": "circle", "center": [0, 0, 0], "radius": radius,
                           "plane": {"x": [1, 0, 0], "y": [0, 0, 1]}})
    else:
        reach = rng.choice([90, 60]) if road not in ("channel", "cup_row") else rng.choice([20, 30])
        a = math.radians(reach)
        curve = piece.add({"command": "arc", "points": [[r2(-radius * math.sin(a)), 0, r2(radius * math.cos(a))],
                                                        [0, 0, radius],
                                                        [r2(radius * math.sin(a)), 0, r2(radius * math.cos(a))]]})
    size = r2(min(rng.uniform(1.2, 2.0), shank["width"] - 0.8))
    piece.features.add("band:" + road + (":full" if full else ":half"))
    if road == "cup_row":
        piece.add({"command": "cup_row", "curve": f"${curve}.id", "size": size})
        return "a half eternity band of cups"
    along = {"command": "gems_along_curve", "curve": f"${curve}.id", "size": size, "on": f"${band}.id"}
    if road == "auto":
        if rng.random() < 0.4:
            along["style"] = "classic"
        stones = piece.add(along)
    else:
        along["prongs"] = False
        stones = piece.add(along)
        if road == "row_prongs":
            beads = {"command": "row_prongs", "ids": f"${stones}.ids"}
            if rng.random() < 0.4:
                beads["style"] = "classic"
            piece.add(beads)
        elif road == "prongs":
            piece.add({"command": "prongs", "ids": f"${stones}.ids", "on": f"${band}.id",
                       "count": rng.choice([2, 4])})
        else:
            piece.add({"command": "channel", "ids": f"${stones}.ids", "wall": r2(rng.uniform(0.4, 0.6))})
            piece.add({"command": "seats", "ids": f"${stones}.ids", "metal": f"${band}.id"})
    piece.stone, piece.size, piece.metal = f"${stones}.ids.0", size, f"${band}.id"
    if road in ("auto", "row_prongs") and rng.random() < 0.3:
        # A second setting command over stones already seated and beaded.
        piece.add(rng.choice([{"command": "seats", "ids": f"${stones}.ids", "metal": f"${band}.id"},
                              {"command": "row_prongs", "ids": f"${stones}.ids"}]))
        piece.features.add("band:second_setting")
    return ("an eternity band" if full else "a half eternity band") + " set by " + road


def cmd_dome(piece):
    """Pave over a dome (a ball cut flat below) or a whole ball."""
    rng = piece.rng
    radius = r1(rng.uniform(4.5, 7.0))
    ball = piece.add({"command": "sphere", "center": [0, 0, 0], "radius": radius})
    body = ball
    if rng.random() < 0.7:
        cut = r1(rng.uniform(-0.3, 0.4) * radius)
        box = piece.add({"command": "box", "corner": [-radius - 1, -radius - 1, -radius - 2],
                         "size": [2 * radius + 2, 2 * radius + 2, r2(radius + 2 + cut)]})
        body = piece.add({"command": "difference", "ids": [f"${ball}.id"], "cutters": [f"${box}.id"]})
        piece.features.add("dome")
    pave = {"command": "pave", "id": f"${body}.id", "face_points": [[0, 0, radius]],
            "size": r2(rng.uniform(1.1, 1.6))}
    # Rings and concentric rows over a dome take minutes: not drawn here.
    layout = rng.choice(["packed", "packed", "rows"])
    if layout != "packed":
        pave["layout"] = layout
    piece.features.add("pave:" + layout)
    paved = piece.add(pave)
    piece.stone, piece.size, piece.metal = f"${paved}.ids.0", pave["size"], f"${body}.id"
    return "a paved " + ("dome" if body != ball else "ball")


def cmd_bail_paved(piece):
    """A paved drop or disc with a bail joined after the paving, at its
    tip: hinged (lugs or a tab), a round or band loop, or flat."""
    rng = piece.rng
    thickness = r1(rng.uniform(2.0, 3.0))
    if rng.random() < 0.6:
        tip = r1(rng.uniform(1.0, 3.0))
        points = [[r2(6 * math.cos(math.radians(20 - k * 220 / 24))), r2(6 * math.sin(math.radians(20 - k * 220 / 24)))]
                  for k in range(25)]
        points += [[r2(tip * math.cos(math.radians(160 - k * 140 / 16))),
                    r2(10 - tip + tip * math.sin(math.radians(160 - k * 140 / 16)))] for k in range(17)]
        outline = piece.add({"command": "polyline", "points": points, "closed": True})
        top, shape = 10, "drop"
    else:
        top = r1(rng.uniform(5, 8))
        outline = piece.add({"command": "circle", "center": [0, 0, 0], "radius": top})
        shape = "disc"
    body = piece.add({"command": "extrude", "ids": f"${outline}", "distance": thickness})
    piece.add({"command": "pave", "id": f"${body}.id", "face_points": [[0, 0, thickness]],
               "size": r2(rng.uniform(1.1, 1.5))})
    kind = rng.choice(["hinged", "hinged", "tab", "round", "band", "flat"])
    bail = {"command": "bail", "id": f"${body}.id", "at": [0, top, r2(thickness / 2)]}
    bail.update({"hinged": {}, "tab": {"hinge": "tab"}, "round": {"hinged": False},
                 "band": {"hinged": False, "style": "band"}, "flat": {"flat": True}}[kind])
    piece.add(bail)
    piece.features.add("bail_paved:" + shape + ":" + kind)
    return "a paved " + shape + " with a " + kind + " bail joined after paving"


def cmd_claws(piece):
    """A stone on a domed boss rising from a plate, held by claws."""
    rng = piece.rng
    plate_r = r1(rng.uniform(5, 8))
    plate = piece.add({"command": "cylinder", "center": [0, 0, 0], "radius": plate_r, "height": 1.5})
    boss_r = r1(rng.uniform(3, 4.5))
    boss = piece.add({"command": "sphere", "center": [0, 0, 0], "radius": boss_r})
    joined = piece.add({"command": "union", "ids": [f"${plate}.id", f"${boss}.id"]})
    size = r1(rng.uniform(3.0, 6.0))
    stone = piece.add({"command": "gem", "at": [0, 0, r2(boss_r + 0.45 * size - 0.3)], "size": size,
                       "normal": [0, 0, 1], "on": f"${joined}.id", "prongs": False})
    piece.add({"command": "prongs", "ids": f"${stone}.ids", "on": f"${joined}.id", "count": rng.choice([3, 4, 6])})
    piece.stone, piece.size, piece.metal = f"${stone}.id", size, f"${joined}.id"
    return "claws on a domed boss"


# Edits after setting, each followed by checks: the stone nudged a few
# hundredths of a millimetre, made a tenth larger, and the metal mirrored
# with everything on it.
EDIT_COMMANDS = {"move", "resize_stones", "mirror"}


def add_edits(piece, rng):
    """Appends the edits after setting, each with checks after it, to a piece
    that has a stone to edit."""
    if not piece.stone:
        return
    piece.add({"command": "checks"})
    a = rng.uniform(0, 2 * math.pi)
    nudge = rng.uniform(0.01, 0.1)
    piece.add({"command": "move", "ids": [piece.stone], "by": [r2(nudge * math.cos(a)), r2(nudge * math.sin(a)), 0]})
    piece.add({"command": "checks"})
    piece.add({"command": "resize_stones", "ids": [piece.stone], "size": r2(piece.size * 1.1)})
    piece.add({"command": "checks"})
    if piece.metal:
        piece.add({"command": "mirror", "ids": [piece.metal], "point": [0, 0, 0], "normal": [1, 0, 0],
                   "copy": False})
        piece.add({"command": "checks"})
    piece.features.add("edits")


COMMAND_FAMILIES = {"cmd_head": cmd_head_ring, "cmd_band": cmd_band, "cmd_dome": cmd_dome, "cmd_claws": cmd_claws,
                    "cmd_bail": cmd_bail_paved}
COMMAND_WEIGHTS = {"cmd_head": 3, "cmd_band": 4, "cmd_dome": 2, "cmd_claws": 1, "cmd_bail": 2}


def make_command_piece(seed, index, family, folder, edits=True):
    rng = random.Random(f"{seed}:{index}:{family}")
    name = f"piece-{index:03d}-{family}"
    piece = CommandPiece(rng, name)
    comment = COMMAND_FAMILIES[family](piece)
    metal = rng.choice(METALS)
    piece.features.add("metal:" + metal)
    if edits:
        # Drawn apart, so the pieces themselves stay as the seed drew them.
        add_edits(piece, random.Random(f"{seed}:{index}:{family}:edits"))
    # The casting without its seats first: the metal the seats are cut from.
    piece.add({"command": "production", "alloy": metal, "cut_seats": False})
    piece.add({"command": "production", "alloy": metal})
    piece.add({"command": "checks", "alloy": metal})
    path = os.path.join(folder, name + ".commands.json")
    with open(path, "w") as f:
        f.write("// " + comment + "\n")
        for c in piece.commands:
            f.write(json.dumps(c) + "\n")
    return path, piece.features


def generate_commands(n, seed, folder, families=None, edits=True):
    """Writes n command files (one command a line) from the seed; with
    edits, each set stone is then nudged, resized and its metal mirrored."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(f"commands:{seed}")
    names = list(COMMAND_WEIGHTS)
    pieces = []
    for i in range(n):
        family = families[i] if families else rng.choices(names, [COMMAND_WEIGHTS[k] for k in names])[0]
        pieces.append(make_command_piece(seed, i, family, folder, edits))
    return pieces


def said_not_held(results):
    """How many stones the setting commands left saying they were not held.
    The last word on a stone counts: a later command that sets it again
    and holds it clears it. Pave says its count in its summary ("131 of 156
    held")."""
    not_held, pave_loose = set(), 0
    for r in results:
        if not isinstance(r, dict) or r.get("command") not in SETTING_COMMANDS:
            continue
        for word in [r] + [r[k] for k in ("prongs", "follow") if isinstance(r.get(k), dict)]:
            lost = word.get("not_held")
            if not isinstance(lost, list):
                continue
            ids = word.get("ids") if isinstance(word.get("ids"), list) else []
            not_held.difference_update(i for i in ids if isinstance(i, str))
            not_held.update(i for i in lost if isinstance(i, str))
        if r.get("command") == "pave" and isinstance(r.get("summary"), str):
            m = re.search(r"(\d+) of (\d+) held", r["summary"])
            if m:
                pave_loose += int(m.group(2)) - int(m.group(1))
    return len(not_held) + pave_loose


def check_row(checks, name):
    for c in checks.get("checks", []) if isinstance(checks, dict) else []:
        if isinstance(c, dict) and c.get("check") == name:
            return c
    return None


def loose_ids(checks):
    """The ids of the stones checks finds not held."""
    row = check_row(checks, "stones_held") or {}
    return {s.get("id") for s in row.get("stones", []) if isinstance(s, dict)}


def compare_edits(results):
    """Each edit after setting (the results from the checks that follows
    the setting up to production): what its follow-up named not held, what
    the checks after it find loose, and whether they agree: exactly the
    same stones, and every stone the edit left newly loose named."""
    rows = []
    start = next((i for i, r in enumerate(results) if isinstance(r, dict) and r.get("command") == "checks"), None)
    if start is None:
        return rows
    before = loose_ids(results[start])
    for i in range(start + 1, len(results) - 1):
        edit, after = results[i], results[i + 1]
        if not isinstance(edit, dict) or edit.get("command") not in EDIT_COMMANDS:
            continue
        if not isinstance(after, dict) or after.get("command") != "checks":
            continue
        follow = edit.get("follow") if isinstance(edit.get("follow"), dict) else {}
        named = {i for i in follow.get("not_held", []) if isinstance(i, str)}
        loose = loose_ids(after)
        rows.append({"edit": edit["command"], "named": sorted(named), "loose_before": sorted(before),
                     "loose": sorted(loose), "exact": named == loose,
                     "new_named": (loose - before) <= named and named <= loose})
        before = loose
    return rows


def compare_command_piece(results, edits=None):
    """The disagreements between what the commands said and what production
    and checks say of the piece, each a line of text. With edits after the
    setting, the setting commands answer to the checks that follow them,
    each edit's follow-up to the checks after it, and the cast piece to the
    last of those."""
    found = []
    if len(results) < 3:
        return found
    uncut, cast, checks = results[-3], results[-2], results[-1]
    start = next((i for i, r in enumerate(results[:-3]) if isinstance(r, dict) and r.get("command") == "checks"),
                 None)
    claimed = said_not_held(results[:start] if start is not None else results[:-3])
    if start is not None:
        first = check_row(results[start], "stones_held") or {}
        if first.get("value") != claimed:
            found.append(f"stones_held: the setting commands left {claimed} stones not held, checks after them"
                         f" says {first.get('value')}")
        # Stones loose before the edit and left as they were are not the
        # follow-up's to name; every stone it leaves loose is, and none held.
        for e in edits or []:
            if not e["new_named"]:
                new = set(e["loose"]) - set(e["loose_before"])
                found.append(f"{e['edit']}: the follow-up named {len(e['named'])} stones not held, checks finds"
                             f" {len(e['loose'])} loose ({len(new - set(e['named']))} newly loose not named,"
                             f" {len(set(e['named']) - set(e['loose']))} named but held)")
        last = next(r for r in reversed(results[:-3]) if isinstance(r, dict) and r.get("command") == "checks")
        claimed = (check_row(last, "stones_held") or {}).get("value")
    held = check_row(checks, "stones_held")
    if held is None:
        found.append("checks has no stones_held row")
    elif held.get("value") != claimed:
        found.append(f"stones_held: the commands left {claimed} stones not held, checks says {held.get('value')}")
    # Parts cast on their own (a hinged bail's loop) are pieces of their own.
    pieces = 1 + len(cast.get("cast_parts") or [])
    piece = check_row(checks, "one_piece")
    if piece is None or piece.get("ok") is not True or piece.get("value") != pieces:
        found.append(f"one_piece: checks says {piece.get('value') if piece else 'nothing'} pieces")
    if cast.get("watertight") is not True or cast.get("shells") != pieces:
        found.append(f"production: {cast.get('shells')} shells, watertight {cast.get('watertight')}")
    metal, kept = uncut.get("volume_mm3"), cast.get("volume_mm3")
    if not isinstance(metal, (int, float)) or not isinstance(kept, (int, float)) or metal <= 0:
        found.append(f"production: volume {kept} mm3 of metal {metal} mm3")
    else:
        share = kept / metal
        paved = any(isinstance(r, dict) and r.get("command") == "pave" for r in results)
        if share < 1 - (PAVE_SEAT_SHARE if paved else SEAT_SHARE) or share > 1 + 1e-6:
            found.append(f"volume: the casting keeps {share:.3f} of the metal's {metal:.1f} mm3 ({kept:.1f} mm3)")
        said = checks.get("volume_mm3")
        if not isinstance(said, (int, float)) or abs(said - kept) > 1e-6 * metal:
            found.append(f"volume: checks weighs {said} mm3, production {kept:.3f} mm3")
    return found


def build_commands(program, path, out, timeout=COMMAND_TIMEOUT):
    """Runs one command file, stopped after `timeout` seconds; its row."""
    name = os.path.basename(path).split(".")[0]
    start = time.monotonic()
    row = {"name": name, "recipe": path, "seconds": 0.0, "status": "error",
           "disagreements": [], "errors": [], "stones": 0, "failing": [], "edits": []}
    try:
        proc = subprocess.run([program, "model", "--run", path], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        row["seconds"] = time.monotonic() - start
        row["status"] = "timeout"
        row["errors"] = [f"stopped after {timeout:.0f} s"]
        return row
    row["seconds"] = time.monotonic() - start
    try:
        summary = json.loads(proc.stdout)
    except ValueError:
        row["errors"] = [(proc.stderr.strip() or "no summary").splitlines()[-1][:200]]
        return row
    os.makedirs(os.path.join(out, name), exist_ok=True)
    with open(os.path.join(out, name, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    results = summary.get("results") or []
    failed = [r for r in results if isinstance(r, dict) and r.get("ok") is not True]
    if failed:
        row["errors"] = [str(r.get("error", "a command failed"))[:200] for r in failed]
        return row
    checks = results[-1] if results else {}
    row["stones"] = checks.get("stones", 0) if isinstance(checks, dict) else 0
    row["failing"] = [str(c.get("check")) for c in checks.get("checks", [])
                      if isinstance(c, dict) and c.get("ok") is False]
    row["edits"] = compare_edits(results)
    row["disagreements"] = compare_command_piece(results, row["edits"])
    row["status"] = "agree" if not row["disagreements"] else "disagree"
    return row


def build_all_commands(program, paths, out, jobs, timeout=COMMAND_TIMEOUT):
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(lambda p: build_commands(program, p, out, timeout), paths))


def print_command_rows(rows, wall, out=sys.stdout):
    print(f"{'command piece':<26} {'status':<9} {'time_s':>7} {'stones':>6}  details", file=out)
    for r in rows:
        details = []
        if r["disagreements"]:
            details.append("; ".join(r["disagreements"]))
        if r["failing"]:
            details.append("failing checks: " + ", ".join(r["failing"]))
        if r["errors"]:
            details.append("errors: " + "; ".join(r["errors"])[:200])
        print(f"{r['name']:<26} {r['status']:<9} {r['seconds']:>7.2f} {r['stones']:>6}  {' | '.join(details)}",
              file=out)
    print("", file=out)
    agree = sum(r["status"] == "agree" for r in rows)
    disagree = [r for r in rows if r["status"] == "disagree"]
    errors = [r for r in rows if r["status"] == "error"]
    late = [r for r in rows if r["status"] == "timeout"]
    print(f"command pieces {len(rows)}  agree {agree}  disagree {len(disagree)}  errors {len(errors)}"
          f"  timeouts {len(late)}"
          f"  build time {sum(r['seconds'] for r in rows):.1f} s (wall {wall:.1f} s)", file=out)
    edits = [e for r in rows for e in r.get("edits", [])]
    if edits:
        kinds = sorted({e["edit"] for e in edits})
        print(f"edits after setting {len(edits)}: the follow-up named exactly the stones checks finds loose after"
              f" {sum(e['exact'] for e in edits)}, every newly loose stone and none held after"
              f" {sum(e['new_named'] for e in edits)}; "
              + ", ".join(f"{k} {sum(e['exact'] for e in edits if e['edit'] == k)}/"
                          f"{sum(e['edit'] == k for e in edits)}" for k in kinds)
              + f"; stones loose after them {sum(len(e['loose']) for e in edits)},"
              f" named {sum(len(e['named']) for e in edits)}", file=out)
    for r in disagree:
        for d in r["disagreements"]:
            print(f"disagreement: {r['name']} ({os.path.basename(r['recipe'])}): {d}", file=out)
    for r in errors:
        print(f"error: {r['name']} ({os.path.basename(r['recipe'])}): {'; '.join(r['errors'])}", file=out)
    for r in late:
        print(f"timeout: {r['name']} ({os.path.basename(r['recipe'])}): {'; '.join(r['errors'])}", file=out)


# --- building ----------------------------------------------------------------

def build(program, recipe, out):
    """Builds one recipe; its row."""
    name = os.path.splitext(os.path.basename(recipe))[0]
    start = time.monotonic()
    proc = subprocess.run([program, "build", recipe, "-o", os.path.join(out, name), "--formats", "stl"],
                          capture_output=True, text=True)
    seconds = time.monotonic() - start
    row = {"name": name, "recipe": recipe, "seconds": seconds, "status": "error", "failing": [], "errors": [],
           "warned": [], "warnings": [], "engine": 0, "handed_back": 0, "reasons": {}, "fallback_ms": 0,
           "failures": 0, "production_ms": None, "items": 0, "casting": []}
    summary = None
    try:
        summary = json.loads(proc.stdout)
    except ValueError:
        row["errors"] = [(proc.stderr.strip() or "no summary").splitlines()[-1][:160]]
    if isinstance(summary, dict):
        os.makedirs(os.path.join(out, name), exist_ok=True)
        with open(os.path.join(out, name, "summary.json"), "w") as f:
            json.dump(summary, f, indent=1)
        row["warnings"] = [w.get("warning", str(w)) if isinstance(w, dict) else str(w)
                           for w in summary.get("warnings", [])]
        for entry in summary.get("log", []):
            if isinstance(entry, dict) and "booleans" in entry:
                b = entry["booleans"]
                row["engine"] = b.get("engine_operations", 0)
                row["handed_back"] = b.get("handed_back", {}).get("total", 0)
                row["reasons"] = {k: v for k, v in b.get("handed_back", {}).items() if k != "total"}
                row["fallback_ms"] = b.get("fallback_ms", 0)
                row["failures"] = b.get("failures", 0)
            if isinstance(entry, dict) and isinstance(entry.get("timing_ms"), dict):
                if "production" in entry["timing_ms"]:
                    row["production_ms"] = entry["timing_ms"]["production"]
        report = summary.get("report") or {}
        stones = report.get("stones")
        stones = stones.get("count", 0) if isinstance(stones, dict) else 0
        prongs = report.get("prongs")
        row["items"] = (stones if isinstance(stones, int) else 0) + (prongs if isinstance(prongs, int) else 0)
        row["errors"] = [e.get("error", str(e)) if isinstance(e, dict) else str(e) for e in summary.get("errors", [])]
        validation = summary.get("validation") or {}
        row["failing"] = failing_checks(validation, "error")
        row["casting"] = [c for c in row["failing"] if c in CASTING_CHECKS]
        row["warned"] = failing_checks(validation, "warning")
        if summary.get("ok") is True:
            row["status"] = "sound"
        elif summary.get("build_ok") is True:
            row["status"] = "failing"
    return row


def failing_checks(validation, severity):
    """The names of the checks of a severity that did not pass."""
    checks = validation.get("checks") if isinstance(validation, dict) else None
    if not isinstance(checks, list):
        return []
    return [str(c.get("check", "?")) for c in checks
            if isinstance(c, dict) and c.get("ok") is False and c.get("severity", "error") == severity]


def per_item(row):
    """Production ms per stone and prong, or None for a piece without them."""
    if row.get("production_ms") is None or not row.get("items"):
        return None
    return row["production_ms"] / row["items"]


def build_all(program, recipes, out, jobs, reference=None):
    """The rows of the recipes, and those of the reference recipe built at
    the start of the queue, after every REFERENCE_EVERY pieces and at the
    end, under the same load as the pieces round it."""
    queue = [(r, out) for r in recipes]
    if reference:
        at = sorted(set(range(0, len(queue), REFERENCE_EVERY)) | {len(queue)}, reverse=True)
        for k, i in enumerate(at):
            queue.insert(i, (reference, os.path.join(out, f"reference-{k}")))
    rows, references = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [(pool.submit(build, program, r, o), o != out) for r, o in queue]
        for f, is_reference in futures:
            (references if is_reference else rows).append(f.result())
        # One build of a piece is at the mercy of the machine's other work
        # while the reference's time is the median of several: the large
        # pieces, whose ratio is a figure, are built LARGE_BUILDS times in
        # all, in further rounds each after a build of the reference, and
        # keep the median of their production times.
        large = [r for r in rows if r.get("items", 0) >= LARGE_ITEMS and r.get("production_ms") is not None]
        for k in range(1, LARGE_BUILDS if reference else 1):
            round_queue = [(reference, os.path.join(out, f"reference-round-{k}"))]
            round_queue += [(r["recipe"], os.path.join(out, f"round-{k}")) for r in large]
            futures = [pool.submit(build, program, r, o) for r, o in round_queue]
            references.append(futures[0].result())
            for r, f in zip(large, futures[1:]):
                again = f.result()
                r.setdefault("production_runs", [r["production_ms"]])
                if again.get("production_ms") is not None:
                    r["production_runs"].append(again["production_ms"])
        for r in large:
            runs = sorted(r.get("production_runs", [r["production_ms"]]))
            r["production_ms"] = runs[len(runs) // 2]
    return rows, references


def add_ratios(rows, references):
    """Each row's production ms per stone and prong, and its ratio to the
    reference's (the median of its builds, which spread over the run); the
    reference's per-item ms."""
    own = sorted(x for x in (per_item(r) for r in references) if x is not None)
    base = own[len(own) // 2] if own else None
    for r in rows:
        r["ms_per_item"] = per_item(r)
        r["ratio"] = r["ms_per_item"] / base if base and r["ms_per_item"] is not None else None
    return base


def print_rows(rows, out=sys.stdout):
    print(f"{'piece':<26} {'status':<8} {'time_s':>7} {'engine':>6} {'handed':>6} {'fail':>4} {'prod_ms':>7} "
          f"{'items':>5} {'ms/item':>7} {'ratio':>5}  details", file=out)
    for r in rows:
        details = []
        if r["failing"]:
            details.append("checks: " + ", ".join(r["failing"]))
        if r["warned"]:
            details.append("warning checks: " + ", ".join(r["warned"]))
        if r["reasons"]:
            details.append("handed back: " + ", ".join(f"{k} {v}" for k, v in sorted(r["reasons"].items()))
                           + f" ({r['fallback_ms']} ms on CGAL)")
        if r["errors"]:
            details.append("errors: " + "; ".join(r["errors"])[:200])
        prod = r.get("production_ms")
        mpi, ratio = r.get("ms_per_item"), r.get("ratio")
        print(f"{r['name']:<26} {r['status']:<8} {r['seconds']:>7.2f} {r['engine']:>6} {r['handed_back']:>6} "
              f"{r['failures']:>4} {prod if prod is not None else '-':>7} {r.get('items', 0):>5} "
              f"{f'{mpi:.3f}' if mpi is not None else '-':>7} {f'{ratio:.2f}' if ratio is not None else '-':>5}  "
              f"{' | '.join(details)}", file=out)


def print_totals(rows, wall, reference=None, out=sys.stdout):
    sound = sum(r["status"] == "sound" for r in rows)
    failing = sum(r["status"] == "failing" for r in rows)
    errors = sum(r["status"] == "error" for r in rows)
    reasons = {}
    for r in rows:
        for k, v in r["reasons"].items():
            reasons[k] = reasons.get(k, 0) + v
    print("", file=out)
    print(f"pieces {len(rows)}  sound {sound}  failing checks {failing}  errors {errors}", file=out)
    print(f"build time {sum(r['seconds'] for r in rows):.1f} s (wall {wall:.1f} s)", file=out)
    print(f"engine operations {sum(r['engine'] for r in rows)}  handed back {sum(r['handed_back'] for r in rows)}"
          f"  fallback {sum(r['fallback_ms'] for r in rows) / 1000:.1f} s  failures {sum(r['failures'] for r in rows)}",
          file=out)
    if reasons:
        print("handed back by reason: " + ", ".join(f"{k} {v}" for k, v in sorted(reasons.items())), file=out)
    print("slowest: " + ", ".join(f"{r['name']} {r['seconds']:.1f} s"
                                  for r in sorted(rows, key=lambda r: -r["seconds"])[:5]), file=out)
    if reference is not None:
        name, refs, base = reference
        times = ", ".join(str(r.get("production_ms")) for r in refs)
        print(f"reference {name}: production {times} ms, {refs[0].get('items', 0) if refs else 0} stones and prongs, "
              + (f"{base:.3f} ms each" if base is not None else "no per-item time"), file=out)
        rated = sorted((r for r in rows if r.get("ratio") is not None), key=lambda r: -r["ratio"])
        over = [r for r in rated if r["ratio"] > RATIO_LIMIT]
        print("worst ratios: " + ", ".join(f"{r['name']} {r['ratio']:.2f}" for r in rated[:5]), file=out)
        print(f"over {RATIO_LIMIT}x the reference per stone and prong: {len(over)}"
              + (" (" + ", ".join(r["name"] for r in over) + ")" if over else ""), file=out)
        pendants = [r for r in rows if r["name"].endswith("-large")]
        if pendants:
            mpis = sorted(r["ms_per_item"] for r in pendants if r.get("ms_per_item") is not None)
            reasons = {}
            for r in pendants:
                for k, v in r["reasons"].items():
                    reasons[k] = reasons.get(k, 0) + v
            print(f"large pavé pendants: {len(pendants)}, {min(r['items'] for r in pendants)} to "
                  f"{max(r['items'] for r in pendants)} stones and prongs, handed back "
                  f"{sum(r['handed_back'] for r in pendants)}"
                  + (" (" + ", ".join(f"{k} {v}" for k, v in sorted(reasons.items())) + ")" if reasons else "")
                  + (f", {mpis[len(mpis) // 2]:.3f} ms per stone and prong (median; the reference "
                     + (f"{base:.3f}" if base is not None else "-") + ")" if mpis else "")
                  + ", each: " + ", ".join(f"{r['name']} {r['items']} items "
                                           + (f"{r['ms_per_item']:.3f} ms" if r.get("ms_per_item") is not None else "-")
                                           + (f" ({r['ratio']:.2f}x)" if r.get("ratio") is not None else "")
                                           for r in pendants), file=out)
        large = [r for r in rated if r.get("items", 0) >= LARGE_ITEMS]
        large_over = [r for r in large if r["ratio"] > RATIO_LIMIT]
        median = sorted(r["ratio"] for r in large)[len(large) // 2] if large else None
        print(f"large pieces (at least {LARGE_ITEMS} stones and prongs, production the median of "
              f"{LARGE_BUILDS} builds): {len(large)}"
              + (f", median ratio {median:.2f}" if median is not None else "")
              + ", worst " + ", ".join(f"{r['name']} {r['ratio']:.2f}" for r in large[:5])
              + f"; over {RATIO_LIMIT}x: {len(large_over)}"
              + (" (" + ", ".join(r["name"] for r in large_over) + ")" if large_over else ""), file=out)


# Production time per stone and prong a piece may take, as a multiple of the
# reference example's.
RATIO_LIMIT = 1.5
# The reference is built once per this many pieces (and at the end).
REFERENCE_EVERY = 40
# Pieces with at least this many stones and prongs spend their production
# time on them, as the reference does: their ratio is the figure to judge
# by. They are built this many times, their production time the median.
LARGE_ITEMS = 300
LARGE_BUILDS = 3
REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "pave_initial.json")


# The checks that say the casting itself is sound: closed, and one piece.
CASTING_CHECKS = ("production_watertight", "one_piece")


def default_jobs():
    return max(1, min(4, (os.cpu_count() or 2) // 2))


# The CI sample: one piece of each family at a fixed seed, chosen small.
SAMPLE_SEED = 7
# The CI sample of command-built pieces, chosen small.
COMMAND_SAMPLE_SEED = 6
COMMAND_SAMPLE = ["cmd_head", "cmd_band", "cmd_dome", "cmd_claws"]
SAMPLE_FAMILIES = ["letters", "shape", "head", "conformed", "band", "stacked", "regions", "nameplate"]
# The CI sample of large pendants: a few at a fixed seed; each must come out
# of the engine with nothing handed back and cast closed, in one piece.
LARGE_SAMPLE_SEED = 3
LARGE_SAMPLE = 3
# Large pendants `make corpus` adds to the pieces drawn by family.
LARGE_PIECES = 8


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate")
    g.add_argument("--n", type=int, default=200)
    g.add_argument("--seed", type=int, default=1)
    g.add_argument("--out", default="corpus-out/recipes")
    g.add_argument("--large", type=int, default=LARGE_PIECES, help="large pavé pendants after the n pieces")
    for name in ("run", "sample", "command-sample", "sample-large"):
        r = sub.add_parser(name)
        r.add_argument("--program", required=True)
        r.add_argument("--out", default="corpus-out")
        r.add_argument("--jobs", type=int, default=default_jobs())
        if name == "run":
            r.add_argument("--n", type=int, default=200)
            r.add_argument("--seed", type=int, default=1)
            r.add_argument("--large", type=int, default=LARGE_PIECES, help="large pavé pendants after the n pieces")
            r.add_argument("--keep-failing", default="", help="copy the recipes of failing pieces here")
            r.add_argument("--commands", type=int, default=40,
                           help="pieces built by model commands, after the recipes (0 for none)")
            r.add_argument("--command-timeout", type=float, default=COMMAND_TIMEOUT,
                           help="seconds a command piece may run before it is stopped")
            r.add_argument("--reference", default=os.path.normpath(REFERENCE),
                           help="the recipe whose production ms per stone and prong the pieces are rated against"
                                " (built in the same run; empty for none)")
        elif name == "sample":
            r.add_argument("--known-failures", default="")
    args = parser.parse_args()

    if args.command == "generate":
        for path, _ in generate(args.n, args.seed, args.out, large=args.large):
            print(path)
        return 0

    recipes_dir = os.path.join(args.out, "recipes")
    if args.command == "command-sample":
        pieces = generate_commands(len(COMMAND_SAMPLE), COMMAND_SAMPLE_SEED, os.path.join(args.out, "commands"),
                                   COMMAND_SAMPLE)
        start = time.monotonic()
        rows = build_all_commands(args.program, [p for p, _ in pieces], os.path.join(args.out, "built"), args.jobs)
        print_command_rows(rows, time.monotonic() - start)
        return 0 if all(r["status"] == "agree" for r in rows) else 1
    if args.command == "run":
        pieces = generate(args.n, args.seed, recipes_dir, large=args.large)
    elif args.command == "sample-large":
        pieces = generate(0, LARGE_SAMPLE_SEED, recipes_dir, large=LARGE_SAMPLE)
    else:
        pieces = generate(len(SAMPLE_FAMILIES), SAMPLE_SEED, recipes_dir, SAMPLE_FAMILIES)
    start = time.monotonic()
    reference = args.reference if args.command == "run" else ""
    rows, refs = build_all(args.program, [p for p, _ in pieces], os.path.join(args.out, "built"), args.jobs,
                           reference)
    wall = time.monotonic() - start
    base = add_ratios(rows, refs)
    with open(os.path.join(args.out, "rows.json"), "w") as f:
        json.dump(rows, f, indent=1)
    print_rows(rows)
    print_totals(rows, wall, (os.path.basename(reference), refs, base) if reference else None)
    features = set().union(*(f for _, f in pieces)) if pieces else set()
    print(f"ops and options covered: {len(features)}")

    if args.command == "sample-large":
        # Stone layout checks (spacing, prong access) judge the recipe, not
        # the join: these pieces answer for the booleans and the casting.
        bad = [r for r in rows if r["status"] == "error" or r["casting"] or r["handed_back"] or r["failures"]]
        for r in bad:
            print(f"{r['name']}: " + "; ".join(
                (["casting checks failed: " + ", ".join(r["casting"])] if r["casting"] else [])
                + ([f"handed back {r['handed_back']}"] if r["handed_back"] else [])
                + ([f"failed booleans {r['failures']}"] if r["failures"] else [])
                + (["errors: " + "; ".join(r["errors"])] if r["errors"] else [])))
        return 1 if bad else 0

    bad = [r for r in rows if r["status"] != "sound" or r["handed_back"] or r["failures"]]
    if args.command == "run" and args.commands > 0:
        pieces = generate_commands(args.commands, args.seed, os.path.join(args.out, "commands"))
        start = time.monotonic()
        command_rows = build_all_commands(args.program, [p for p, _ in pieces], os.path.join(args.out, "built"),
                                          args.jobs, args.command_timeout)
        with open(os.path.join(args.out, "command-rows.json"), "w") as f:
            json.dump(command_rows, f, indent=1)
        print("")
        print_command_rows(command_rows, time.monotonic() - start)
        features = set().union(*(f for _, f in pieces)) if pieces else set()
        print(f"commands and options covered: {len(features)}")
    if args.command == "run":
        if args.keep_failing and bad:
            os.makedirs(args.keep_failing, exist_ok=True)
            for r in bad:
                with open(r["recipe"]) as src, open(os.path.join(args.keep_failing, r["name"] + ".json"), "w") as dst:
                    dst.write(src.read())
                png = os.path.splitext(r["recipe"])[0] + ".png"
                if os.path.exists(png):
                    with open(png, "rb") as src, open(os.path.join(args.keep_failing, r["name"] + ".png"), "wb") as dst:
                        dst.write(src.read())
        return 0

    known = set()
    if args.known_failures and os.path.exists(args.known_failures):
        with open(args.known_failures) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    known.add(line)
    unexpected = [r["name"] for r in bad if r["name"] not in known]
    for r in bad:
        if r["name"] in known:
            print(f"known failure (listed in {os.path.basename(args.known_failures)}): {r['name']}")
    for name in sorted(known - {r["name"] for r in bad}):
        print(f"listed as a known failure but sound now (remove it from the list): {name}")
    if unexpected:
        print("not sound or handed back: " + ", ".join(unexpected))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
