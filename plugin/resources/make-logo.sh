#!/usr/bin/env bash
# Draws the header logo: a light mark on a transparent ground (the editor tints
# the light parts with its own ink colour). Needs ImageMagick's `convert`.
# The result, "Tavo Logo.png", is committed; the build does not run this.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
convert -size 512x512 xc:none \
    -fill none -stroke '#f4f1e6' -strokewidth 34 \
    -draw 'rectangle 40,40 472,472' \
    -stroke none -fill '#f4f1e6' \
    -draw 'rectangle 110,110 402,168' \
    -draw 'rectangle 227,110 285,372' \
    -draw 'ellipse 222,372 64,46 0,360' \
    -draw 'polygon 285,250 380,282 380,322 285,292' \
    -define png:color-type=6 \
    "$here/Tavo Logo.png"
