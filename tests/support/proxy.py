"""A recording HTTP proxy on loopback (forwarding and CONNECT).

It records every request the client sends it, forwards a request that names
a whole address (without the proxy's own fields) on a new connection, and
tunnels CONNECT. With a user and password it answers 407 to a request
without those credentials; with refuse it answers 403 to all. With to_port
it sends everything to 127.0.0.1:to_port, whatever host the request names.
"""

import base64
import socket
import threading
import urllib.parse

from support.server import TIMEOUT, LoopbackServer, Recorded, RequestReader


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


class ProxyRecord(Recorded):
    """What the client sent the proxy for one request, and target: the host
    and port the request was meant for (the proxy's own for CONNECT)."""

    def __init__(self, head, body, target):
        super().__init__(head, body)
        self.target = target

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
    def __init__(self, test, user=None, password=None, refuse=False, to_port=None):
        self.user, self.password, self.refuse, self.to_port = user, password, refuse, to_port
        self.records = []
        super().__init__(test)
        self.authority = "127.0.0.1:%d" % self.port

    def url(self, user=None, password=None):
        userinfo = "%s:%s@" % (user, password) if user else ""
        return "http://%s%s" % (userinfo, self.authority)

    def _refusal(self, record):
        if self.refuse:
            return b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
        if self.user is None:
            return None
        if record.fields("Proxy-Authorization") == [basic(self.user, self.password).encode()]:
            return None
        return (b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                b"Proxy-Authenticate: Basic realm=\"relay\"\r\n"
                b"Content-Length: 0\r\nConnection: close\r\n\r\n")

    def _serve(self, conn, _number):
        reader = RequestReader(conn)
        with conn:
            while True:
                head = reader.head()
                if head is None:
                    return
                method, target, _ = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ", 2)
                body = reader.body(head)
                if method == "CONNECT":
                    authority, parts = target, None
                else:
                    parts = urllib.parse.urlsplit(target)
                    authority = "%s:%d" % (parts.hostname, parts.port or 80)
                record = ProxyRecord(head, body, authority)
                self.records.append(record)
                refusal = self._refusal(record)
                if refusal:
                    conn.sendall(refusal)
                    return
                host, port = authority.rsplit(":", 1)
                if self.to_port is not None:
                    host, port = "127.0.0.1", self.to_port
                try:
                    upstream = socket.create_connection((host, int(port)), timeout=TIMEOUT)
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
                        back.join(TIMEOUT)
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
        answer = RequestReader(upstream)
        response = answer.head()
        if response is None:
            return False
        status = int(response.split(b" ", 2)[1])
        if method != b"HEAD" and status not in (204, 304):
            if b"\r\ncontent-length:" in response.lower():
                response += answer.body(response)
            else:
                response += answer.rest(1 << 40)
        conn.sendall(response)
        return True
