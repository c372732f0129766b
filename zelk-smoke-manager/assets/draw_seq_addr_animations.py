#!/usr/bin/python3
"""Draws the three animations of the sequential addressing screen.

  draw_seq_addr_animations.py OUTPUT_DIR

Writes OUTPUT_DIR/seq_addr/addressing_start.gif (every module on the bus
blinks), waiting.gif (a finger presses the button of one module, looped) and
module_addressed.gif (that module's lamp turns green under a tick), each
312 x 129 pixels on the screen's surface-container grey. Needs python3-pil.
"""
import os
import sys

from PIL import Image, ImageDraw

WIDTH, HEIGHT = 312, 129
BACKGROUND = (0x42, 0x43, 0x42)
BUS = (0x8A, 0x8B, 0x8D)
MODULE = (0x2F, 0x30, 0x2F)
OUTLINE = (0xD1, 0xD2, 0xD4)
LAMP_OFF = (0x55, 0x56, 0x55)
LAMP_BLINK = (0xFF, 0xBF, 0x64)
GREEN = (0xAE, 0xD1, 0x3D)
FINGER = (0xE8, 0xC4, 0xA8)
FINGER_EDGE = (0x9C, 0x7A, 0x62)

MODULE_W, MODULE_H = 64, 50
MODULE_TOP = 30
MODULE_XS = [24, 124, 224]


def module(draw, x, lamp, button_down=False):
    """One module box hanging from the bus: a lamp and a push button."""
    draw.line([(x + MODULE_W // 2, 14), (x + MODULE_W // 2, MODULE_TOP)], fill=BUS, width=2)
    draw.rounded_rectangle([x, MODULE_TOP, x + MODULE_W, MODULE_TOP + MODULE_H], radius=6, fill=MODULE,
                           outline=OUTLINE, width=2)
    draw.ellipse([x + 10, MODULE_TOP + 10, x + 24, MODULE_TOP + 24], fill=lamp, outline=OUTLINE)
    inset = 2 if button_down else 0
    draw.rounded_rectangle([x + 36 + inset, MODULE_TOP + 28 + inset, x + 54 - inset, MODULE_TOP + 42 - inset],
                           radius=3, fill=OUTLINE if not button_down else BUS)


def frame():
    image = Image.new("RGB", (WIDTH, HEIGHT), BACKGROUND)
    draw = ImageDraw.Draw(image)
    draw.line([(12, 14), (WIDTH - 12, 14)], fill=BUS, width=3)
    return image, draw


def finger(draw, x, lowered):
    """A finger pointing down at the middle module's button."""
    tip_x = x + 45
    tip_y = MODULE_TOP + 36 + (0 if lowered else -14)
    draw.rounded_rectangle([tip_x - 8, tip_y, tip_x + 8, HEIGHT + 10], radius=8, fill=FINGER, outline=FINGER_EDGE,
                           width=2)
    draw.arc([tip_x - 5, tip_y + 3, tip_x + 5, tip_y + 11], 200, 340, fill=FINGER_EDGE, width=1)


def progress(draw, seconds, fraction):
    """The time the button is held: a bar under the text '1 s' / '3 s'."""
    left, top = 8, HEIGHT - 16
    draw.rounded_rectangle([left, top, left + 90, top + 8], radius=4, outline=OUTLINE, width=1)
    if fraction > 0:
        draw.rounded_rectangle([left, top, left + int(90 * fraction), top + 8], radius=4, fill=GREEN)
    draw.text((left + 96, top - 3), f"{seconds} s", fill=OUTLINE)


def addressing_start():
    frames = []
    for index in range(8):
        image, draw = frame()
        lamp = LAMP_BLINK if index % 2 == 0 else LAMP_OFF
        for x in MODULE_XS:
            module(draw, x, lamp)
        frames.append(image)
    return frames, 390


def waiting():
    frames = []
    steps = 12
    for index in range(steps):
        image, draw = frame()
        blink = LAMP_BLINK if (index // 2) % 2 == 0 else LAMP_OFF
        lowered = 3 <= index <= 9
        for x in MODULE_XS:
            module(draw, x, blink, button_down=lowered and x == MODULE_XS[1])
        finger(draw, MODULE_XS[1], lowered)
        progress(draw, 1, (index - 3) / 6 if lowered else 0)
        frames.append(image)
    return frames, 260


def module_addressed():
    frames = []
    for index in range(12):
        image, draw = frame()
        for x in MODULE_XS:
            lamp = GREEN if x == MODULE_XS[1] else LAMP_OFF
            module(draw, x, lamp)
        # The tick grows over the addressed module, then stays.
        reach = min(1.0, index / 5)
        cx, cy = MODULE_XS[1] + MODULE_W + 14, MODULE_TOP + 8
        points = [(cx - 10, cy), (cx - 3, cy + 8), (cx + 12, cy - 10)]
        if reach > 0:
            first = min(1.0, reach * 2)
            mid = (points[0][0] + (points[1][0] - points[0][0]) * first,
                   points[0][1] + (points[1][1] - points[0][1]) * first)
            draw.line([points[0], mid], fill=GREEN, width=4)
            if reach > 0.5:
                second = (reach - 0.5) * 2
                end = (points[1][0] + (points[2][0] - points[1][0]) * second,
                       points[1][1] + (points[2][1] - points[1][1]) * second)
                draw.line([points[1], end], fill=GREEN, width=4)
        frames.append(image)
    return frames, 360


def save(frames, duration, path):
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=duration, loop=0, disposal=1,
                   optimize=False)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = os.path.join(sys.argv[1], "seq_addr")
    os.makedirs(folder, exist_ok=True)
    for name, draw in (("addressing_start", addressing_start), ("waiting", waiting),
                       ("module_addressed", module_addressed)):
        frames, duration = draw()
        save(frames, duration, os.path.join(folder, f"{name}.gif"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
