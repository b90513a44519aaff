"""Log lines on a console under Wine. With standard error on a terminal, Wine
gives the program a console, and prints what reaches it in the terminal's
encoding (UTF-8 here). Text written to a console as UTF-16 arrives intact;
UTF-8 bytes written to it as they are would be read in the console's code
page and come out garbled ("sitÃ©" or "sit├⌐")."""

import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import unittest

import winsupport
from winsupport import Site, log_messages, winpath

ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def run_on_terminal(site, command_line):
    """Runs with standard error on a wide pseudo-terminal; returns the status
    and what the terminal showed, without control sequences and CRs."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 500, 0, 0))
    try:
        proc = subprocess.Popen(
            ["wine", os.environ["OSTRELAY_LAUNCH"], "", command_line], cwd=site.root,
            env=winsupport.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=slave)
    finally:
        os.close(slave)
    shown = b""
    try:
        while select.select([master], [], [], winsupport.RUN_TIMEOUT)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every writer has gone
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(master)
    status = proc.wait(timeout=winsupport.RUN_TIMEOUT)
    return status, ESCAPE.sub(b"", shown).replace(b"\r", b"")


class ConsoleTest(unittest.TestCase):
    def test_log_lines_reach_a_console_as_unicode(self):
        site = Site(self, subdir="sité €")
        status, shown = run_on_terminal(site, '"sité €\\ostrelay.exe" -metadata "ñ.json"')
        self.assertEqual(status, 1)
        messages = log_messages(shown)
        self.assertEqual(messages[0], "Directory of binary: " + winpath(site.dir))
        self.assertRegex(messages[-1], r"^Error reading metadata file ñ\.json: open ñ\.json: ")


if __name__ == "__main__":
    unittest.main()
