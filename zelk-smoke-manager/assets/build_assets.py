#!/usr/bin/python3
"""Builds the smoke manager's bundled fonts and pictures from Debian packages.

  build_assets.py OUTPUT_DIR

Text fonts: Roboto faces renamed to the families the screens ask for, so that
no system font can stand in for them. Icon fonts: Font Awesome 4.7 glyphs
moved to the code points the screens use. The program icon is drawn here.
Needs python3-fonttools, python3-pil, fonts-roboto-unhinted,
fonts-font-awesome, fonts-material-design-icons-iconfont and
fonts-dejavu-core.
"""
import logging
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from PIL import Image, ImageDraw

ROBOTO = "/usr/share/fonts/truetype/roboto/unhinted"
AWESOME = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf"
DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
MATERIAL = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"

TEXT_FONTS = [
    ("35Thin", f"{ROBOTO}/RobotoTTF/Roboto-Thin.ttf"),
    ("45Light", f"{ROBOTO}/RobotoTTF/Roboto-Light.ttf"),
    ("55Roman", f"{ROBOTO}/RobotoTTF/Roboto-Regular.ttf"),
    ("65Medium", f"{ROBOTO}/RobotoTTF/Roboto-Medium.ttf"),
    ("75Bold", f"{ROBOTO}/RobotoTTF/Roboto-Bold.ttf"),
    ("85Heavy", f"{ROBOTO}/RobotoTTF/Roboto-Black.ttf"),
    ("47LightCondensed", f"{ROBOTO}/RobotoCondensed-Light.ttf"),
    ("77BoldCondensedOblique", f"{ROBOTO}/RobotoCondensed-BoldItalic.ttf"),
    ("Terminal", DEJAVU_MONO),
    # The general icons (close, copy, arrows) at their usual code points.
    ("MaterialIcons", MATERIAL),
]

# Target code point -> Font Awesome 4.7 code point.
NAVIGATION_ICONS = {
    0xE800: 0xF1E6,  # connect (plug)
    0xE801: 0xF1E6,
    0xE802: 0xF0C1,
    0xE803: 0xF127,
    0xE804: 0xF00E,  # search and manage
    0xE805: 0xF002,
    0xE806: 0xF0E8,  # addressing
    0xE807: 0xF0E8,
    0xE808: 0xF085,  # settings
    0xE809: 0xF013,
    0xE80A: 0xF075,  # feedback
    0xE80B: 0xF0E5,
    0xE80C: 0xF05A,  # information
    0xE80D: 0xF129,
    0xE80E: 0xF128,
    0xE80F: 0xF128,
    0xE810: 0xF0CE,  # Modbus helper
    0xE811: 0xF0CE,
    0xE812: 0xF06D,  # smoke configurator
    0xE813: 0xF06D,
}

STATUS_BIT_ICONS = {
    0xE800: 0xF06D,  # smoke detected
    0xE801: 0xF05D,  # detector stand by
    0xE802: 0xF00C,  # stand by
    0xE803: 0xF023,  # damper 1 closed
    0xE804: 0xF071,  # damper 1 error
    0xE805: 0xF09C,  # damper 1 open
    0xE806: 0xF0C8,  # damper 2 closed
    0xE807: 0xF06A,  # damper 2 error
    0xE808: 0xF096,  # damper 2 open
    0xE809: 0xF128,
    0xE80A: 0xF134,  # fire state
    0xE80B: 0xF0AD,  # function test
    0xE80C: 0xF2C9,  # over temperature
    0xE80D: 0xF1DA,  # cable break (previous)
    0xE80E: 0xF127,  # cable break
    0xE80F: 0xF0F3,  # service request
}

# Characters of the screens' texts that no bundled text face has: the
# arrowheads of the address steps, from Font Awesome's carets. Qt takes them
# from this face wherever a text uses them.
SYMBOL_FALLBACK = {
    0x2B9C: 0xF0D9,  # leftwards arrowhead
    0x2B9E: 0xF0DA,  # rightwards arrowhead
}

PRIMARY = (0xAE, 0xD1, 0x3D, 0xFF)
SURFACE = (0x2F, 0x30, 0x2F, 0xFF)


def rename(font, family):
    name = font["name"]
    name.names = [n for n in name.names if n.nameID not in (1, 2, 3, 4, 6, 16, 17, 21, 22)]
    for platform, encoding, language in ((3, 1, 0x409), (1, 0, 0)):
        for name_id, text in ((1, family), (2, "Regular"), (3, family), (4, family), (6, family.replace(" ", ""))):
            name.setName(text, name_id, platform, encoding, language)


def build_text_font(family, source, out_dir):
    font = TTFont(source)
    rename(font, family)
    font.save(os.path.join(out_dir, f"{family}.ttf"))


def build_icon_font(family, mapping, out_dir):
    font = TTFont(AWESOME)
    source_cmap = font.getBestCmap()
    glyphs = {target: source_cmap[source] for target, source in mapping.items()}
    options = subset.Options()
    options.glyph_names = True
    options.notdef_outline = True
    options.name_IDs = ["*"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=sorted(set(glyphs.values())))
    subsetter.subset(font)
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap = dict(glyphs)
    font["cmap"].tables = [t for t in font["cmap"].tables if t.isUnicode()]
    rename(font, family)
    font.save(os.path.join(out_dir, f"{family}.ttf"))


def draw_program_icon(path, size=128):
    # A smoke detector seen from below: a ring, a grille and a status light.
    scale = 4
    big = size * scale
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    margin = 4 * scale
    draw.ellipse((margin, margin, big - margin, big - margin), fill=PRIMARY)
    inner = big * 0.17
    draw.ellipse((inner, inner, big - inner, big - inner), fill=SURFACE)
    core = big * 0.33
    draw.ellipse((core, core, big - core, big - core), fill=PRIMARY)
    for i in range(3):
        y = big * (0.43 + 0.07 * i)
        draw.rectangle((big * 0.38, y, big * 0.62, y + big * 0.025), fill=SURFACE)
    light = big * 0.08
    draw.ellipse((big * 0.72 - light, big * 0.28 - light, big * 0.72 + light, big * 0.28 + light),
                 fill=(0xFF, 0x64, 0x64, 0xFF))
    image.resize((size, size), Image.LANCZOS).save(path)


def main():
    # The subsetter warns about tables it drops that icon fonts do not need.
    logging.getLogger("fontTools.subset").setLevel(logging.ERROR)
    out_dir = sys.argv[1]
    os.makedirs(os.path.join(out_dir, "fonts"), exist_ok=True)
    os.makedirs(os.path.join(out_dir, "program_icons"), exist_ok=True)
    for family, source in TEXT_FONTS:
        build_text_font(family, source, os.path.join(out_dir, "fonts"))
    build_icon_font("NavigationIcons", NAVIGATION_ICONS, os.path.join(out_dir, "fonts"))
    build_icon_font("StatusBitIcons", STATUS_BIT_ICONS, os.path.join(out_dir, "fonts"))
    build_icon_font("SymbolFallback", SYMBOL_FALLBACK, os.path.join(out_dir, "fonts"))
    draw_program_icon(os.path.join(out_dir, "program_icons", "icon.png"))


if __name__ == "__main__":
    main()
