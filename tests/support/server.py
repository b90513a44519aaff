"""Loopback servers for the suites, and the one request reader they share.

  free_port()     a port of 127.0.0.1 that nothing listens on (just released).
  Recorded        one request as it arrived: head, body, connection number.
  RequestReader   reads request (or response) heads and bodies from a socket,
                  by Content-Length or chunked framing (kept as sent).
  LoopbackServer  a listening socket on a free port, one thread per connection,
                  everything closed when the test (or test class) ends.
  Server          HTTP/1.1 that records every request and answers each from a
                  script: bytes, a callable taking the Recorded request, or a
                  Fault (Reset, HangUp, CloseMidBody, Silent, Trickle, Stream).
  SilentServer    accepts connections and never says a word.
"""

import re
import socket
import struct
import threading
import time

from support.messages import Closing, reply

TIMEOUT = 30  # seconds a connection may sit idle before the server drops it


def free_port():
    """A loopback port with nothing listening on it."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _cleanup(test):
    """A test's addCleanup, or a test class's addClassCleanup."""
    return test.addClassCleanup if isinstance(test, type) else test.addCleanup


class Recorded:
    """One request as far as it arrived: head (bytes, ending in the empty
    line), body (bytes, chunked framing kept) and the number of the
    connection it came on (from 1)."""

    def __init__(self, head, body=b"", connection=0):
        self.head, self.body, self.connection = head, body, connection

    @property
    def raw(self):
        return self.head + self.body

    @property
    def request_line(self):
        return self.head.split(b"\r\n", 1)[0].decode("latin-1")

    def fields(self, name):
        """Every value of the field name (any letter case), as bytes."""
        values = []
        for line in self.head.split(b"\r\n")[1:]:
            key, colon, value = line.partition(b":")
            if colon and key.strip().lower() == name.lower().encode():
                values.append(value.strip())
        return values

    def field(self, name):
        """The first value of the field, or None."""
        values = self.fields(name)
        return values[0] if values else None

    def __repr__(self):
        return "Recorded(connection=%d, %r)" % (self.connection, self.raw[:2000])


class RequestReader:
    """Reads from a socket, keeping whatever came early in buffer."""

    HEAD_LIMIT = 1 << 16

    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def _more(self):
        try:
            data = self.conn.recv(1 << 20)
        except OSError:
            data = b""
        self.buffer += data
        return bool(data)

    def head(self):
        """The next head up to its empty line, or None at the end."""
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > self.HEAD_LIMIT or not self._more():
                return None
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        return head + b"\r\n\r\n"

    def body(self, head, limit=None):
        """The body that head announces (Content-Length or chunked framing,
        kept raw), at most limit bytes; less when the peer closes first."""
        lower = head.lower()
        if re.search(rb"\r\ntransfer-encoding: *chunked", lower):
            end = self._chunked_end(limit)
        else:
            match = re.search(rb"\r\ncontent-length: *(\d+)", lower)
            end = int(match.group(1)) if match else 0
        if limit is not None:
            end = min(end, limit)
        while len(self.buffer) < end and self._more():
            pass
        body, self.buffer = self.buffer[:end], self.buffer[end:]
        return body

    def rest(self, limit):
        """Everything until the peer closes, at most limit bytes."""
        while len(self.buffer) < limit and self._more():
            pass
        body, self.buffer = self.buffer[:limit], self.buffer[limit:]
        return body

    def _chunked_end(self, limit):
        end = 0
        while limit is None or end < limit:
            while b"\r\n" not in self.buffer[end:]:
                if not self._more():
                    return len(self.buffer)
            line_end = self.buffer.index(b"\r\n", end)
            size = int(self.buffer[end:line_end].split(b";")[0], 16)
            end = line_end + 2 + size + 2
            if size == 0:
                break
            while len(self.buffer) < end:
                if not self._more():
                    return len(self.buffer)
        return end


class LoopbackServer:
    """Listens on a free port of host and serves each connection on its own
    thread (self._serve(conn, number), numbered from 1); closed, with every
    connection, when the test or test class ends."""

    def __init__(self, test, host="127.0.0.1"):
        self.closed = False
        self.connections = 0
        self._lock = threading.Lock()
        self._conns = []
        self._sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self._sock.bind((host, 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()
        _cleanup(test)(self.close)

    def close(self):
        self.closed = True
        with self._lock:
            conns = [self._sock] + self._conns
        for conn in conns:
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
            conn.settimeout(TIMEOUT)
            with self._lock:
                self.connections += 1
                number = self.connections
                self._conns.append(conn)
            threading.Thread(target=self._serve, args=(conn, number), daemon=True).start()

    def _serve(self, conn, number):
        raise NotImplementedError


class SilentServer(LoopbackServer):
    """Accepts connections and never says a word (a stuck TLS handshake)."""

    def _serve(self, conn, number):
        pass


# -- script steps other than a reply ---------------------------------------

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


HANG_UP = HangUp()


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


class Stream(Fault):
    """Sends head, then each piece that pieces gives, until they run out or
    the client stops reading; a reply too large to hold in memory."""

    def __init__(self, head, pieces):
        self.head, self.pieces = head, pieces

    def act(self, conn, server):
        try:
            conn.sendall(self.head)
            for piece in self.pieces:
                conn.sendall(piece)
        except OSError:
            return False
        return True


# -- the scripted server ----------------------------------------------------

def _closes(head):
    return b"\r\nconnection: close" in head.lower()


class Server(LoopbackServer):
    """HTTP/1.1 on a free loopback port that records each request and plays a
    script, one step per request. Past the script it answers 500. A
    connection stays open unless the reply is Closing, a fault ends it, or
    the request or the reply says "Connection: close" (the reply then says
    so as well).

    host, scheme and public_port make its address as the client uses it: a
    name instead of 127.0.0.1, or a TLS front (nginx) before it."""

    def __init__(self, test, script=(), host="127.0.0.1"):
        self.script = list(script)
        self.requests = []
        super().__init__(test, host)
        self.host = "[%s]" % host if ":" in host else host
        self.scheme, self.public_port = "http", self.port

    @property
    def authority(self):
        return "%s:%d" % (self.host, self.public_port)

    @property
    def base(self):
        return "%s://%s" % (self.scheme, self.authority)

    def url(self, path="/", host=None):
        if host is None:
            return self.base + path
        return "%s://%s:%d%s" % (self.scheme, host, self.public_port, path)

    def reset(self, script=()):
        """Starts a new script and forgets the requests recorded so far."""
        with self._lock:
            self.script = list(script)
            self.requests = []

    def raw_requests(self):
        with self._lock:
            return [r.raw for r in self.requests]

    def _serve(self, conn, number):
        reader = RequestReader(conn)
        try:
            with conn:
                while self._answer(conn, reader, number):
                    pass
        except OSError:
            return

    def _answer(self, conn, reader, number):
        """Reads one request and plays one step; whether to go on."""
        head = reader.head()
        if head is None:
            return False
        request = Recorded(head, connection=number)
        with self._lock:
            self.requests.append(request)
            step = self.script.pop(0) if self.script else reply(500, "unscripted")
        if isinstance(step, CloseMidBody):
            request.body = reader.body(head, step.after)
            return False
        request.body = reader.body(head)
        if callable(step) and not isinstance(step, Fault):
            step = step(request)
        if isinstance(step, Fault):
            return step.act(conn, self)
        closing = isinstance(step, Closing) or _closes(step.split(b"\r\n\r\n", 1)[0])
        if not closing and _closes(head):
            # As servers do: say so when closing at the request's wish.
            step = step.replace(b"\r\n", b"\r\nConnection: close\r\n", 1)
            closing = True
        conn.sendall(step)
        return not closing
