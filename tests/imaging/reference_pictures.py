#!/usr/bin/python3
"""Turns the corpus's reference PNGs into raw pictures the C++ tests can read.

Each NAME.png becomes NAME.rgb in the output folder: width and height as
32-bit little-endian words, then red, green and blue for every pixel, rows top
first. Needs Pillow (Debian: python3-pil).
"""
import os
import struct
import sys

from PIL import Image


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: reference_pictures.py PNG_FOLDER OUTPUT_FOLDER")
    source, target = sys.argv[1], sys.argv[2]
    os.makedirs(target, exist_ok=True)
    names = sorted(n for n in os.listdir(source) if n.endswith(".png"))
    if not names:
        sys.exit(f"no PNG files in {source}")
    for name in names:
        with Image.open(os.path.join(source, name)) as picture:
            rgb = picture.convert("RGB")
            data = struct.pack("<II", rgb.width, rgb.height) + rgb.tobytes()
        output = os.path.join(target, name[:-4] + ".rgb")
        # Written beside and renamed, so that a reader never sees half a file.
        with open(output + ".part", "wb") as f:
            f.write(data)
        os.replace(output + ".part", output)
    print(f"{len(names)} reference pictures in {target}")


if __name__ == "__main__":
    main()
