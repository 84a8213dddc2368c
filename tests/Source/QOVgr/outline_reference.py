#!/usr/bin/env python3
"""Advances and glyph bounds of Windows-1252 codes 32..254 of a TrueType face,
by fontTools, over units per em: one line "code advance xMin yMin xMax yMax"
(bounds 0 for glyphs without contours; codes without a glyph use .notdef)."""
import sys

from fontTools.ttLib import TTFont


def main():
    font = TTFont(sys.argv[1])
    upem = font["head"].unitsPerEm
    cmap = font.getBestCmap()
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    for code in range(32, 255):
        try:
            name = cmap.get(ord(bytes([code]).decode("cp1252")), ".notdef")
        except UnicodeDecodeError:
            name = ".notdef"
        glyph = glyf[name]
        if glyph.numberOfContours != 0:
            glyph.recalcBounds(glyf)
            box = (glyph.xMin, glyph.yMin, glyph.xMax, glyph.yMax)
        else:
            box = (0, 0, 0, 0)
        print(code, repr(hmtx[name][0] / upem), *(repr(v / upem) for v in box))


if __name__ == "__main__":
    main()
