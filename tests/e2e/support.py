"""Helpers for the end-to-end tests of the ostrelay binary.

Every test runs a copy of the real binary from a temporary directory that
holds its identity and settings files, against servers on loopback only:

  Site             the temporary directory, the copy of the binary, its files,
                   and run() to start it with given arguments, cwd and env.
  RecordingServer  a loopback HTTP server that answers each request with the
                   next canned reply of a script and records its exact bytes.
  Standin          the stand-in cloud (tools/standin/standin.py) on a free port.
  wire()           the exact bytes of an HTTP/1.1 request, for comparisons.

Children never see proxy variables unless a test sets them, and run with a
fixed time zone east of UTC so that the log time stamps prove local time.
"""

import calendar
import gzip
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STANDIN = os.path.join(ROOT, "tools", "standin", "standin.py")

DEFAULT_SERVICE_URL = os.environ.get(
    "OSTRELAY_DEFAULT_SERVICE_URL", "https://cloudservices.plinthwise.com"
)
USER_AGENT = "ostrelay/0.1.0"

# Variables the shared HTTP client reads; children get none of them unless a
# test passes them explicitly.
CLIENT_VARIABLES = (
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
    "ALL_PROXY", "all_proxy", "REQUEST_METHOD",
)

# POSIX zone text for UTC+05:30; needs no zone database.
CHILD_TZ = "OST-05:30"
CHILD_UTC_OFFSET = 5 * 3600 + 30 * 60

SEGMENT_ID = "SEG-7"
CUSTOMER_ID = "CUST-42"
POSTCODE = "AB1 2CD"
IDENTITY = "segment-id=%s\ncustomer-id=%s\npostcode=%s\n" % (SEGMENT_ID, CUSTOMER_ID, POSTCODE)

# A shared-access signature with escapes that must travel unchanged, and a
# marker that must never show in any output.
SIG_MARKER = "Zm9vc2VjcmV0c2ln"
SAS = "sv=2023-11-03&sr=f&sp=cw&se=2030-01-01T00%3A00%3A00Z&sig=" + SIG_MARKER + "%2B%2F%3D"
API_KEY = "k3y-S3cret-Value"

RUN_TIMEOUT = 30  # seconds for one run of the binary
STAMP = re.compile(r"(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) ")


def binary():
    path = os.environ.get("OSTRELAY_BIN")
    if not path or not os.path.isfile(path):
        raise AssertionError(
            "OSTRELAY_BIN must name the built ostrelay binary (ctest sets it); got %r" % path
        )
    return path


def settings_for(url):
    """A settings file naming url as the service address."""
    return "cloud.service-url=%s\n" % url


def wire(*lines, body=b""):
    """The bytes of one HTTP/1.1 request: the lines joined by CRLF, an empty line, the body."""
    head = "".join(line + "\r\n" for line in lines) + "\r\n"
    return head.encode("utf-8") + body


def job_request(port, metadata=b"", key="", segment=SEGMENT_ID, customer=CUSTOMER_ID,
                postcode=POSTCODE, path="/api/job/create"):
    return wire(
        "POST %s HTTP/1.1" % path,
        "Host: 127.0.0.1:%d" % port,
        "User-Agent: " + USER_AGENT,
        "Content-Length: %d" % len(metadata),
        "Authorization: " + key,
        "X-Postcode: " + postcode,
        "X-Vqt-Uk-Customer-Id: " + customer,
        "X-Vqt-Uk-Segment-Id: " + segment,
        "Accept-Encoding: gzip",
        body=metadata,
    )


def create_request(port, target):
    return wire(
        "PUT %s&resource=file HTTP/1.1" % target,
        "Host: 127.0.0.1:%d" % port,
        "User-Agent: " + USER_AGENT,
        "Content-Length: 0",
        "Accept-Encoding: gzip",
    )


def append_request(port, target, content):
    length = ["Content-Length: %d" % len(content)] if content else []
    return wire(
        "PATCH %s&action=append&position=0 HTTP/1.1" % target,
        "Host: 127.0.0.1:%d" % port,
        "User-Agent: " + USER_AGENT,
        *length,
        "Content-Type: application/octet-stream",
        "Accept-Encoding: gzip",
        body=content,
    )


def flush_request(port, target, size):
    return wire(
        "PATCH %s&action=flush&position=%d&close=true HTTP/1.1" % (target, size),
        "Host: 127.0.0.1:%d" % port,
        "User-Agent: " + USER_AGENT,
        "Content-Length: 0",
        "Accept-Encoding: gzip",
    )


def identity_lines(directory, segment=SEGMENT_ID, customer=CUSTOMER_ID, postcode=POSTCODE):
    """The first log messages of every run that gets past the identity file."""
    return [
        "Directory of binary: " + directory,
        "Segment ID: " + segment,
        "Customer ID: " + customer,
        "Postcode: " + postcode,
    ]


def closed_port():
    """A loopback port with nothing listening on it (just released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# -- replies ----------------------------------------------------------------

REASONS = {
    200: "OK", 201: "Created", 202: "Accepted", 204: "No Content", 301: "Moved Permanently",
    302: "Found", 307: "Temporary Redirect", 308: "Permanent Redirect", 400: "Bad Request",
    403: "Forbidden", 404: "Not Found", 409: "Conflict", 500: "Internal Server Error",
}


def reply(status, body=b"", fields=()):
    """A complete HTTP/1.1 response with a Content-Length."""
    if isinstance(body, str):
        body = body.encode("utf-8")
    head = "HTTP/1.1 %d %s\r\n" % (status, REASONS.get(status, "Status"))
    for name, value in fields:
        head += "%s: %s\r\n" % (name, value)
    if status != 204:
        head += "Content-Length: %d\r\n" % len(body)
    return head.encode("latin-1") + b"\r\n" + body


def job_reply(url, sas=SAS, status=200):
    return reply(status, json.dumps({"FileUploadUrl": url, "Sas": sas}),
                 [("Content-Type", "application/json; charset=utf-8")])


def gzip_reply(status, body, fields=()):
    return reply(status, gzip.compress(body.encode("utf-8") if isinstance(body, str) else body),
                 [("Content-Encoding", "gzip"), *fields])


# Close the connection instead of answering.
HANG_UP = object()


# -- running the binary -----------------------------------------------------

def child_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in CLIENT_VARIABLES}
    env["TZ"] = CHILD_TZ
    env.update(extra or {})
    return env


class Run:
    """The outcome of one run: exit status, standard output and standard error."""

    def __init__(self, args, status, stdout, stderr, started, ended):
        self.args = args
        self.status = status
        self.stdout = stdout
        self.stderr = stderr.decode("utf-8", "surrogateescape")
        self._window = (int(started) - 1, int(ended) + 1)

    def __repr__(self):
        return "Run(%r, status=%d)\n--- stderr ---\n%s" % (self.args, self.status, self.stderr)

    @property
    def log(self):
        """The log messages, time stamps checked and stripped. A line without a
        time stamp continues the message before it (multi-line error texts)."""
        if self.stderr and not self.stderr.endswith("\n"):
            raise AssertionError("stderr does not end with a line feed:\n" + self.stderr)
        messages = []
        for line in self.stderr.split("\n")[:-1]:
            match = STAMP.match(line)
            if match is None:
                if not messages:
                    raise AssertionError("stderr does not start with a log line:\n" + self.stderr)
                messages[-1] += "\n" + line
                continue
            self._check_stamp(match, line)
            messages.append(line[match.end():])
        return messages

    def _check_stamp(self, match, line):
        fields = [int(x) for x in match.groups()]
        try:
            local = calendar.timegm(tuple(fields) + (0, 0, 0))
        except ValueError:
            raise AssertionError("impossible time stamp in: " + line)
        utc = local - CHILD_UTC_OFFSET
        low, high = self._window
        if not low <= utc <= high:
            raise AssertionError("time stamp is not the local time of the run: " + line)


class Site:
    """A temporary directory holding a copy of the binary and its files."""

    def __init__(self, test, identity=IDENTITY, settings=None):
        self.test = test
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="ostrelay-e2e-"))
        test.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.exe = os.path.join(self.dir, "ostrelay")
        shutil.copy2(binary(), self.exe)
        if identity is not None:
            self.write("vqt-uk.id", identity)
        if settings is not None:
            self.write("ostrelay.properties", settings)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        return path

    def run(self, *args, cwd=None, argv0=None, env=None, executable="", timeout=RUN_TIMEOUT):
        """Runs the copy with args. argv0 is the program argument (default: the
        copy's absolute path); executable="" runs the copy, None looks argv0
        up on the PATH of env."""
        argv = [self.exe if argv0 is None else argv0, *args]
        started = time.time()
        try:
            done = subprocess.run(
                argv,
                executable=self.exe if executable == "" else executable,
                cwd=cwd or self.dir,
                env=child_env(env),
                stdin=subprocess.DEVNULL,
                capture_output=True,
                timeout=timeout,
            )
        except subprocess.TimeoutExpired as expired:
            raise AssertionError(
                "ostrelay %r ran longer than %ds; stderr so far:\n%s"
                % (args, timeout, (expired.stderr or b"").decode("utf-8", "replace"))
            )
        run = Run(argv, done.returncode, done.stdout, done.stderr, started, time.time())
        self.test.assertEqual(run.stdout, b"", "standard output must stay empty")
        return run


# -- the recording server ---------------------------------------------------

class Recorded:
    """One request as received: its raw bytes and the connection it came on."""

    def __init__(self, raw, head_length, conn):
        self.raw = raw
        self.head = raw[:head_length].decode("latin-1")
        self.body = raw[head_length:]
        self.conn = conn

    @property
    def request_line(self):
        return self.head.split("\r\n", 1)[0]

    def __repr__(self):
        return "Recorded(conn=%d, %r)" % (self.conn, self.raw[:2000])


class LoopbackServer:
    """Listens on a free port of 127.0.0.1 and serves each connection on its
    own thread (self._serve(conn, index), index counting connections from 0);
    closed, with every connection, when the test ends."""

    connection_timeout = RUN_TIMEOUT

    def __init__(self, test):
        self.closed = False
        self._lock = threading.Lock()
        self._conns = []
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()
        test.addCleanup(self.close)

    def close(self):
        self.closed = True
        for conn in [self._sock] + self._conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    def _accept(self):
        while not self.closed:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            conn.settimeout(self.connection_timeout)
            with self._lock:
                index = len(self._conns)
                self._conns.append(conn)
            threading.Thread(target=self._serve, args=(conn, index), daemon=True).start()


class RecordingServer(LoopbackServer):
    """HTTP on 127.0.0.1: records each request's exact bytes and answers it
    with the next canned reply (bytes, a callable taking the Recorded request,
    or HANG_UP). Requests beyond the script get 500. Connections are kept
    open unless a reply says "Connection: close"."""

    connection_timeout = 20

    def __init__(self, test, replies=()):
        self.replies = list(replies)
        self.requests = []
        super().__init__(test)
        self.url = "http://127.0.0.1:%d" % self.port

    def raw_requests(self):
        return [r.raw for r in self.requests]

    def _serve(self, conn, index):
        buffer = b""
        try:
            while True:
                request, buffer = self._read_request(conn, buffer, index)
                if request is None:
                    return
                with self._lock:
                    self.requests.append(request)
                    answer = self.replies.pop(0) if self.replies else reply(500, "unscripted")
                if callable(answer):
                    answer = answer(request)
                if answer is HANG_UP:
                    return
                conn.sendall(answer)
                head = answer.split(b"\r\n\r\n", 1)[0].lower()
                if b"\r\nconnection: close" in head:
                    return
        except OSError:
            return
        finally:
            conn.close()

    @staticmethod
    def _read_request(conn, buffer, index):
        def more():
            data = conn.recv(1 << 20)
            if not data:
                raise EOFError
            return data

        try:
            while b"\r\n\r\n" not in buffer:
                if len(buffer) > 1 << 16:
                    return None, b""
                buffer += more()
        except EOFError:
            return None, b""
        head_length = buffer.index(b"\r\n\r\n") + 4
        head = buffer[:head_length].decode("latin-1").lower()
        length = re.search(r"\r\ncontent-length: *(\d+)", head)
        chunked = re.search(r"\r\ntransfer-encoding: *chunked", head)
        try:
            if chunked:
                # Keep the raw chunked framing; the body ends with the last chunk.
                end = head_length
                while True:
                    while b"\r\n" not in buffer[end:]:
                        buffer += more()
                    line_end = buffer.index(b"\r\n", end)
                    size = int(buffer[end:line_end].split(b";")[0], 16)
                    end = line_end + 2 + size + 2
                    if size == 0:
                        break
                    while len(buffer) < end:
                        buffer += more()
                while len(buffer) < end:
                    buffer += more()
            else:
                end = head_length + (int(length.group(1)) if length else 0)
                while len(buffer) < end:
                    buffer += more()
        except EOFError:
            end = len(buffer)
        return Recorded(buffer[:end], head_length, index), buffer[end:]


# -- the stand-in cloud -----------------------------------------------------

class Standin:
    """The stand-in cloud on a free loopback port, stopped at cleanup."""

    def __init__(self, test, out_dir, *options):
        self.out_dir = out_dir
        self.log_path = os.path.join(out_dir, "standin.log")
        os.makedirs(out_dir, exist_ok=True)
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [sys.executable, STANDIN, "--port", "0", "--dir", out_dir, *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self._log,
            env=child_env(),
        )
        test.addCleanup(self.stop)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline().decode() if ready else ""
        match = re.search(r"listening on (http://127\.0\.0\.1:(\d+))", line)
        if not match:
            raise AssertionError("the stand-in did not start: %r\n%s" % (line, self.log()))
        self.url = match.group(1)
        self.port = int(match.group(2))

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def deliveries(self):
        """Paths of the delivered files, by job folder."""
        found = []
        for job in sorted(os.listdir(self.out_dir)):
            folder = os.path.join(self.out_dir, job)
            if os.path.isdir(folder):
                found += [os.path.join(folder, n) for n in sorted(os.listdir(folder))
                          if n not in ("metadata", "job.json") and not n.endswith(".part")]
        return found

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self._log.close()
