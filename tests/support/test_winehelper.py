"""winehelper.run against a stand-in for wine: a script on PATH that answers
each try as the case says (status and output), and counts the tries."""

import contextlib
import io
import os
import shutil
import subprocess
import tempfile
import unittest

from support import winehelper

# A stand-in for wine: try N (from 1) answers with line N of $ANSWERS,
# "STATUS|STDOUT|STDERR"; every try is counted in $TRIES.
STAND_IN = """#!/bin/sh
n=$(($(cat "$TRIES" 2>/dev/null || echo 0) + 1))
echo "$n" >"$TRIES"
line=$(sed -n "${n}p" "$ANSWERS")
status=${line%%|*}; rest=${line#*|}
out=${rest%%|*}; err=${rest#*|}
[ -n "$out" ] && printf '%s\\n' "$out"
[ -n "$err" ] && printf '%s\\n' "$err" >&2
exit "${status:-0}"
"""

OK = "0|ok|"
SILENT_1 = "1||"
CLIENT_ERROR = "1||wine client error:0: write: Bad file descriptor"
REAL = "1||ERROR: Invalid key name."

REG_ADD = ["wine", "reg", "add", "HKCU\\Software\\x", "/v", "v", "/t", "REG_BINARY", "/d", "00"]
EXE = ["wine", "Z:\\site\\ostrelay.exe", "-key", "k"]

# name, args, the answers of the tries, the status returned, tries, retried
CASES = [
    ("reg succeeds", REG_ADD, [OK], 0, 1, False),
    ("reg: status 1, no output, then success", REG_ADD, [SILENT_1, OK], 0, 2, True),
    ("reg: Wine's client error, then success", REG_ADD, [CLIENT_ERROR, OK], 0, 2, True),
    ("reg: status 1, no output, twice", REG_ADD, [SILENT_1, SILENT_1, OK], 1, 2, True),
    ("reg: a real failure is not retried", REG_ADD, [REAL, OK], 1, 1, False),
    ("reg: another status is not retried", REG_ADD, ["2||", OK], 2, 1, False),
    ("cmd under its Windows path", ["wine", "C:\\windows\\system32\\CMD.EXE", "/c", "exit"],
     [SILENT_1, OK], 0, 2, True),
    ("the program under test is never retried", EXE, [SILENT_1, OK], 1, 1, False),
    ("nor a script that cmd runs", ["wine", "cmd", "/c", "C:\\ostrelay\\ostrelay-task.cmd"],
     [SILENT_1, OK], 1, 1, False),
]


class WineHelperTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ostrelay-winehelper-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        wine = os.path.join(self.dir, "wine")
        with open(wine, "w") as f:
            f.write(STAND_IN)
        os.chmod(wine, 0o755)
        self.tries = os.path.join(self.dir, "tries")
        self.answers = os.path.join(self.dir, "answers")

    def run_case(self, args, answers, **kwargs):
        with open(self.answers, "w") as f:
            f.write("\n".join(answers) + "\n")
        if os.path.exists(self.tries):
            os.remove(self.tries)
        env = dict(os.environ, PATH=self.dir + os.pathsep + os.environ["PATH"],
                   TRIES=self.tries, ANSWERS=self.answers)
        said = io.StringIO()
        with contextlib.redirect_stderr(said):
            done = winehelper.run(args, env=env, **kwargs)
        with open(self.tries) as f:
            tries = int(f.read())
        return done, tries, said.getvalue()

    def test_retried_once_when_wine_fails_under_load(self):
        for name, args, answers, status, tries, retried in CASES:
            for output in ("captured", "discarded"):
                with self.subTest(name, output=output):
                    streams = ({"capture_output": True} if output == "captured" else
                               {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL})
                    done, seen, said = self.run_case(args, answers, **streams)
                    self.assertEqual((done.returncode, seen), (status, tries))
                    if retried:
                        self.assertRegex(said, r"^winehelper: `wine .*` ended with status 1 "
                                               r"\(.*\), as Wine does under load; trying it "
                                               r"once more\n$")
                    else:
                        self.assertEqual(said, "")
                    if output == "discarded":
                        self.assertIsNone(done.stdout)

    def test_check_applies_to_the_last_try(self):
        with self.assertRaises(subprocess.CalledProcessError):
            self.run_case(REG_ADD, [SILENT_1, SILENT_1], capture_output=True, check=True)
        done, tries, _ = self.run_case(REG_ADD, [SILENT_1, OK], capture_output=True, check=True)
        self.assertEqual((done.returncode, tries, done.stdout), (0, 2, b"ok\n"))


if __name__ == "__main__":
    unittest.main()
