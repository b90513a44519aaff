"""Helpers for the integration tests of the shared HTTP client.

The tests drive http_probe (built beside the binary), which sends requests
through the client and prints one JSON line per request. Everything listens
on loopback only:

  probe()          runs http_probe with a clean environment and returns its results.
  Recorder         an HTTP/1.1 server that records the exact bytes of each request
                   and answers from a script of replies.
  Nginx, Tinyproxy, Microsocks
                   the real servers, configured in a temporary directory and
                   started on free ports; install_packages() brings them in.
  Certificates     a CA made at test time, with server certificates.

UPSTREAM is a host name that resolves to 127.0.0.1 without being "localhost",
so that requests to it go through a proxy; use_upstream_name() adds it to
/etc/hosts when missing.
"""

import gzip
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

BUILD_DIR = os.environ.get("OSTRELAY_BUILD_DIR", "")
PROBE = os.path.join(BUILD_DIR, "http_probe")
USER_AGENT = b"ostrelay/0.1.0"
UPSTREAM = "ostrelay-upstream.test"

# Variables that steer proxies, in libcurl or in the client; a child sees
# only those a test passes.
PROXY_VARIABLES = (
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
    "ALL_PROXY", "all_proxy", "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR",
)

WAIT = 20.0  # seconds: the bound of every wait for a server


def probe(*args, env=None, timeout=60):
    """Runs http_probe; returns (results, exit status, stderr text)."""
    child_env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    child_env.update(env or {})
    done = subprocess.run([PROBE, *args], env=child_env, capture_output=True, timeout=timeout)
    stderr = done.stderr.decode("utf-8", "replace")
    if "Sanitizer" in stderr or "runtime error:" in stderr:
        raise AssertionError("http_probe: " + stderr)
    results = [json.loads(line) for line in done.stdout.decode("ascii").splitlines()]
    for result in results:
        if "body" in result:
            result["body"] = result["body"].encode("latin-1")
    return results, done.returncode, stderr


def wire(request_line, *fields, body=b""):
    """The exact bytes of a request head and body."""
    head = [request_line.encode() if isinstance(request_line, str) else request_line]
    for field in fields:
        head.append(field.encode() if isinstance(field, str) else field)
    return b"\r\n".join(head) + b"\r\n\r\n" + body


def reply(status, body=b"", fields=(), length=True):
    """A response; fields are (name, value) pairs written in order."""
    lines = [b"HTTP/1.1 %d Status" % status]
    for name, value in fields:
        lines.append(name.encode() + b": " + (value.encode() if isinstance(value, str) else value))
    if length:
        lines.append(b"Content-Length: %d" % len(body))
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


def gzip_reply(status, text, encoding="gzip"):
    return reply(status, gzip.compress(text), [("Content-Encoding", encoding)])


class Closing(bytes):
    """A reply after which the server closes the connection."""


def redirect(status, location=None, body=b""):
    return reply(status, body, [] if location is None else [("Location", location)])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process=None, host="127.0.0.1"):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError("server exited with status %d" % process.returncode)
        try:
            with socket.create_connection((host, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d" % port)


class Recorded:
    """One request as it arrived: its bytes, and the connection it came on."""

    def __init__(self, raw, connection):
        self.raw = raw
        self.connection = connection

    @property
    def request_line(self):
        return self.raw.split(b"\r\n", 1)[0]

    def field(self, name):
        head = self.raw.split(b"\r\n\r\n", 1)[0]
        for line in head.split(b"\r\n")[1:]:
            key, _, value = line.partition(b":")
            if key.lower() == name.lower().encode():
                return value.strip()
        return None

    def __repr__(self):
        return "Recorded(%r)" % self.raw


class Recorder:
    """A loopback HTTP/1.1 server that plays replies in order and records requests.

    A reply is bytes, or a callable taking the Recorded request and returning
    bytes. Connections stay open between requests, except after a Closing
    reply. When the script runs out, the server answers 500.
    """

    def __init__(self, test, replies=(), host="127.0.0.1"):
        self.replies = list(replies)
        self.requests = []
        self.connections = 0
        self._lock = threading.Lock()
        self._sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self._sock.bind((host, 0))
        self._sock.listen(16)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()
        # A test, or a test class for a server that its tests share.
        (test.addClassCleanup if isinstance(test, type) else test.addCleanup)(self.close)

    def reset(self, replies=()):
        """Starts a new script and forgets the requests recorded so far."""
        with self._lock:
            self.replies = list(replies)
            self.requests = []

    def url(self, path="/", host="127.0.0.1"):
        return "http://%s:%d%s" % (host, self.port, path)

    def raw_requests(self):
        with self._lock:
            return [r.raw for r in self.requests]

    def close(self):
        self._stop.set()
        for thread in self._threads:
            thread.join(timeout=WAIT)
        self._sock.close()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.connections += 1
                index = self.connections
            thread = threading.Thread(target=self._serve, args=(conn, index), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _serve(self, conn, index):
        conn.settimeout(0.2)
        buffer = b""
        with conn:
            while not self._stop.is_set():
                raw, buffer = self._read_request(conn, buffer)
                if raw is None:
                    return
                request = Recorded(raw, index)
                with self._lock:
                    self.requests.append(request)
                    answer = self.replies.pop(0) if self.replies else reply(500)
                if callable(answer):
                    answer = answer(request)
                try:
                    conn.sendall(answer)
                except OSError:
                    return
                if isinstance(answer, Closing):
                    return

    def _read_request(self, conn, buffer):
        """Reads one request; returns (raw bytes, rest) or (None, b"") at the end."""

        def more():
            while not self._stop.is_set():
                try:
                    data = conn.recv(1 << 20)
                except socket.timeout:
                    continue
                except OSError:
                    return b""
                return data
            return b""

        while b"\r\n\r\n" not in buffer:
            data = more()
            if not data:
                return None, b""
            buffer += data
        head, _, rest = buffer.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(rest) < length:
            data = more()
            if not data:
                return None, b""
            rest += data
        return head + b"\r\n\r\n" + rest[:length], rest[length:]


class StallServer:
    """Accepts connections and never says a word (a stuck TLS handshake)."""

    def __init__(self, test):
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        test.addCleanup(self._sock.close)


# --- Real servers ------------------------------------------------------------

def install_packages(*packages):
    """Installs Debian packages whose commands are missing (we run as root)."""
    commands = {"nginx": "nginx", "tinyproxy": "tinyproxy", "microsocks": "microsocks",
                "openssl": "openssl"}
    missing = [p for p in packages if shutil.which(commands.get(p, p)) is None
               and not os.path.exists("/usr/sbin/" + commands.get(p, p))]
    if not missing:
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing]
    if subprocess.run(install, env=env, capture_output=True, timeout=600).returncode != 0:
        subprocess.run(["apt-get", "update", "-qq"], env=env, capture_output=True, timeout=600)
        subprocess.run(install, env=env, check=True, capture_output=True, timeout=600)


def use_upstream_name():
    """Makes UPSTREAM resolve to 127.0.0.1 (adds it to /etc/hosts if missing)."""
    try:
        if socket.gethostbyname(UPSTREAM) == "127.0.0.1":
            return
    except OSError:
        pass
    with open("/etc/hosts", "a") as hosts:
        hosts.write("\n127.0.0.1 %s\n" % UPSTREAM)


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=120)


class Certificates:
    """A CA made at test time, and server certificates it signs.

    ca_file trusts the CA; other_ca_file trusts an unrelated CA only.
    server(names) gives (certificate, key) paths for the DNS names and
    addresses given.
    """

    def __init__(self, directory):
        self.dir = directory
        self.ca_file = self._ca("ca", "ostrelay test CA")
        self.other_ca_file = self._ca("other", "unrelated CA")
        self._count = 0

    def _ca(self, name, subject):
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                 "-subj", "/CN=" + subject, "-keyout", name + ".key", "-out", name + ".pem",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.dir)
        return os.path.join(self.dir, name + ".pem")

    def server(self, *names):
        self._count += 1
        base = "server%d" % self._count
        alt = ",".join(("IP:" if n[0].isdigit() or ":" in n else "DNS:") + n for n in names)
        with open(os.path.join(self.dir, base + ".ext"), "w") as ext:
            ext.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n"
                      "basicConstraints=CA:FALSE\n" % alt)
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + names[0],
                 "-keyout", base + ".key", "-out", base + ".csr", cwd=self.dir)
        _openssl("x509", "-req", "-in", base + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", base + ".ext",
                 "-out", base + ".pem", cwd=self.dir)
        return os.path.join(self.dir, base + ".pem"), os.path.join(self.dir, base + ".key")

    def self_signed(self, *names):
        """(certificate, key) paths of a certificate for the names given that
        signs itself: no CA vouches for it."""
        self._count += 1
        base = "self%d" % self._count
        alt = ",".join(("IP:" if n[0].isdigit() or ":" in n else "DNS:") + n for n in names)
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                 "-subj", "/CN=" + names[0], "-addext", "subjectAltName=" + alt,
                 "-keyout", base + ".key", "-out", base + ".pem", cwd=self.dir)
        return os.path.join(self.dir, base + ".pem"), os.path.join(self.dir, base + ".key")


class Daemon:
    """A server process in the foreground, stopped when the test class ends."""

    def __init__(self, args, port, log):
        self.port = port
        self.log_path = log
        self._log = open(log, "ab")
        self.process = subprocess.Popen(args, stdout=self._log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        try:
            wait_for_port(port, self.process)
        except Exception:
            self.stop()
            raise

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=WAIT)
        self._log.close()

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


class Nginx(Daemon):
    """nginx with TLS and HTTP/2 on a free loopback port.

    /gzip answers a gzip-compressed text, and every other path goes to the
    HTTP/1.1 server on upstream_port, so that a Recorder there sees the
    fields and the body that nginx received. extra holds further location blocks.
    access() gives one list per request: protocol, method, URI, status,
    request length, connection number and Referer ("-" for none).
    """

    def __init__(self, directory, certificate, key, upstream_port=None, extra=""):
        port = free_port()
        prefix = os.path.join(directory, "nginx%d" % port)
        os.makedirs(prefix, exist_ok=True)
        self.access_log = os.path.join(prefix, "access.log")
        config = os.path.join(prefix, "nginx.conf")
        upstream = ""
        if upstream_port is not None:
            upstream = """location / {
            proxy_pass http://127.0.0.1:%d;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }""" % upstream_port
        with open(config, "w") as f:
            f.write("""
daemon off;
master_process off;
pid %(prefix)s/nginx.pid;
error_log %(prefix)s/error.log info;
events { worker_connections 64; }
http {
    log_format line '$server_protocol|$request_method|$request_uri|$status|$request_length|$connection|$http_referer';
    access_log %(prefix)s/access.log line;
    client_body_temp_path %(prefix)s/body;
    proxy_temp_path %(prefix)s/proxy;
    fastcgi_temp_path %(prefix)s/fastcgi;
    uwsgi_temp_path %(prefix)s/uwsgi;
    scgi_temp_path %(prefix)s/scgi;
    client_max_body_size 0;
    server {
        listen 127.0.0.1:%(port)d ssl http2;
        ssl_certificate %(cert)s;
        ssl_certificate_key %(key)s;
        ssl_protocols TLSv1.2 TLSv1.3;
        gzip on;
        gzip_min_length 1;
        gzip_types text/plain;
        location /gzip { default_type text/plain; return 200 "compressed by nginx\\n"; }
        %(upstream)s
        %(extra)s
    }
}
""" % dict(prefix=prefix, port=port, cert=certificate, key=key, upstream=upstream, extra=extra))
        super().__init__(["nginx", "-e", os.path.join(prefix, "error.log"), "-p", prefix,
                          "-c", config], port, os.path.join(prefix, "stdout.log"))

    def access(self, count):
        """The first count lines of the access log, waiting for them."""
        deadline = time.monotonic() + WAIT
        while True:
            with open(self.access_log, "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()
            if len(lines) >= count or time.monotonic() > deadline:
                return [line.split("|") for line in lines]
            time.sleep(0.05)


class Tinyproxy(Daemon):
    """tinyproxy on a free loopback port, with Basic credentials when given."""

    def __init__(self, directory, user=None, password=None):
        port = free_port()
        prefix = os.path.join(directory, "tinyproxy%d" % port)
        os.makedirs(prefix, exist_ok=True)
        config = os.path.join(prefix, "tinyproxy.conf")
        with open(config, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
                    "LogLevel Info\nDisableViaHeader Yes\nAllow 127.0.0.1\n" % port)
            if user:
                f.write("BasicAuth %s %s\n" % (user, password))
        super().__init__(["tinyproxy", "-d", "-c", config], port,
                         os.path.join(prefix, "tinyproxy.log"))


class Microsocks(Daemon):
    """microsocks (SOCKS5) on a free loopback port, with user and password."""

    def __init__(self, directory, user, password):
        port = free_port()
        super().__init__(["microsocks", "-i", "127.0.0.1", "-p", str(port),
                          "-u", user, "-P", password], port,
                         os.path.join(directory, "microsocks%d.log" % port))


def temporary_directory(test_class):
    """A directory removed when the test class ends."""
    directory = tempfile.mkdtemp(prefix="ostrelay-http-")
    os.chmod(directory, 0o755)
    test_class.addClassCleanup(shutil.rmtree, directory, ignore_errors=True)
    return directory
