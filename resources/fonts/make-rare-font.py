#!/usr/bin/python3
"""Makes cardverify-rare.ttf: one glyph for the user-defined character U+E26F (GBK F8 DC), the
first character of the ethnic group name of code 60, written as 亻 and 革 side by side in one
square. Both parts are the outlines of WenQuanYi Micro Hei (Apache-2.0), squeezed into the left
third and the right two thirds of the em.

    resources/fonts/make-rare-font.py [WQY_MICROHEI_TTC] [OUTPUT_TTF]

Needs python3-fonttools and fonts-wqy-microhei (Debian). The output is committed beside this
script; run it again only to change the glyph.
"""

import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection

SOURCE = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
OUTPUT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "cardverify-rare.ttf")
FAMILY = "Cardverify Rare Characters"
CODE_POINT = 0xE26F

source = next(f for f in TTCollection(SOURCE).fonts if f["name"].getDebugName(1) == "WenQuanYi Micro Hei")
em = source["head"].unitsPerEm
glyphs = source.getGlyphSet()
cmap = source.getBestCmap()


def bounds(name):
    pen = BoundsPen(glyphs)
    glyphs[name].draw(pen)
    return pen.bounds


def place(pen, name, left, right):
    """Draws the glyph so that its ink spans left..right across, unchanged upright."""
    x_min, _, x_max, _ = bounds(name)
    scale = (right - left) / (x_max - x_min)
    glyphs[name].draw(TransformPen(pen, (scale, 0, 0, 1, left - x_min * scale, 0)))


person, leather = cmap[0x4EBB], cmap[0x9769]  # 亻, 革
_, bottom, _, top = bounds(leather)
pen = TTGlyphPen(None)
place(pen, person, em * 0.05, em * 0.33)
place(pen, leather, em * 0.37, em * 0.97)
glyph = pen.glyph()

notdef = TTGlyphPen(None).glyph()
builder = FontBuilder(em, isTTF=True)
builder.setupGlyphOrder([".notdef", "uniE26F"])
builder.setupCharacterMap({CODE_POINT: "uniE26F"})
builder.setupGlyf({".notdef": notdef, "uniE26F": glyph})
builder.setupHorizontalMetrics({".notdef": (em, 0), "uniE26F": (em, int(em * 0.05))})
hhea = source["hhea"]
builder.setupHorizontalHeader(ascent=hhea.ascent, descent=hhea.descent)
builder.setupNameTable(
    {
        "familyName": FAMILY,
        "styleName": "Regular",
        "uniqueFontIdentifier": FAMILY + " Regular",
        "fullName": FAMILY,
        "psName": "CardverifyRareCharacters-Regular",
        "version": "Version 1.0",
        "copyright": "Outlines from WenQuanYi Micro Hei, Copyright 2008-2009 The WenQuanYi Project "
        "Board of Trustees, based on Droid Sans Fallback, Copyright 2006-2008 Google Corporation",
        "licenseDescription": "Licensed under the Apache License, Version 2.0",
        "licenseInfoURL": "http://www.apache.org/licenses/LICENSE-2.0",
    }
)
os2 = source["OS/2"]
builder.setupOS2(
    sTypoAscender=os2.sTypoAscender,
    sTypoDescender=os2.sTypoDescender,
    sTypoLineGap=os2.sTypoLineGap,
    usWinAscent=os2.usWinAscent,
    usWinDescent=os2.usWinDescent,
    fsType=0,
    ulCodePageRange1=1 << 18,  # code page 936
)
builder.setupPost()
builder.save(OUTPUT)
print(OUTPUT, os.path.getsize(OUTPUT), "bytes")
