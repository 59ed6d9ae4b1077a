#!/usr/bin/env python3
"""Draws the directory-listing icons of the default installation.

Writes one small GIF per icon into dist/htdocs/icons/ (or into the directory given as the only
argument). The pictograms are drawn here pixel by pixel on a 20 x 22 canvas with a transparent
background, and encoded by the tiny GIF89a writer below; only the Python standard library is used.

Run it again after changing a drawing and commit the GIFs it writes.
"""

import os
import sys

WIDTH = 20
HEIGHT = 22

# Colours by name; the transparent background is always index 0 of a GIF's palette.
CLEAR = None
INK = (64, 64, 64)
PAPER = (255, 255, 255)
EAR = (208, 208, 208)
GREY = (150, 150, 150)
LIGHT = (225, 225, 225)
BLACK = (24, 24, 24)
HTML_BAND = (228, 77, 38)
CODE_BAND = (46, 139, 87)
PDF_BAND = (200, 30, 30)
DOC_BAND = (43, 87, 154)
BIN_BAND = (90, 90, 90)
SHEET_GREEN = (33, 115, 70)
SLIDE_ORANGE = (230, 140, 30)
FONT_BLUE = (40, 60, 140)
FOLDER = (240, 200, 80)
FOLDER_LIGHT = (250, 225, 140)
FOLDER_DARK = (150, 110, 20)
ARROW = (40, 90, 170)
SKY = (150, 200, 240)
HILL = (60, 150, 60)
HILL_DARK = (30, 100, 40)
SUN = (250, 210, 40)
NOTE = (120, 60, 160)
FILM = (40, 40, 48)
SCREEN = (90, 140, 210)
BOX = (205, 165, 110)
BOX_TOP = (230, 200, 150)
BOX_SIDE = (170, 130, 80)
BOX_DARK = (110, 80, 40)
TAPE = (240, 225, 190)
DISC = (200, 205, 215)
DISC_SHINE = (235, 240, 250)
DISC_TINT = (170, 190, 230)

# A 3 x 5 pixel font for the letters on the coloured bands.
GLYPHS = {
    "B": ["##.", "#.#", "##.", "#.#", "##."],
    "C": [".##", "#..", "#..", "#..", ".##"],
    "D": ["##.", "#.#", "#.#", "#.#", "##."],
    "F": ["###", "#..", "##.", "#..", "#.."],
    "I": ["###", ".#.", ".#.", ".#.", "###"],
    "N": ["#.#", "###", "###", "#.#", "#.#"],
    "O": [".#.", "#.#", "#.#", "#.#", ".#."],
    "P": ["##.", "#.#", "##.", "#..", "#.."],
    "<": ["..#", ".#.", "#..", ".#.", "..#"],
    ">": ["#..", ".#.", "..#", ".#.", "#.."],
    "/": ["..#", "..#", ".#.", "#..", "#.."],
    "{": [".##", ".#.", "##.", ".#.", ".##"],
    "}": ["##.", ".#.", ".##", ".#.", "##."],
    " ": ["...", "...", "...", "...", "..."],
}


class Canvas:
    def __init__(self):
        self.pixels = [[CLEAR] * WIDTH for _ in range(HEIGHT)]

    def put(self, x, y, colour):
        if 0 <= x < WIDTH and 0 <= y < HEIGHT:
            self.pixels[y][x] = colour

    def fill(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        for x in range(x0, x1 + 1):
            self.put(x, y0, colour)
            self.put(x, y1, colour)
        for y in range(y0, y1 + 1):
            self.put(x0, y, colour)
            self.put(x1, y, colour)

    def disc(self, cx, cy, radius, colour):
        for y in range(HEIGHT):
            for x in range(WIDTH):
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                    self.put(x, y, colour)

    def text(self, x, y, letters, colour):
        for letter in letters:
            for row, line in enumerate(GLYPHS[letter]):
                for col, mark in enumerate(line):
                    if mark == "#":
                        self.put(x + col, y + row, colour)
            x += 4


# Pages ------------------------------------------------------------------------------------------

PAGE_LEFT, PAGE_TOP, PAGE_RIGHT, PAGE_BOTTOM, PAGE_FOLD = 2, 1, 17, 20, 5


def page(c):
    """A sheet of paper with its top right corner folded over."""
    ear_left = PAGE_RIGHT - PAGE_FOLD + 1
    for y in range(PAGE_TOP, PAGE_BOTTOM + 1):
        for x in range(PAGE_LEFT, PAGE_RIGHT + 1):
            dx, dy = x - ear_left, y - PAGE_TOP
            if dx > dy:
                continue  # cut off by the fold
            c.put(x, y, EAR if dx >= 0 and dy < PAGE_FOLD else PAPER)
    for y in range(PAGE_TOP, PAGE_BOTTOM + 1):
        c.put(PAGE_LEFT, y, INK)
    for y in range(PAGE_TOP + PAGE_FOLD - 1, PAGE_BOTTOM + 1):
        c.put(PAGE_RIGHT, y, INK)
    for x in range(PAGE_LEFT, PAGE_RIGHT + 1):
        c.put(x, PAGE_BOTTOM, INK)
    for x in range(PAGE_LEFT, ear_left + 1):
        c.put(x, PAGE_TOP, INK)
    for i in range(PAGE_FOLD):
        c.put(ear_left + i, PAGE_TOP + i, INK)  # the diagonal edge
        c.put(ear_left, PAGE_TOP + i, INK)  # the folded flap
        c.put(ear_left + i, PAGE_TOP + PAGE_FOLD - 1, INK)


def text_lines(c, rows, colour=GREY):
    widths = [9, 12, 7, 10, 12, 8, 11]
    for i, y in enumerate(rows):
        right = PAGE_RIGHT - 2 if y > PAGE_TOP + PAGE_FOLD else PAGE_RIGHT - PAGE_FOLD - 1
        c.fill(PAGE_LEFT + 2, y, min(PAGE_LEFT + 2 + widths[i % len(widths)] - 1, right), y, colour)


def banded_page(c, colour, letters):
    """A page with a few lines of text and a coloured band carrying up to three letters."""
    page(c)
    text_lines(c, [4, 7, 9])
    c.fill(PAGE_LEFT + 1, 12, PAGE_RIGHT - 1, 18, colour)
    width = 4 * len(letters) - 1
    inner = PAGE_RIGHT - PAGE_LEFT - 1
    c.text(PAGE_LEFT + 1 + (inner - width + 1) // 2, 13, letters, PAPER)


def draw_file(c):
    page(c)


def draw_text(c):
    page(c)
    text_lines(c, [4, 7, 9, 11, 13, 15, 17])


def draw_html(c):
    banded_page(c, HTML_BAND, "</>")


def draw_code(c):
    banded_page(c, CODE_BAND, "{ }")


def draw_pdf(c):
    banded_page(c, PDF_BAND, "PDF")


def draw_doc(c):
    banded_page(c, DOC_BAND, "DOC")


def draw_binary(c):
    banded_page(c, BIN_BAND, "BIN")


def draw_sheet(c):
    page(c)
    left, right, top, bottom = PAGE_LEFT + 2, PAGE_RIGHT - 2, 7, 18
    c.fill(left, top, right, top + 2, SHEET_GREEN)
    for y in range(top, bottom + 1, 3):
        c.fill(left, y, right, y, SHEET_GREEN)
    for x in (left, left + 4, left + 7, right):
        c.fill(x, top, x, bottom, SHEET_GREEN)


def draw_slides(c):
    page(c)
    c.fill(PAGE_LEFT + 2, 8, PAGE_RIGHT - 2, 17, SLIDE_ORANGE)
    for x, height in ((PAGE_LEFT + 4, 3), (PAGE_LEFT + 7, 5), (PAGE_LEFT + 10, 7)):
        c.fill(x, 16 - height, x + 1, 15, PAPER)


def draw_font(c):
    page(c)
    # A large capital A with a serif foot on each leg.
    apex, top, bottom = 9, 6, 17
    for y in range(top, bottom + 1):
        spread = (y - top) * 4 // (bottom - top)
        c.put(apex - spread, y, FONT_BLUE)
        c.put(apex + 1 + spread, y, FONT_BLUE)
        c.put(apex - spread + 1 if spread else apex, y, FONT_BLUE)
        c.put(apex + spread if spread else apex + 1, y, FONT_BLUE)
    c.fill(apex - 2, 13, apex + 3, 13, FONT_BLUE)
    c.fill(apex - 6, bottom, apex - 2, bottom, FONT_BLUE)
    c.fill(apex + 3, bottom, apex + 7, bottom, FONT_BLUE)


# Other pictograms -------------------------------------------------------------------------------


def draw_folder(c):
    c.fill(1, 4, 8, 6, FOLDER)  # the tab
    c.frame(1, 4, 8, 6, FOLDER_DARK)
    c.fill(1, 6, 18, 18, FOLDER)
    c.fill(2, 7, 17, 8, FOLDER_LIGHT)
    c.frame(1, 6, 18, 18, FOLDER_DARK)


def draw_back(c):
    # An arrow going up out of the directory, bent from the right.
    for i in range(5):
        c.fill(7 - i, 3 + i, 7 + i, 3 + i, ARROW)
    c.fill(6, 8, 8, 16, ARROW)
    c.fill(6, 14, 16, 16, ARROW)


def draw_blank(c):
    pass


def draw_image(c):
    c.fill(1, 3, 18, 18, SKY)
    c.disc(14, 7, 2, SUN)
    for x in range(2, 18):
        far = 8 + abs(x - 6) * 5 // 4  # top of the far hill in this column
        near = 11 + abs(x - 14)  # top of the near hill
        c.fill(x, min(far, 17), x, 17, HILL_DARK)
        c.fill(x, min(near, 17), x, 17, HILL)
    c.frame(1, 3, 18, 18, INK)


def draw_audio(c):
    # Two beamed eighth notes.
    for cx, cy in ((5, 16), (14, 14)):
        c.fill(cx - 2, cy - 1, cx + 1, cy + 1, NOTE)
        c.fill(cx - 1, cy - 2, cx, cy + 2, NOTE)
    c.fill(6, 4, 6, 16, NOTE)
    c.fill(15, 2, 15, 14, NOTE)
    for x in range(6, 16):
        y = 4 - (x - 6) * 2 // 9
        c.fill(x, y, x, y + 2, NOTE)


def draw_video(c):
    c.fill(2, 2, 17, 19, FILM)
    for y in range(3, 19, 3):
        c.fill(3, y, 4, y + 1, PAPER)
        c.fill(15, y, 16, y + 1, PAPER)
    c.fill(6, 4, 13, 17, SCREEN)
    for i in range(4):
        c.fill(8, 7 + i, 8 + i, 7 + i, PAPER)
        c.fill(8, 14 - i, 8 + i, 14 - i, PAPER)


def draw_archive(c):
    c.fill(3, 1, 16, 20, BOX)
    c.frame(3, 1, 16, 20, BOX_DARK)
    for y in range(2, 13):
        c.put(9 if y % 2 else 10, y, BLACK)
        c.put(10 if y % 2 else 9, y, TAPE)
    c.fill(8, 12, 11, 16, BLACK)
    c.fill(9, 14, 10, 15, TAPE)


def draw_disc(c):
    c.disc(9.5, 10.5, 8.6, INK)
    c.disc(9.5, 10.5, 7.8, DISC)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            d2 = (x - 9.5) ** 2 + (y - 10.5) ** 2
            if 14 < d2 < 50 and x < 9.5 and y < 10.5 and x + y < 17:
                c.put(x, y, DISC_SHINE)
            if 14 < d2 < 50 and x > 9.5 and y > 10.5 and x + y > 24:
                c.put(x, y, DISC_TINT)
    c.disc(9.5, 10.5, 3.2, INK)
    c.disc(9.5, 10.5, 2.2, CLEAR)


def draw_package(c):
    # A closed carton in three quarter view with a strip of tape over its lid.
    for i in range(4):
        c.fill(2 + 4 - i, 3 + i, 14 + 4 - i, 3 + i, BOX_TOP)
        c.put(2 + 4 - i, 3 + i, BOX_DARK)
        c.put(14 + 4 - i, 3 + i, BOX_DARK)
    c.fill(6, 3, 18, 3, BOX_DARK)
    c.fill(2, 7, 14, 19, BOX)
    c.frame(2, 7, 14, 19, BOX_DARK)
    for i in range(4):
        c.fill(15 + 3 - i, 6 - 3 + i + 1, 15 + 3 - i, 18 - i, BOX_SIDE)
        c.put(15 + 3 - i, 18 - i, BOX_DARK)
    c.fill(18, 3, 18, 15, BOX_DARK)
    for i in range(4):
        c.fill(9 + 3 - i, 3 + i, 10 + 3 - i, 3 + i, TAPE)
    c.fill(7, 7, 8, 12, TAPE)
    c.frame(2, 7, 14, 19, BOX_DARK)


ICONS = {
    "dir.gif": draw_folder,
    "back.gif": draw_back,
    "blank.gif": draw_blank,
    "f.gif": draw_file,
    "text.gif": draw_text,
    "html.gif": draw_html,
    "code.gif": draw_code,
    "pdf.gif": draw_pdf,
    "doc.gif": draw_doc,
    "sheet.gif": draw_sheet,
    "slides.gif": draw_slides,
    "font.gif": draw_font,
    "binary.gif": draw_binary,
    "image.gif": draw_image,
    "audio.gif": draw_audio,
    "video.gif": draw_video,
    "archive.gif": draw_archive,
    "disc.gif": draw_disc,
    "package.gif": draw_package,
}


# GIF89a writer ----------------------------------------------------------------------------------


class BitWriter:
    """Packs variable-width codes least significant bit first, as GIF wants them."""

    def __init__(self):
        self.data = bytearray()
        self.value = 0
        self.count = 0

    def write(self, code, width):
        self.value |= code << self.count
        self.count += width
        while self.count >= 8:
            self.data.append(self.value & 0xFF)
            self.value >>= 8
            self.count -= 8

    def finish(self):
        if self.count > 0:
            self.data.append(self.value & 0xFF)
        return bytes(self.data)


def lzw_compress(indices, min_code_size):
    """GIF's LZW: codes grow from min_code_size + 1 bits as the table fills."""
    clear = 1 << min_code_size
    end = clear + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    # The decoder adds each entry one code later than the encoder, so a code is written with the
    # width that the table held before the entry made after the previous code.
    assert len(indices) + next_code < 4096, "image too large for a single code table"
    out = BitWriter()

    def width():
        return max(min_code_size + 1, (next_code - 1).bit_length())

    out.write(clear, min_code_size + 1)
    current = (indices[0],)
    for index in indices[1:]:
        extended = current + (index,)
        if extended in table:
            current = extended
            continue
        out.write(table[current], width())
        table[extended] = next_code
        next_code += 1
        current = (index,)
    out.write(table[current], width())
    out.write(end, width())
    return out.finish()


def encode_gif(pixels):
    colours = [CLEAR]
    for row in pixels:
        for colour in row:
            if colour not in colours:
                colours.append(colour)
    bits = max(1, (len(colours) - 1).bit_length())
    palette = bytearray()
    for colour in colours + [None] * ((1 << bits) - len(colours)):
        palette += bytes(colour if colour is not None else (255, 255, 255))
    indices = [colours.index(colour) for row in pixels for colour in row]
    min_code_size = max(2, bits)
    data = lzw_compress(indices, min_code_size)

    gif = bytearray(b"GIF89a")
    gif += WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little")
    gif += bytes([0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0])
    gif += palette
    gif += bytes([0x21, 0xF9, 4, 0x01, 0, 0, 0, 0])  # index 0 is transparent
    gif += bytes([0x2C, 0, 0, 0, 0]) + WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little")
    gif += bytes([0, min_code_size])
    for start in range(0, len(data), 255):
        block = data[start : start + 255]
        gif += bytes([len(block)]) + block
    gif += bytes([0, 0x3B])
    return bytes(gif)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "dist", "htdocs", "icons")
    os.makedirs(target, exist_ok=True)
    for name, draw in ICONS.items():
        canvas = Canvas()
        draw(canvas)
        with open(os.path.join(target, name), "wb") as out:
            out.write(encode_gif(canvas.pixels))
    print(f"{len(ICONS)} icons written to {os.path.normpath(target)}")


if __name__ == "__main__":
    main()
