#!/usr/bin/python3
"""Turns a corpus's PNGs into raw pictures the C++ tests can read.

Each NAME.png becomes NAME.rgb in the output folder: width and height as
32-bit little-endian words, then red, green and blue for every pixel, rows top
first; 16-bit grey gives the high byte of each sample, as Pillow gives for the
other 16-bit kinds. A file Pillow cannot read (a corrupted one of the corpus)
gets no picture. Needs Pillow (Debian: python3-pil).
"""
import os
import struct
import sys

from PIL import Image


def rgb_bytes(picture):
    # Pillow holds 16-bit grey as 32-bit integers, which it clips when
    # converting to RGB.
    if picture.mode in ("I", "I;16", "I;16B"):
        return bytes(level >> 8 for value in picture.getdata() for level in (value, value, value))
    return picture.convert("RGB").tobytes()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: reference_pictures.py PNG_FOLDER OUTPUT_FOLDER")
    source, target = sys.argv[1], sys.argv[2]
    os.makedirs(target, exist_ok=True)
    names = sorted(n for n in os.listdir(source) if n.endswith(".png"))
    if not names:
        sys.exit(f"no PNG files in {source}")
    made = 0
    for name in names:
        try:
            with Image.open(os.path.join(source, name)) as picture:
                picture.load()
                data = struct.pack("<II", picture.width, picture.height) + rgb_bytes(picture)
        except (OSError, SyntaxError):
            print(f"{name}: Pillow cannot read it, no picture")
            continue
        made += 1
        output = os.path.join(target, name[:-4] + ".rgb")
        # Written beside and renamed, so that a reader never sees half a file.
        with open(output + ".part", "wb") as f:
            f.write(data)
        os.replace(output + ".part", output)
    print(f"{made} reference pictures in {target}")


if __name__ == "__main__":
    main()
