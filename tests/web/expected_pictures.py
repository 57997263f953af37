"""Writes the pictures and files that the web page test expects.

The screens and the bitmap come from the end-to-end tests of the desktop
program (tests/e2e), so the page is held to the same pixels and bytes. Reads a
JSON object from standard input, {"name": ["kind", arguments...]}, and writes
OUTDIR/name.rgb (800 x 600, 3 bytes a pixel, rows top to bottom) for a screen
or OUTDIR/name.bin for a file's bytes.
"""
import json
import sys
from pathlib import Path

E2E = Path(__file__).resolve().parents[1] / "e2e"
sys.path.insert(0, str(E2E))
from harness import Screen, welcome_screen  # noqa: E402
from test_program import (WHITE, expected_bitmap, instruction_screen, password_prompts,  # noqa: E402
                          read_password_screen, result_screen)

SCREENS = {
    "welcome": welcome_screen,
    "instructions": instruction_screen,
    # The instructions with a typed line on row 8.
    "typed": lambda message: instruction_screen().text(8, 1, WHITE, message),
    "password_prompt": lambda message: password_prompts(instruction_screen().text(8, 1, WHITE, message)),
    "convert_prompt": lambda: password_prompts(Screen()),
    "read_password": lambda masked: read_password_screen(int(masked)),
    "result": result_screen,
}


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, (kind, *args) in json.load(sys.stdin).items():
        if kind == "bitmap":
            (out / f"{name}.bin").write_bytes(expected_bitmap(*args))
        else:
            (out / f"{name}.rgb").write_bytes(SCREENS[kind](*args).image.tobytes())


if __name__ == "__main__":
    main()
