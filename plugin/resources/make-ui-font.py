#!/usr/bin/python3
"""Cuts GNU Unifont (Debian's fonts-unifont) down to the glyphs the workbench
draws with its pixel interface font: printable ASCII, the characters of every
interface text (ui-strings.txt), general and CJK punctuation, and the Chinese
characters of GB2312 so that candidate titles and file names show too.

Run with Debian's python (python3-fonttools):
    /usr/bin/python3 plugin/resources/make-ui-font.py
The result, TavoPixelUi.otf, is committed; the build does not run this."""

import pathlib
import sys

from fontTools import subset

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = pathlib.Path("/usr/share/fonts/opentype/unifont/unifont.otf")
TARGET = HERE / "TavoPixelUi.otf"


def gb2312_hanzi():
    for lead in range(0xB0, 0xF8):
        for trail in range(0xA1, 0xFF):
            try:
                yield bytes([lead, trail]).decode("gb2312")
            except UnicodeDecodeError:
                continue


def wanted_code_points():
    points = set(range(0x20, 0x7F))
    points.update(range(0x2010, 0x2027))          # dashes, quotes, ellipsis
    points.update(range(0x3000, 0x3020))          # CJK punctuation
    points.update(range(0xFF01, 0xFF5F))          # full-width forms
    points.update([0x00B7, 0x00D7])               # middle dot, multiplication sign
    text = (HERE / "ui-strings.txt").read_text(encoding="utf-8")
    points.update(ord(c) for c in text if c not in "\r\n")
    points.update(ord(c) for c in gb2312_hanzi())
    return points


def main():
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.glyph_names = False
    options.hinting = False
    options.prune_unicode_ranges = False
    font = subset.load_font(str(SOURCE), options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(wanted_code_points()))
    subsetter.subset(font)
    subset.save_font(font, str(TARGET), options)
    missing = [c for c in (HERE / "ui-strings.txt").read_text(encoding="utf-8")
               if c not in "\r\n" and ord(c) not in font.getBestCmap()]
    if missing:
        sys.exit("no glyph in Unifont for: " + "".join(sorted(set(missing))))
    print(f"{TARGET.name}: {TARGET.stat().st_size} bytes, {len(font.getBestCmap())} characters")


if __name__ == "__main__":
    main()
