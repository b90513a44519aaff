"""Helpers for running ostrelay.exe under Wine against servers on loopback.

scripts/build-windows sets OSTRELAY_EXE (the built exe), OSTRELAY_LAUNCH
(tests/windows/launch.c built for Windows) and WINEPREFIX (a prefix that
already exists, with `wineserver -p` running).

  Site          a temporary directory with a copy of the exe and its identity
                file, and run() to start the copy under Wine with a command line
                written exactly as a command interpreter would write it.
  Standin       the stand-in cloud (tools/standin/standin.py) on a free port.
  MappingProxy  an HTTP forward proxy that records the request lines it gets
                and sends every request on to one loopback port, whatever host
                it names.

Wine's message texts differ from those of Windows ("File not found." against
"The system cannot find the file specified."), so system texts are matched
by their shape only.
"""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STANDIN = os.path.join(ROOT, "tools", "standin", "standin.py")

RUN_TIMEOUT = 90  # seconds for one run under Wine

# Variables the HTTP client reads; children get none unless a test sets them.
CLIENT_VARIABLES = {
    "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "REQUEST_METHOD",
}

IDENTITY = "segment-id=SEG-7\ncustomer-id=CUST-42\npostcode=AB1 2CD\n"
IDENTITY_LINES = ["Segment ID: SEG-7", "Customer ID: CUST-42", "Postcode: AB1 2CD"]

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


class Standin:
    """tools/standin/standin.py on a free loopback port."""

    def __init__(self, test):
        self.out = tempfile.mkdtemp(prefix="ostrelay-standin-")
        test.addCleanup(shutil.rmtree, self.out, ignore_errors=True)
        self.proc = subprocess.Popen(
            ["python3", STANDIN, "--port", "0", "--dir", self.out],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        line = self.proc.stdout.readline()
        m = re.match(r"listening on (http://127\.0\.0\.1:(\d+))", line)
        assert m, "stand-in did not start: %r" % line
        self.url, self.port = m.group(1), int(m.group(2))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.log = self.proc.communicate(timeout=10)[1]
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.log = self.proc.communicate()[1]

    def jobs(self):
        """Per job folder: the metadata it was created with and the delivered
        file (None while nothing was delivered)."""
        found = []
        for name in sorted(os.listdir(self.out)):
            folder = os.path.join(self.out, name)
            with open(os.path.join(folder, "metadata"), "rb") as f:
                metadata = f.read()
            delivered = None
            if os.path.exists(os.path.join(folder, "upload.bin")):
                with open(os.path.join(folder, "upload.bin"), "rb") as f:
                    delivered = f.read()
            found.append((metadata, delivered))
        return found


def _read_head(conn, buffered):
    while b"\r\n\r\n" not in buffered:
        chunk = conn.recv(65536)
        if not chunk:
            return None, buffered
        buffered += chunk
    head, rest = buffered.split(b"\r\n\r\n", 1)
    return head, rest


def _content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


class MappingProxy:
    """A forward proxy on loopback that records request lines and sends each
    request, in origin form, to 127.0.0.1:target_port on a new connection."""

    def __init__(self, test, target_port):
        self.target_port = target_port
        self.request_lines = []
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.url = "http://127.0.0.1:%d" % self.port
        test.addCleanup(self.sock.close)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        buffered = b""
        with conn:
            while True:
                head, buffered = _read_head(conn, buffered)
                if head is None:
                    return
                length = _content_length(head)
                while len(buffered) < length:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    buffered += chunk
                body, buffered = buffered[:length], buffered[length:]
                lines = head.split(b"\r\n")
                self.request_lines.append(lines[0].decode("latin-1"))
                method, target, version = lines[0].split(b" ")
                origin = re.sub(rb"^[a-z]+://[^/]*", b"", target) or b"/"
                fields = [l for l in lines[1:] if not l.lower().startswith(b"connection:")]
                upstream_request = b"\r\n".join(
                    [b" ".join([method, origin, version])] + fields + [b"Connection: close"]
                ) + b"\r\n\r\n" + body
                with socket.create_connection(("127.0.0.1", self.target_port)) as upstream:
                    upstream.sendall(upstream_request)
                    reply = b""
                    while True:
                        chunk = upstream.recv(65536)
                        if not chunk:
                            break
                        reply += chunk
                conn.sendall(reply)


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.create_server(("127.0.0.1", 0)) as s:
        return s.getsockname()[1]


class SilentServer:
    """Accepts TCP connections on loopback and never says a word."""

    def __init__(self, test):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.held = []
        test.addCleanup(self.close)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.held.append(self.sock.accept()[0])
            except OSError:
                return

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()
