"""Real servers for the suites, each in a temporary directory on free
loopback ports and stopped on teardown: nginx (TLS, HTTP/2, a reverse
proxy), tinyproxy (HTTP proxy) and microsocks (SOCKS5), plus a CA made at
test time. A missing command, or a missing hosts entry for UPSTREAM, skips
the test with the reason (scripts/setup installs the packages and adds the
entry); tests never install anything themselves.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from support.server import _cleanup, free_port

WAIT = 20.0  # seconds: the bound of every wait for a server

# A host name that resolves to 127.0.0.1 without being "localhost", so that
# requests to it go through a proxy.
UPSTREAM = "ostrelay-upstream.test"


def require(*commands):
    """Skips the test unless every command is installed."""
    for command in commands:
        if shutil.which(command) is None and not os.path.exists("/usr/sbin/" + command):
            raise unittest.SkipTest("%s is not installed (scripts/setup installs it)" % command)


def require_upstream():
    """Skips the test unless UPSTREAM resolves to 127.0.0.1."""
    try:
        if socket.gethostbyname(UPSTREAM) == "127.0.0.1":
            return
    except OSError:
        pass
    raise unittest.SkipTest("%s does not resolve to 127.0.0.1 (scripts/setup adds a hosts "
                            "entry for it)" % UPSTREAM)


def temporary_directory(test):
    """A directory removed when the test or test class ends."""
    directory = tempfile.mkdtemp(prefix="ostrelay-test-")
    os.chmod(directory, 0o755)
    _cleanup(test)(shutil.rmtree, directory, ignore_errors=True)
    return directory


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


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=120)


def _alt_names(names):
    return ",".join(("IP:" if n[0].isdigit() or ":" in n else "DNS:") + n for n in names)


class Certificates:
    """A CA made at test time, and server certificates it signs.

    ca_file trusts the CA; other_ca_file trusts an unrelated CA only.
    server(names) gives (certificate, key) paths for the DNS names and
    addresses given; self_signed(names) the same without any CA.
    """

    def __init__(self, directory):
        require("openssl")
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
        with open(os.path.join(self.dir, base + ".ext"), "w") as ext:
            ext.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n"
                      "basicConstraints=CA:FALSE\n" % _alt_names(names))
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + names[0],
                 "-keyout", base + ".key", "-out", base + ".csr", cwd=self.dir)
        _openssl("x509", "-req", "-in", base + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", base + ".ext",
                 "-out", base + ".pem", cwd=self.dir)
        return os.path.join(self.dir, base + ".pem"), os.path.join(self.dir, base + ".key")

    def self_signed(self, *names):
        self._count += 1
        base = "self%d" % self._count
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                 "-subj", "/CN=" + names[0], "-addext", "subjectAltName=" + _alt_names(names),
                 "-keyout", base + ".key", "-out", base + ".pem", cwd=self.dir)
        return os.path.join(self.dir, base + ".pem"), os.path.join(self.dir, base + ".key")


class Daemon:
    """A server process in the foreground on port, stopped by stop() (which
    the suites register as a cleanup)."""

    def __init__(self, args, port, log, env=None):
        require(args[0])
        self.port = port
        self.log_path = log
        self._log = open(log, "ab")
        self.process = subprocess.Popen(args, stdout=self._log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL,
                                        env=dict(os.environ, **env) if env else None)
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


NGINX_CONFIG = """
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
"""


class Nginx(Daemon):
    """nginx with TLS and HTTP/2 on a free loopback port.

    /gzip answers a gzip-compressed text, and every other path goes to the
    HTTP/1.1 server on upstream_port, so that a Server there sees the
    fields and the body that nginx received. extra holds further location
    blocks. access() gives one list per request: protocol, method, URI,
    status, request length, connection number and Referer ("-" for none).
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
            f.write(NGINX_CONFIG % dict(prefix=prefix, port=port, cert=certificate, key=key,
                                        upstream=upstream, extra=extra))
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
