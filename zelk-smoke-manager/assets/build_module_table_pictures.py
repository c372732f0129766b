#!/usr/bin/python3
"""Draws the module table's row indicator pictures as small pixel pictures.

  build_module_table_pictures.py OUTPUT_DIR

Writes OUTPUT_DIR/module_table/: dff.png (a settings sheet), cancel_overlay.png
(a cancel mark), identify_gz5.gif and identify_gz6.gif (two modules whose
light blinks), function_test.gif (a turning damper blade), and
function_test_success.gif / function_test_fail.gif (a tick or a cross drawn
once, then held). Needs python3-pil.
"""
import math
import os
import sys

from PIL import Image, ImageDraw

SIDE = 20
CLEAR = (0, 0, 0, 0)
SHEET = (0xE6, 0xE6, 0xE6, 0xFF)
INK = (0x5A, 0x5E, 0x5A, 0xFF)
PRIMARY = (0xAE, 0xD1, 0x3D, 0xFF)
BODY = (0xC8, 0xCA, 0xC8, 0xFF)
LIGHT_ON = (0xFF, 0xD0, 0x40, 0xFF)
LIGHT_OFF = (0x6A, 0x5A, 0x30, 0xFF)
GOOD = (0x5C, 0xD0, 0x5C, 0xFF)
BAD = (0xF0, 0x50, 0x50, 0xFF)


def picture():
    return Image.new("RGBA", (SIDE, SIDE), CLEAR)


def draw_dff():
    image = picture()
    draw = ImageDraw.Draw(image)
    draw.rectangle((4, 2, 15, 17), fill=SHEET, outline=INK)
    for y in (5, 8, 11):
        draw.line((6, y, 13, y), fill=INK)
    draw.rectangle((6, 14, 9, 15), fill=PRIMARY)
    return image


def draw_cancel():
    image = picture()
    draw = ImageDraw.Draw(image)
    draw.ellipse((1, 1, 18, 18), fill=(0x20, 0x20, 0x20, 0xC0), outline=BAD)
    draw.line((6, 6, 13, 13), fill=BAD, width=2)
    draw.line((13, 6, 6, 13), fill=BAD, width=2)
    return image


def draw_module(round_body, light):
    image = picture()
    draw = ImageDraw.Draw(image)
    if round_body:
        draw.ellipse((2, 2, 17, 17), fill=BODY, outline=INK)
        draw.ellipse((7, 7, 12, 12), fill=light)
    else:
        draw.rectangle((2, 4, 17, 15), fill=BODY, outline=INK)
        draw.rectangle((12, 7, 15, 10), fill=light)
        draw.line((4, 12, 10, 12), fill=INK)
    return image


def draw_blade(angle):
    image = picture()
    draw = ImageDraw.Draw(image)
    draw.ellipse((1, 1, 18, 18), outline=INK)
    dx = math.cos(angle) * 7
    dy = math.sin(angle) * 7
    draw.line((9.5 - dx, 9.5 - dy, 9.5 + dx, 9.5 + dy), fill=PRIMARY, width=3)
    draw.ellipse((8, 8, 11, 11), fill=INK)
    return image


def draw_stroke(points, colour, fraction):
    image = picture()
    draw = ImageDraw.Draw(image)
    draw.ellipse((1, 1, 18, 18), outline=colour)
    lengths = [math.dist(a, b) for a, b in zip(points, points[1:])]
    left = sum(lengths) * fraction
    for (a, b), length in zip(zip(points, points[1:]), lengths):
        if left <= 0:
            break
        part = min(1.0, left / length)
        end = (a[0] + (b[0] - a[0]) * part, a[1] + (b[1] - a[1]) * part)
        draw.line((a, end), fill=colour, width=2)
        left -= length
    return image


def save_animation(frames, path, duration, loop):
    # Frames go out as palette pictures with index 0 transparent.
    converted = []
    for frame in frames:
        alpha = frame.getchannel("A")
        paletted = frame.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=255)
        paletted = Image.eval(paletted, lambda index: index + 1)
        paletted.putpalette([0, 0, 0] + frame.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=255)
                            .getpalette()[:765])
        mask = Image.eval(alpha, lambda a: 255 if a < 128 else 0)
        paletted.paste(0, mask=mask)
        converted.append(paletted)
    options = {"save_all": True, "append_images": converted[1:], "duration": duration, "transparency": 0,
               "disposal": 2}
    if loop:
        options["loop"] = 0
    converted[0].save(path, **options)


def main():
    out_dir = os.path.join(sys.argv[1], "module_table")
    os.makedirs(out_dir, exist_ok=True)
    draw_dff().save(os.path.join(out_dir, "dff.png"))
    draw_cancel().save(os.path.join(out_dir, "cancel_overlay.png"))
    save_animation([draw_module(False, LIGHT_ON), draw_module(False, LIGHT_OFF)],
                   os.path.join(out_dir, "identify_gz5.gif"), 400, loop=True)
    save_animation([draw_module(True, LIGHT_ON), draw_module(True, LIGHT_OFF)],
                   os.path.join(out_dir, "identify_gz6.gif"), 400, loop=True)
    save_animation([draw_blade(math.pi * i / 8) for i in range(8)],
                   os.path.join(out_dir, "function_test.gif"), 120, loop=True)
    tick = [(5, 10), (8, 13), (14, 6)]
    save_animation([draw_stroke(tick, GOOD, i / 6) for i in range(1, 7)],
                   os.path.join(out_dir, "function_test_success.gif"), 80, loop=False)
    cross = [(6, 6), (13, 13), (9.5, 9.5), (13, 6), (6, 13)]
    save_animation([draw_stroke(cross, BAD, i / 6) for i in range(1, 7)],
                   os.path.join(out_dir, "function_test_fail.gif"), 80, loop=False)


if __name__ == "__main__":
    main()
