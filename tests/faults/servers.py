"""Loopback servers for the fault suites.

  FaultServer      an HTTP/1.1 server that answers each request from a script:
                   canned bytes, a callable, or a fault (Reset, HangUp,
                   CloseMidBody, Silent, Trickle, Delay); it records what arrived.
  RecordingProxy   an HTTP proxy (forwarding and CONNECT) that records what the
                   client sent it; it can demand credentials, or refuse.
"""

import base64
import re
import socket
import struct
import threading
import time
import urllib.parse

from e2e.support import RUN_TIMEOUT, LoopbackServer, reply


# -- the fault server -------------------------------------------------------

class Recorded:
    """One request as far as it arrived."""

    def __init__(self, head):
        self.head = head
        self.body = b""

    @property
    def raw(self):
        return self.head + self.body

    @property
    def request_line(self):
        return self.head.split(b"\r\n", 1)[0].decode("latin-1")

    def fields(self, name):
        values = []
        for line in self.head.split(b"\r\n")[1:]:
            key, _, value = line.partition(b":")
            if key.strip().lower() == name.lower().encode():
                values.append(value.strip())
        return values

    def __repr__(self):
        return "Recorded(%r)" % self.raw[:300]


class Fault:
    """A script step that does something other than answer. act() returns
    whether the connection stays open for further requests."""

    def act(self, conn, server):
        raise NotImplementedError


class Reset(Fault):
    """Resets the connection before the status line."""

    def act(self, conn, server):
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return False


class HangUp(Fault):
    """Closes the connection without a word."""

    def act(self, conn, server):
        return False


class CloseMidBody(Fault):
    """Closes the connection once this many body bytes have been read (the
    server reads no more of the request)."""

    def __init__(self, after):
        self.after = after

    def act(self, conn, server):
        return False


class Silent(Fault):
    """Sends first (nothing by default), then keeps the connection without a
    further word until the client gives up."""

    def __init__(self, first=b""):
        self.first = first

    def act(self, conn, server):
        conn.sendall(self.first)
        conn.settimeout(0.2)
        while not server.closed:
            try:
                if not conn.recv(65536):
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        return False


class Trickle(Fault):
    """Sends a reply in pieces, pause seconds apart."""

    def __init__(self, data, pieces, pause):
        self.data, self.pieces, self.pause = data, pieces, pause

    def act(self, conn, server):
        size = -(-len(self.data) // self.pieces)
        for start in range(0, len(self.data), size):
            if start:
                time.sleep(self.pause)
            conn.sendall(self.data[start:start + size])
        return True


class Delay(Fault):
    """Waits, then answers."""

    def __init__(self, seconds, data):
        self.seconds, self.data = seconds, data

    def act(self, conn, server):
        time.sleep(self.seconds)
        conn.sendall(self.data)
        return True


def _content_length(head):
    match = re.search(rb"\r\ncontent-length: *(\d+)", head.lower())
    return int(match.group(1)) if match else 0


class _Reader:
    """Reads heads and bodies from a socket, keeping what came early."""

    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def head(self):
        while b"\r\n\r\n" not in self.buffer:
            data = self._recv()
            if not data:
                return None
            self.buffer += data
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        return head + b"\r\n\r\n"

    def body(self, length):
        """Up to length bytes; fewer when the peer closes first."""
        while len(self.buffer) < length:
            data = self._recv()
            if not data:
                break
            self.buffer += data
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return body

    def _recv(self):
        try:
            return self.conn.recv(1 << 20)
        except OSError:
            return b""


class FaultServer(LoopbackServer):
    """An HTTP/1.1 server on 127.0.0.1 that plays a script, one step per
    request: bytes to send, a callable taking the Recorded request and
    giving bytes or a Fault, or a Fault. Past the script it answers 500.
    Connections stay open unless the request or the reply says "Connection:
    close" or a fault ends them.

    host, scheme and public_port make its address as the client uses it: a
    name instead of 127.0.0.1, or a TLS front (World.https) before it."""

    def __init__(self, test, script=()):
        self.script = list(script)
        self.requests = []
        super().__init__(test)
        self.host, self.scheme, self.public_port = "127.0.0.1", "http", self.port

    @property
    def authority(self):
        return "%s:%d" % (self.host, self.public_port)

    @property
    def base(self):
        return "%s://%s" % (self.scheme, self.authority)


    def _serve(self, conn, _index):
        reader = _Reader(conn)
        try:
            with conn:
                while True:
                    head = reader.head()
                    if head is None:
                        return
                    request = Recorded(head)
                    with self._lock:
                        self.requests.append(request)
                        step = self.script.pop(0) if self.script else reply(500, "unscripted")
                    length = _content_length(head)
                    if isinstance(step, CloseMidBody):
                        request.body = reader.body(min(step.after, length))
                        return
                    request.body = reader.body(length)
                    if callable(step) and not isinstance(step, Fault):
                        step = step(request)
                    if isinstance(step, Fault):
                        if not step.act(conn, self):
                            return
                        continue
                    closing = b"\r\nconnection: close" in step.split(b"\r\n\r\n", 1)[0].lower()
                    if not closing and b"\r\nconnection: close" in head.lower():
                        # As servers do: say so when closing at the request's wish.
                        step = step.replace(b"\r\n", b"\r\nConnection: close\r\n", 1)
                        closing = True
                    conn.sendall(step)
                    if closing:
                        return
        except OSError:
            return


# -- the recording proxy ----------------------------------------------------

def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def _pipe(source, sink, first=b""):
    try:
        if first:
            sink.sendall(first)
        while True:
            data = source.recv(1 << 16)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for sock, how in ((sink, socket.SHUT_WR), (source, socket.SHUT_RD)):
        try:
            sock.shutdown(how)
        except OSError:
            pass


class ProxyRecord:
    """What the client sent the proxy for one request: its head and body, and
    the host and port the request was meant for (the proxy's own for CONNECT)."""

    def __init__(self, head, body, target):
        self.head, self.body, self.target = head, body, target

    def proxy_part(self):
        """The Proxy-Authorization lines, or the whole of a CONNECT request."""
        if self.head.startswith(b"CONNECT "):
            return self.head
        return b"".join(line for line in self.head.split(b"\r\n")
                        if line.lower().startswith(b"proxy-authorization:"))

    def target_part(self):
        """The rest of a forwarded request, which goes on to its target."""
        if self.head.startswith(b"CONNECT "):
            return b""
        return b"\r\n".join(line for line in self.head.split(b"\r\n")
                            if not line.lower().startswith(b"proxy-authorization:")) + self.body


class RecordingProxy(LoopbackServer):
    """An HTTP proxy on 127.0.0.1 that records every request the client sends
    it, forwards requests that name a whole address (without the proxy's own
    fields) and tunnels CONNECT. With a user and password it answers 407 to a
    request without those credentials; with refuse it answers 403 to all."""

    def __init__(self, test, user=None, password=None, refuse=False):
        self.user, self.password, self.refuse = user, password, refuse
        self.records = []
        super().__init__(test)
        self.authority = "127.0.0.1:%d" % self.port

    def url(self, user=None, password=None):
        userinfo = "%s:%s@" % (user, password) if user else ""
        return "http://%s%s" % (userinfo, self.authority)

    def _refusal(self, head):
        if self.refuse:
            return b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
        if self.user is None:
            return None
        given = Recorded(head).fields("Proxy-Authorization")
        if given == [basic(self.user, self.password).encode()]:
            return None
        return (b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                b"Proxy-Authenticate: Basic realm=\"relay\"\r\n"
                b"Content-Length: 0\r\nConnection: close\r\n\r\n")

    def _serve(self, conn, _index):
        reader = _Reader(conn)
        with conn:
            while True:
                head = reader.head()
                if head is None:
                    return
                method, target, _ = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ", 2)
                body = reader.body(_content_length(head))
                if method == "CONNECT":
                    authority = target
                else:
                    parts = urllib.parse.urlsplit(target)
                    authority = "%s:%d" % (parts.hostname, parts.port or 80)
                self.records.append(ProxyRecord(head, body, authority))
                refusal = self._refusal(head)
                if refusal:
                    conn.sendall(refusal)
                    return
                host, port = authority.rsplit(":", 1)
                try:
                    upstream = socket.create_connection((host, int(port)), timeout=RUN_TIMEOUT)
                except OSError:
                    conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
                    return
                with upstream:
                    if method == "CONNECT":
                        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                        back = threading.Thread(target=_pipe, args=(upstream, conn), daemon=True)
                        back.start()
                        _pipe(conn, upstream, reader.buffer)
                        back.join(RUN_TIMEOUT)
                        return
                    if not self._forward(conn, upstream, head, body, parts):
                        return

    @staticmethod
    def _forward(conn, upstream, head, body, parts):
        lines = head.split(b"\r\n")
        method = lines[0].split(b" ", 1)[0]
        origin = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        kept = [line for line in lines[1:]
                if not line.lower().startswith((b"proxy-authorization:", b"proxy-connection:"))]
        upstream.sendall(b"\r\n".join([method + b" " + origin.encode() + b" HTTP/1.1"] + kept) + body)
        answer = _Reader(upstream)
        response = answer.head()
        if response is None:
            return False
        status = int(response.split(b" ", 2)[1])
        if method != b"HEAD" and status not in (204, 304):
            if re.search(rb"\r\ncontent-length:", response.lower()):
                response += answer.body(_content_length(response))
            else:
                response += answer.body(1 << 40)
        conn.sendall(response)
        return True
