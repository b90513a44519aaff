"""What the guide and the README say about msiexec, checked against the
package: every msiexec command they show writes a verbose log (/l*v), and
every property the guide's table lists is one the package takes from a
command line."""

import os
import re
import unittest

from msisupport import KIT
from support.standin import ROOT

DOCUMENTS = ("OPERATING.md", "README.md")


def msiexec_commands(text):
    """Each msiexec command with a switch (/i, /x, /f...) that a document
    shows, in code spans or code blocks."""
    spans = re.findall(r"```.*?```|`[^`\n]+`", text, re.S)
    return [m.group(0) for span in spans
            for m in re.finditer(r"msiexec(?:\.exe)?\s+/[ixfa]\S*[^\n`]*", span)]


class GuideTest(unittest.TestCase):
    def test_every_msiexec_command_logs(self):
        for name in DOCUMENTS:
            with open(os.path.join(ROOT, name), encoding="utf-8") as f:
                commands = msiexec_commands(f.read())
            for command in commands:
                with self.subTest(document=name, command=command):
                    self.assertIn("/l*v", command)

    def test_table_properties_are_taken(self):
        with open(os.path.join(ROOT, "OPERATING.md"), encoding="utf-8") as f:
            guide = f.read()
        with open(os.path.join(KIT, "make-msi"), encoding="utf-8") as f:
            secure = "".join(re.findall(r'secure\+?="([^"]*)"', f.read())).split(";")
        table = re.findall(r"^\| `([A-Z_]+)`(?:, `([A-Z_]+)`)*", guide, re.M)
        listed = {name for row in table for name in row if name}
        self.assertIn("KEY_FILE", listed)
        for name in sorted(listed):
            with self.subTest(name):
                self.assertIn(name, secure)

    def test_finder_sees_commands(self):
        # The check above would pass on a document it cannot read.
        cases = [("`msiexec /i a.msi /qn`", ["msiexec /i a.msi /qn"]),
                 ("```\nmsiexec /x {P} /qn /l*v x.log\n```", ["msiexec /x {P} /qn /l*v x.log"]),
                 ("put `start /wait` before `msiexec`", [])]
        for text, want in cases:
            with self.subTest(text):
                self.assertEqual(msiexec_commands(text), want)


if __name__ == "__main__":
    unittest.main()
