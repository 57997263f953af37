#!/usr/bin/python3
"""The shell completions of packaging/completions, asked of each shell as a
user's TAB asks: bash (with bash-completion loaded) and fish through their
completion commands, zsh in a terminal of its own with compinit. Each
completes `velmarrow h`, `velmarrow read --` and a picture's file name.

    python3 -m unittest -v test_completions
"""
import os
import pty
import select
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

COMPLETIONS = Path(__file__).resolve().parents[2] / "packaging" / "completions"
BASH_COMPLETION = Path("/usr/share/bash-completion/bash_completion")
TIMEOUT_S = 20


class Completions(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="velmarrow-completions-"))
        for name in ("picture.png", "photo.BMP", "notes.txt"):
            (self.work / name).write_bytes(b"")
        (self.work / "pictures").mkdir()

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def check_answers(self, answers):
        self.assertEqual(answers["velmarrow h"], ["hide"])
        self.assertTrue({"--password-stdin", "--password-file", "--append"} <= set(answers["velmarrow read --"]),
                        answers["velmarrow read --"])
        self.assertNotIn("--message", answers["velmarrow read --"])
        pictures = answers["velmarrow read p"]
        self.assertTrue({"picture.png", "photo.BMP"} <= set(pictures), pictures)
        self.assertNotIn("notes.txt", pictures)

    @unittest.skipUnless(shutil.which("bash") and BASH_COMPLETION.exists(), "needs bash-completion")
    def test_bash(self):
        script = f"""
source {BASH_COMPLETION}
source {COMPLETIONS / 'velmarrow.bash'}
for line in "velmarrow h" "velmarrow read --" "velmarrow read p"; do
    read -ra COMP_WORDS <<< "$line"
    COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1)); COMP_LINE=$line; COMP_POINT=${{#line}}
    _velmarrow velmarrow "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
    printf '%s\\t' "$line" "${{COMPREPLY[@]}}"; printf '\\n'
done
"""
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], cwd=self.work,
                                capture_output=True, text=True, timeout=TIMEOUT_S)
        self.assertEqual(result.returncode, 0, result.stderr)
        answers = {}
        for row in result.stdout.splitlines():
            line, *words = row.rstrip("\t").split("\t")
            answers[line] = words
        self.check_answers(answers)

    @unittest.skipUnless(shutil.which("fish"), "needs fish")
    def test_fish(self):
        answers = {}
        for line in ("velmarrow h", "velmarrow read --", "velmarrow read p"):
            result = subprocess.run(
                ["fish", "--no-config", "-c", f"source {COMPLETIONS / 'velmarrow.fish'}; complete -C '{line}'"],
                cwd=self.work, capture_output=True, text=True, timeout=TIMEOUT_S)
            self.assertEqual(result.returncode, 0, result.stderr)
            answers[line] = [row.split("\t")[0] for row in result.stdout.splitlines()]
        self.check_answers(answers)

    @unittest.skipUnless(shutil.which("zsh"), "needs zsh")
    def test_zsh(self):
        (self.work / ".zshrc").write_text(
            f"fpath=({COMPLETIONS} $fpath)\n"
            "autoload -Uz compinit && compinit -u -D\n"
            "zstyle ':completion:*' list-rows-first true\n"
            "unsetopt zle_bracketed_paste beep\n"
            "PROMPT='ready> '\n")
        answers = {}
        awaited = {"velmarrow h": ["velmarrow hide"],
                   "velmarrow read --": ["--password-stdin", "--password-file", "--append"],
                   "velmarrow read p": ["picture.png", "photo.BMP"]}
        for line, shown in awaited.items():
            screen = self.zsh_after_tab(line, shown)
            if line == "velmarrow h":
                answers[line] = ["hide"] if "velmarrow hide" in screen else [screen]
            else:
                answers[line] = screen.replace("\r", " ").replace("\n", " ").split()
        self.check_answers(answers)

    def zsh_after_tab(self, line, shown):
        """What an interactive zsh shows once the line and a TAB are typed,
        read until everything in `shown` is on the screen."""
        environment = {"HOME": str(self.work), "ZDOTDIR": str(self.work), "TERM": "dumb",
                       "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        pid, terminal = pty.fork()
        if pid == 0:
            os.chdir(self.work)
            os.execvpe("zsh", ["zsh", "-i"], environment)
        try:
            output = self.read_until(terminal, lambda text: "ready> " in text)
            os.write(terminal, line.encode() + b"\t")
            return self.read_until(terminal, lambda text: all(word in text for word in shown))
        finally:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            os.close(terminal)

    def read_until(self, terminal, done):
        text = ""
        deadline = time.monotonic() + TIMEOUT_S
        while time.monotonic() < deadline:
            ready, _, _ = select.select([terminal], [], [], max(deadline - time.monotonic(), 0))
            if not ready:
                break
            try:
                chunk = os.read(terminal, 4096)
            except OSError:
                break
            if not chunk:
                break
            text += chunk.decode(errors="replace")
            if done(text):
                return text
        self.assertTrue(done(text), f"zsh never showed what was waited for: {text!r}")
        return text


if __name__ == "__main__":
    unittest.main()
