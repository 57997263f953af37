#!/usr/bin/python3
"""Takes the README's screenshots from the real window under Xvfb.

    tools/readme_screenshots.py [BUILD_DIR]

Writes docs/screenshot.png (the welcome screen) and docs/decoded.png (a message
read back), driving the program with real key events.
"""
import sys
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
from harness import Session, welcome_screen  # noqa: E402
from test_program import make_message, result_screen  # noqa: E402

build = Path(sys.argv[1] if len(sys.argv) > 1 else SOURCE_DIR / "build").resolve()
with Session(build / "velmarrow") as session:
    session.start()
    session.focus()
    session.wait_for_screen(welcome_screen(), "the welcome screen")
    session.screenshot().save(SOURCE_DIR / "docs" / "screenshot.png")
    message = "Meet me at the old mill| at noon."
    make_message(session, message, "tea4two")
    session.key("2")
    session.type("tea4two")
    session.key("Return")
    session.wait_for_screen(result_screen(message.replace("|", ",")), "the decoded message")
    session.screenshot().save(SOURCE_DIR / "docs" / "decoded.png")
