"""HTTP/1.1 messages as bytes: expected requests (wire) and canned replies.

Text arguments are encoded as UTF-8, bytes go out unchanged.
"""

import gzip
import json

from support import identity
from support.version import user_agent

REASONS = {
    200: "OK", 201: "Created", 202: "Accepted", 204: "No Content", 301: "Moved Permanently",
    302: "Found", 303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
    400: "Bad Request", 403: "Forbidden", 404: "Not Found", 409: "Conflict",
    500: "Internal Server Error",
}


def _bytes(data):
    return data.encode("utf-8") if isinstance(data, str) else data


def wire(*lines, body=b""):
    """The exact bytes of one request: the lines joined by CRLF, an empty
    line, then the body."""
    return b"".join(_bytes(line) + b"\r\n" for line in lines) + b"\r\n" + _bytes(body)


def agent_line():
    return "User-Agent: " + user_agent()


class Closing(bytes):
    """A reply after which the server closes the connection (as does a reply
    that says "Connection: close")."""


def reply(status, body=b"", fields=(), length=None):
    """A whole response; fields are (name, value) pairs written in order.
    A Content-Length follows them unless length is False (by default every
    status but 204 gets one)."""
    body = _bytes(body)
    head = [b"HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status").encode())]
    head += [_bytes(name) + b": " + _bytes(value) for name, value in fields]
    if length or (length is None and status != 204):
        head.append(b"Content-Length: %d" % len(body))
    return b"\r\n".join(head) + b"\r\n\r\n" + body


def gzip_reply(status, body, fields=(), encoding="gzip"):
    """A reply whose body is body compressed, labelled with encoding."""
    return reply(status, gzip.compress(_bytes(body)), [("Content-Encoding", encoding), *fields])


def redirect(status, location=None, body=b""):
    return reply(status, body, [] if location is None else [("Location", location)])


def job_reply(url, sas=identity.SAS, status=200):
    """The job service's answer naming an upload address and signature."""
    return reply(status, json.dumps({"FileUploadUrl": url, "Sas": sas}),
                 [("Content-Type", "application/json; charset=utf-8")])
