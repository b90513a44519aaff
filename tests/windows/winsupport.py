"""Running ostrelay.exe under Wine against servers on loopback; the servers,
the stand-in cloud and the site's identity come from the kit (tests/support).

scripts/build-windows sets OSTRELAY_EXE (the built exe), OSTRELAY_LAUNCH
(tests/windows/launch.c built for Windows) and WINEPREFIX (a prefix that
already exists, with `wineserver -p` running).

  Site          a temporary directory with a copy of the exe and its identity
                file, and run() to start the copy under Wine with a command line
                written exactly as a command interpreter would write it.
  run_helper    subprocess.run for Wine's own programs (`wine reg ...`), tried
                once more, saying so, when Wine fails as it does under load
                (support.winehelper).

Wine's message texts differ from those of Windows ("File not found." against
"The system cannot find the file specified."), so system texts are matched
by their shape only.
"""

import fcntl
import os
import pty
import re
import select
import struct
import shutil
import subprocess
import sys
import tempfile
import termios

# The suite runs outside CTest (python3 -m unittest discover -s tests/windows):
# the kit's folder goes on the path here.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The kit's names that the Windows tests use, from here.
from support.identity import IDENTITY, IDENTITY_LINES  # noqa: E402
from support.proxy import RecordingProxy  # noqa: E402
from support.server import SilentServer, free_port  # noqa: E402
from support.standin import ROOT, Standin  # noqa: E402
from support.winehelper import run as run_helper  # noqa: E402,F401

RUN_TIMEOUT = 90  # seconds for one run under Wine

# Variables the HTTP client reads; children get none unless a test sets them.
CLIENT_VARIABLES = {
    "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "REQUEST_METHOD",
}

USAGE = (
    "Usage of %s:\n"
    "  -input string\n    \tInput file path\n"
    "  -key string\n    \tPlinthwise Cloud Services API key\n"
    "  -metadata string\n    \tMetadata file path\n"
    "  -verify\n    \tVerify the MD5Sum of the file uploaded to VQT\n"
)

LOG_LINE = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)")

# A system text: one line, no trailing line end, and not the fallback that
# stands for "no message for this code".
SYSTEM_TEXT = r"(?!winapi error #)[^\r\n]*[^\s]"


def _required(name):
    value = os.environ.get(name)
    if not value or not os.path.exists(value):
        raise AssertionError("%s must name an existing file (scripts/build-windows sets it); got %r"
                             % (name, value))
    return value


def winpath(path):
    """The Windows form of a host path: Wine maps / to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k.upper() not in CLIENT_VARIABLES}
    env.update(WINEDEBUG="-all", LC_ALL="C.UTF-8")
    env.update(extra or {})
    return env


def launch(command_line):
    """The argument list that starts the exe through launch.exe with exactly
    command_line as its command line."""
    return ["wine", _required("OSTRELAY_LAUNCH"), "", command_line]


_ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def run_on_terminal(site, command_line):
    """Runs with standard error on a wide pseudo-terminal, for which Wine
    gives the program a console; returns the status and what the terminal
    showed, without control sequences and CRs."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 500, 0, 0))
    try:
        proc = subprocess.Popen(launch(command_line), cwd=site.root, env=wine_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=slave)
    finally:
        os.close(slave)
    shown = b""
    try:
        while select.select([master], [], [], RUN_TIMEOUT)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every writer has gone
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(master)
    status = proc.wait(timeout=RUN_TIMEOUT)
    return status, _ESCAPE.sub(b"", shown).replace(b"\r", b"")


def log_messages(stderr):
    """The messages of the log lines in stderr; every line must carry a stamp."""
    text = stderr.decode("utf-8")
    assert text.endswith("\n"), "log output does not end with a line feed: %r" % text
    messages = []
    for line in text[:-1].split("\n"):
        m = LOG_LINE.fullmatch(line)
        assert m, "not a log line: %r" % line
        messages.append(m.group(1))
    return messages


class Site:
    """A directory (under a temporary root) holding a copy of the exe."""

    def __init__(self, test, subdir="site", identity=IDENTITY, settings=None):
        self.root = tempfile.mkdtemp(prefix="ostrelay-win-")
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.dir = os.path.join(self.root, subdir)
        os.makedirs(self.dir)
        self.exe = os.path.join(self.dir, "ostrelay.exe")
        shutil.copyfile(_required("OSTRELAY_EXE"), self.exe)
        if identity is not None:
            self.write("vqt-uk.id", identity)
        if settings is not None:
            self.write("ostrelay.properties", settings)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, name, content, base=None):
        path = os.path.join(base or self.dir, name)
        with open(path, "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)
        return path

    def run(self, command_line, cwd=None, env=None, application=""):
        """Runs command_line as written, from cwd (default: the root)."""
        return subprocess.run(
            ["wine", _required("OSTRELAY_LAUNCH"), application, command_line],
            cwd=cwd or self.root, env=wine_env(env), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
