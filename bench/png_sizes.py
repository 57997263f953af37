#!/usr/bin/env python3
"""Sizes of the hidden picture as a PNG for the 1-, 50- and 600-character
messages of tests/data/hidden_messages.txt: `velmarrow hide NAME.png` against
`optipng -o7` and `zopflipng` on the same picture, and Pillow's optimised
1-bit palette save. Tools that are missing are skipped (Debian: optipng,
zopfli, python3-pil).

    bench/png_sizes.py [PROGRAM]
"""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else str(SOURCE / "build" / "velmarrow")
    lines = (SOURCE / "tests" / "data" / "hidden_messages.txt").read_text().splitlines()
    password, messages = lines[0], lines[1:4]
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        print(f"{'message':>8} {'ours':>6} {'optipng -o7':>12} {'zopflipng':>10} {'Pillow 1-bit':>13}")
        for message in messages:
            sizes = {}
            for name in ("ours.png", "picture.bmp"):
                subprocess.run([program, "hide", "--message", message, "--password-stdin", name],
                               input=(password + "\n").encode(), cwd=work, check=True)
            sizes["ours"] = (work / "ours.png").stat().st_size
            try:
                from PIL import Image
                with Image.open(work / "picture.bmp") as picture:
                    rgb = picture.convert("RGB")
                rgb.save(work / "rgb.png")
                rgb.quantize(colors=2).save(work / "pillow.png", optimize=True, bits=1)
                sizes["pillow"] = (work / "pillow.png").stat().st_size
            except ImportError:
                sizes["pillow"] = None
            tools = (("optipng", ["-quiet", "-o7", "-clobber", "-out", "optipng.png", "rgb.png"], "optipng.png"),
                     ("zopflipng", ["-q", "-y", "rgb.png", "zopfli.png"], "zopfli.png"))
            for tool, arguments, output in tools:
                key = tool.replace("png", "") if tool == "zopflipng" else tool
                if shutil.which(tool) and (work / "rgb.png").exists():
                    subprocess.run([tool, *arguments], cwd=work, check=True, capture_output=True)
                    sizes[key] = (work / output).stat().st_size
                else:
                    sizes[key] = None
            shown = {k: "-" if v is None else str(v) for k, v in sizes.items()}
            print(f"{len(message):>8} {shown['ours']:>6} {shown['optipng']:>12} {shown['zopfli']:>10} "
                  f"{shown['pillow']:>13}")


if __name__ == "__main__":
    main()
