#!/usr/bin/python3
"""Bitmaps our save writes open in Pillow and ImageMagick with the same
pixels, and the 1-, 8-, 24- and 32-bit bitmaps those tools write load with the
same pixels. The same for PNGs: ours open elsewhere as they were written, and
a hidden picture saved by those tools in every way they offer (RGB, RGBA, two
and 256 palette entries, 16 bits, interlaced, with text chunks) reads back
exactly.

usage: interop.py TOOL WORK_FOLDER [CONVERT IDENTIFY]
TOOL is interop_tool (see interop_tool.cpp); needs Pillow and ImageMagick.
"""
import os
import random
import shutil
import struct
import subprocess
import sys

from PIL import Image

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(*command):
    return subprocess.run(list(command), capture_output=True, timeout=120)


def words_of(picture_words):
    return struct.pack("<%dI" % len(picture_words), *picture_words)


def rgb_of(word):
    return ((word >> 16) & 255, (word >> 8) & 255, word & 255)


def test_picture(width, height, seed):
    """Pixels with every top byte set at random: the save must drop them."""
    rng = random.Random(seed)
    return [rng.getrandbits(32) for _ in range(width * height)]


def save_ours(tool, folder, name, width, height, words):
    words_file = os.path.join(folder, name + ".words")
    with open(words_file, "wb") as f:
        f.write(words_of(words))
    out = os.path.join(folder, name + ".bmp")
    result = run(tool, "save", str(width), str(height), words_file, out)
    check(result.returncode == 0, f"{name}: our save returned {result.returncode} {result.stderr!r}")
    return out


def load_ours(tool, folder, path):
    out = path + ".loaded"
    result = run(tool, "load", path, out)
    check(result.returncode == 0, f"{path}: our load returned {result.returncode} {result.stderr!r}")
    if result.returncode != 0:
        return None
    with open(out, "rb") as f:
        data = f.read()
    width, pixel_size, height = struct.unpack("<III", data[:12])
    pixels = list(struct.unpack("<%dI" % (width * height), data[12:]))
    return width, pixel_size, height, pixels


def our_files_open_elsewhere(tool, folder, convert, identify):
    for width, height in ((256, 600), (5, 7), (1, 1), (127, 3)):
        name = f"ours_{width}x{height}"
        words = test_picture(width, height, width * 1000 + height)
        path = save_ours(tool, folder, name, width, height, words)
        expected = b"".join(bytes(rgb_of(w)) for w in words)
        with Image.open(path) as picture:
            check(picture.format == "BMP" and picture.mode == "RGB", f"{name}: Pillow sees {picture.format} {picture.mode}")
            check(picture.size == (width, height), f"{name}: Pillow size {picture.size}")
            check(picture.tobytes() == expected, f"{name}: Pillow pixels differ")
        described = run(identify, "-format", "%w %h %m %z", path)
        check(described.returncode == 0 and described.stdout.decode().split() == [str(width), str(height), "BMP3", "8"],
              f"{name}: identify says {described.stdout!r} {described.stderr!r}")
        raw = run(convert, path, "-depth", "8", "rgb:-")
        check(raw.returncode == 0 and raw.stdout == expected, f"{name}: ImageMagick pixels differ {raw.stderr!r}")


def expect_loaded(tool, folder, path, width, height, expected_words, what):
    loaded = load_ours(tool, folder, path)
    if loaded is None:
        return
    got_width, pixel_size, got_height, pixels = loaded
    check((got_width, got_height, pixel_size) == (width, height, 0),
          f"{what}: header {got_width} x {got_height}, pixel size {pixel_size}")
    if pixels != expected_words:
        wrong = next(i for i, (a, b) in enumerate(zip(pixels, expected_words)) if a != b)
        check(False, f"{what}: pixel {wrong % width},{wrong // width} is {pixels[wrong]:08x}, not {expected_words[wrong]:08x}")


def their_files_load(tool, folder, convert):
    rng = random.Random(7)
    for width, height in ((256, 600), (5, 7), (127, 64)):
        rgba = bytes(rng.getrandbits(8) for _ in range(width * height * 4))
        picture = Image.frombytes("RGBA", (width, height), rgba)
        rgb = picture.convert("RGB")
        rgb_words = [(r << 16) | (g << 8) | b for r, g, b in rgb.getdata()]
        rgba_words = [(a << 24) | (r << 16) | (g << 8) | b for r, g, b, a in picture.getdata()]
        base = os.path.join(folder, f"theirs_{width}x{height}")

        rgb.save(base + "_pil24.bmp")
        expect_loaded(tool, folder, base + "_pil24.bmp", width, height, rgb_words, f"Pillow 24-bit {width}x{height}")
        picture.save(base + "_pil32.bmp")
        expect_loaded(tool, folder, base + "_pil32.bmp", width, height, rgba_words, f"Pillow 32-bit {width}x{height}")

        paletted = rgb.quantize(colors=200)
        paletted.save(base + "_pil8.bmp")
        expected = [(r << 16) | (g << 8) | b for r, g, b in paletted.convert("RGB").getdata()]
        expect_loaded(tool, folder, base + "_pil8.bmp", width, height, expected, f"Pillow 8-bit {width}x{height}")
        mono = rgb.convert("1")
        mono.save(base + "_pil1.bmp")
        expected = [0xFFFFFF if v else 0 for v in mono.getdata()]
        expect_loaded(tool, folder, base + "_pil1.bmp", width, height, expected, f"Pillow 1-bit {width}x{height}")

        rgb.save(base + ".ppm")
        picture.save(base + ".png")
        made = run(convert, base + ".ppm", "BMP3:" + base + "_im24.bmp")
        check(made.returncode == 0, f"convert to 24-bit: {made.stderr!r}")
        expect_loaded(tool, folder, base + "_im24.bmp", width, height, rgb_words, f"ImageMagick 24-bit {width}x{height}")
        made = run(convert, base + ".png", "-define", "bmp3:alpha=true", "BMP3:" + base + "_im32.bmp")
        check(made.returncode == 0, f"convert to 32-bit: {made.stderr!r}")
        with open(base + "_im32.bmp", "rb") as f:
            head = f.read(30)
        check(struct.unpack("<IH", head[14:18] + head[28:30]) == (40, 32), "ImageMagick wrote no 40-byte 32-bit file")
        expect_loaded(tool, folder, base + "_im32.bmp", width, height, rgba_words, f"ImageMagick 32-bit {width}x{height}")


def save_png_ours(tool, folder, name, width, height, words):
    words_file = os.path.join(folder, name + ".words")
    with open(words_file, "wb") as f:
        f.write(words_of(words))
    out = os.path.join(folder, name + ".png")
    result = run(tool, "save-png", str(width), str(height), words_file, out)
    check(result.returncode == 0, f"{name}: our PNG save returned {result.returncode} {result.stderr!r}")
    return out


def our_pngs_open_elsewhere(tool, folder, convert):
    rng = random.Random(11)
    for width, height, colours in ((256, 600, 2), (5, 7, 3), (127, 3, 200), (64, 64, 5000)):
        name = f"ours_{width}x{height}_{colours}"
        palette = [rng.getrandbits(32) for _ in range(colours)]
        words = [rng.choice(palette) for _ in range(width * height)]
        path = save_png_ours(tool, folder, name, width, height, words)
        expected = b"".join(bytes(rgb_of(w)) for w in words)
        with Image.open(path) as picture:
            check(picture.format == "PNG" and picture.size == (width, height),
                  f"{name}: Pillow sees {picture.format} {picture.size}")
            check(picture.convert("RGB").tobytes() == expected, f"{name}: Pillow pixels differ")
        raw = run(convert, path, "-depth", "8", "rgb:-")
        check(raw.returncode == 0 and raw.stdout == expected, f"{name}: ImageMagick pixels differ {raw.stderr!r}")


def hidden_picture(rng):
    """A hidden-message picture: almost white, one white pixel in each of
    the first 50 rows."""
    picture = Image.new("RGB", (256, 600), (255, 254, 255))
    for y in range(50):
        picture.putpixel((rng.randrange(256), y), (255, 255, 255))
    return picture


def expect_png_loaded(tool, folder, path, words, what):
    out = path + ".loaded"
    result = run(tool, "load-png", path, out)
    check(result.returncode == 0, f"{what}: our PNG load returned {result.returncode} {result.stderr!r}")
    if result.returncode != 0:
        return
    with open(out, "rb") as f:
        data = f.read()
    width, _, height = struct.unpack("<III", data[:12])
    pixels = list(struct.unpack("<%dI" % (width * height), data[12:]))
    check((width, height) == (256, 600), f"{what}: {width} x {height}")
    if pixels != words:
        wrong = next(i for i, (a, b) in enumerate(zip(pixels, words)) if a != b)
        check(False, f"{what}: pixel {wrong % 256},{wrong // 256} is {pixels[wrong]:08x}, not {words[wrong]:08x}")


def their_pngs_load(tool, folder, convert):
    from PIL import PngImagePlugin
    picture = hidden_picture(random.Random(5))
    words = [(r << 16) | (g << 8) | b for r, g, b in picture.getdata()]
    base = os.path.join(folder, "hidden")
    text = PngImagePlugin.PngInfo()
    text.add_text("Comment", "a hidden message")
    text.add_itxt("Description", "ein verstecktes Bild", lang="de")
    made = {
        "Pillow RGB": lambda p: picture.save(p),
        "Pillow RGB with text chunks": lambda p: picture.save(p, pnginfo=text),
        "Pillow RGBA": lambda p: picture.convert("RGBA").save(p),
        "Pillow two colours": lambda p: picture.quantize(colors=2).save(p, optimize=True, bits=1),
        "Pillow 256 palette entries": lambda p: picture.convert("P", palette=Image.Palette.ADAPTIVE, colors=256).save(p),
    }
    for what, save in made.items():
        path = f"{base}_{what.replace(' ', '_')}.png"
        save(path)
        with Image.open(path) as written:
            check(written.convert("RGB").tobytes() == picture.tobytes(), f"{what}: Pillow changed the picture")
        expect_png_loaded(tool, folder, path, words, what)
    source = base + "_source.png"
    picture.save(source)
    for what, options in (("ImageMagick RGB", ["PNG24:"]), ("ImageMagick RGBA", ["PNG32:"]),
                          ("ImageMagick palette", ["PNG8:"]), ("ImageMagick 16 bits", ["-depth", "16", "PNG48:"]),
                          ("ImageMagick 16-bit RGBA", ["-depth", "16", "PNG64:"]),
                          ("ImageMagick interlaced", ["-interlace", "PNG", "PNG24:"]),
                          ("ImageMagick with a comment", ["-set", "comment", "hidden", "PNG24:"])):
        path = f"{base}_{what.replace(' ', '_')}.png"
        *flags, prefix = options
        made = run(convert, source, *flags, prefix + path)
        check(made.returncode == 0, f"{what}: convert failed {made.stderr!r}")
        expect_png_loaded(tool, folder, path, words, what)


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    tool, folder = sys.argv[1], sys.argv[2]
    convert = sys.argv[3] if len(sys.argv) == 5 else "/usr/bin/convert"
    identify = sys.argv[4] if len(sys.argv) == 5 else "/usr/bin/identify"
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    our_files_open_elsewhere(tool, folder, convert, identify)
    their_files_load(tool, folder, convert)
    our_pngs_open_elsewhere(tool, folder, convert)
    their_pngs_load(tool, folder, convert)
    if failures:
        sys.exit(f"{len(failures)} interoperability checks failed")
    shutil.rmtree(folder, ignore_errors=True)
    print("interoperability checks passed")


if __name__ == "__main__":
    main()
