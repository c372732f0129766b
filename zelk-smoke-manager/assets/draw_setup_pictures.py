#!/usr/bin/python3
"""Draws the pictures of the connect screen.

  draw_setup_pictures.py OUTPUT_DIR

connection_type/: the NET and SERIAL / USB buttons in their four looks
(outlined, filled, hover, pressed). central_unit/: one front view per central
unit model and the two unknown forms. Plain shapes drawn at four times the
size and scaled down, so the edges are smooth. Needs python3-pil and
fonts-dejavu-core.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

SCALE = 4
PRIMARY = (0xAE, 0xD1, 0x3D, 0xFF)
PRIMARY_LIGHT = (0xC8, 0xE3, 0x6A, 0xFF)
PRIMARY_DARK = (0x86, 0xA3, 0x24, 0xFF)
ON_PRIMARY = (0x1E, 0x24, 0x0A, 0xFF)
WHITE = (0xF2, 0xF2, 0xF2, 0xFF)
CASE = (0xE4, 0xE6, 0xE3, 0xFF)
CASE_EDGE = (0x9A, 0x9E, 0x98, 0xFF)
PANEL = (0x2B, 0x2E, 0x2B, 0xFF)
SCREEN = (0x3A, 0x5A, 0x6E, 0xFF)
TERMINAL = (0x4D, 0x8F, 0x3F, 0xFF)
LED_GREEN = (0x5C, 0xD6, 0x5C, 0xFF)
LED_RED = (0xE5, 0x4B, 0x4B, 0xFF)
LED_AMBER = (0xFF, 0xBF, 0x64, 0xFF)
GREY = (0x75, 0x75, 0x75, 0xFF)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def canvas(width, height):
    image = Image.new("RGBA", (width * SCALE, height * SCALE), (0, 0, 0, 0))
    return image, ImageDraw.Draw(image)


def save(image, width, height, path):
    image.resize((width, height), Image.LANCZOS).save(path)


def s(*values):
    return [v * SCALE for v in values]


# --- connection type buttons ------------------------------------------------

BUTTON = 96
LOOKS = {
    # look: (fill or None, outline)
    "outlined": (None, WHITE),
    "filled": (PRIMARY, PRIMARY),
    "hover": (PRIMARY_LIGHT, PRIMARY_LIGHT),
    "pressed": (PRIMARY_DARK, PRIMARY_DARK),
}


def draw_button_frame(draw, fill, outline):
    draw.rounded_rectangle(s(3, 3, BUTTON - 3, BUTTON - 3), radius=16 * SCALE, fill=fill, outline=outline,
                           width=3 * SCALE)


def draw_net_symbol(draw, ink):
    # Three computers' boxes joined to one line: a small network.
    line = 4 * SCALE
    draw.rectangle(s(38, 20, 58, 36), outline=ink, width=line)
    draw.line(s(48, 36, 48, 52), fill=ink, width=line)
    draw.line(s(24, 52, 72, 52), fill=ink, width=line)
    for x in (24, 72):
        draw.line(s(x, 52, x, 60), fill=ink, width=line)
        draw.rectangle(s(x - 10, 60, x + 10, 76), outline=ink, width=line)
    draw.line(s(48, 52, 48, 60), fill=ink, width=line)
    draw.rectangle(s(38, 60, 58, 76), outline=ink, width=line)


def draw_serial_symbol(draw, ink):
    # A nine-pin serial plug from the front, a cable out of its top.
    line = 4 * SCALE
    draw.line(s(48, 14, 48, 30), fill=ink, width=line)
    draw.rectangle(s(40, 28, 56, 36), outline=ink, width=line)
    draw.polygon(s(18, 40, 78, 40, 70, 72, 26, 72), outline=ink, width=line)
    pin = 3
    for i in range(5):
        x = 30 + i * 9
        draw.ellipse(s(x - pin, 50 - pin, x + pin, 50 + pin), fill=ink)
    for i in range(4):
        x = 34.5 + i * 9
        draw.ellipse(s(x - pin, 62 - pin, x + pin, 62 + pin), fill=ink)


def draw_connection_buttons(out_dir):
    folder = os.path.join(out_dir, "connection_type")
    os.makedirs(folder, exist_ok=True)
    for kind, symbol in (("net", draw_net_symbol), ("serial", draw_serial_symbol)):
        for look, (fill, outline) in LOOKS.items():
            image, draw = canvas(BUTTON, BUTTON)
            draw_button_frame(draw, fill, outline)
            symbol(draw, ON_PRIMARY if fill else WHITE)
            save(image, BUTTON, BUTTON, os.path.join(folder, f"{kind}_{look}.png"))


# --- central units ------------------------------------------------------------


def draw_case(draw, width, height):
    draw.rounded_rectangle(s(2, 2, width - 2, height - 2), radius=6 * SCALE, fill=CASE, outline=CASE_EDGE,
                           width=2 * SCALE)


def draw_terminals(draw, left, top, count, pitch=9):
    for i in range(count):
        x = left + i * pitch
        draw.rectangle(s(x, top, x + pitch - 2, top + 9), fill=TERMINAL)
        draw.ellipse(s(x + 1.5, top + 2, x + pitch - 3.5, top + 7), fill=PANEL)


def draw_leds(draw, left, top, colours, pitch=9):
    for i, colour in enumerate(colours):
        x = left + i * pitch
        draw.ellipse(s(x, top, x + 5, top + 5), fill=colour)


def draw_rail_module(path, width, height, screen, colours):
    # A DIN-rail device: terminals at top and bottom, a front panel between.
    image, draw = canvas(width, height)
    draw_case(draw, width, height)
    draw_terminals(draw, 10, 8, (width - 20) // 9)
    draw_terminals(draw, 10, height - 17, (width - 20) // 9)
    draw.rounded_rectangle(s(10, 24, width - 10, height - 24), radius=4 * SCALE, fill=PANEL)
    if screen:
        draw.rectangle(s(18, 32, width - 18, 32 + (height - 56) * 0.45), fill=SCREEN)
    draw_leds(draw, 18, height - 38, colours)
    save(image, width, height, path)


def draw_cabinet(path, width, height):
    # The smoke-control central unit: a wide cabinet with a display, keys and
    # a row of zone lamps.
    image, draw = canvas(width, height)
    draw_case(draw, width, height)
    draw.rounded_rectangle(s(12, 12, width - 12, height - 12), radius=5 * SCALE, fill=PANEL)
    draw.rectangle(s(24, 24, 150, 80), fill=SCREEN)
    for row in range(2):
        for col in range(4):
            x, y = 170 + col * 30, 26 + row * 28
            draw.rounded_rectangle(s(x, y, x + 22, y + 20), radius=3 * SCALE, fill=CASE_EDGE)
    draw_leds(draw, 24, 96, [LED_GREEN, LED_AMBER, LED_RED] + [LED_GREEN] * 22, pitch=11)
    draw.rectangle(s(24, 112, width - 24, 118), fill=PRIMARY)
    save(image, width, height, path)


def draw_unknown(path, width, height, plug):
    image, draw = canvas(width, height)
    draw.rounded_rectangle(s(2, 2, width - 2, height - 2), radius=6 * SCALE, outline=GREY, width=3 * SCALE)
    font = ImageFont.truetype(FONT, int(height * 0.45) * SCALE)
    draw.text((width * SCALE / 2, height * SCALE * 0.45), "?", font=font, fill=GREY, anchor="mm")
    plug(draw, width, height)
    save(image, width, height, path)


def net_plug(draw, width, height):
    # A network socket under the question mark.
    x, y = width / 2, height * 0.8
    draw.rectangle(s(x - 12, y - 8, x + 12, y + 8), outline=GREY, width=2 * SCALE)
    draw.rectangle(s(x - 5, y + 4, x + 5, y + 8), fill=GREY)


def com_plug(draw, width, height):
    # A serial plug under the question mark.
    x, y = width / 2, height * 0.8
    draw.polygon(s(x - 18, y - 7, x + 18, y - 7, x + 13, y + 7, x - 13, y + 7), outline=GREY, width=2 * SCALE)


def draw_central_units(out_dir):
    folder = os.path.join(out_dir, "central_unit")
    os.makedirs(folder, exist_ok=True)
    draw_rail_module(os.path.join(folder, "nw6.png"), 140, 160, False, [LED_GREEN, LED_AMBER, LED_RED])
    draw_rail_module(os.path.join(folder, "nw7.png"), 140, 160, True, [LED_GREEN, LED_AMBER, LED_RED])
    draw_cabinet(os.path.join(folder, "nq8.png"), 316, 136)
    draw_rail_module(os.path.join(folder, "y65.png"), 290, 150, True, [LED_GREEN] * 8 + [LED_RED])
    draw_rail_module(os.path.join(folder, "u58.png"), 171, 160, True, [LED_GREEN, LED_GREEN, LED_RED])
    draw_unknown(os.path.join(folder, "net_unknown.png"), 140, 140, net_plug)
    draw_unknown(os.path.join(folder, "com_unknown.png"), 171, 140, com_plug)


def main():
    out_dir = sys.argv[1]
    draw_connection_buttons(out_dir)
    draw_central_units(out_dir)


if __name__ == "__main__":
    main()
