#!/usr/bin/env python3
"""A local stand-in for the vendor's cloud, for demos and end-to-end runs of ostrelay.

It plays both services that ostrelay talks to, on one loopback port:

  job service      POST /api/job/create -> 200 {"FileUploadUrl": ..., "Sas": ...}
                   The upload address points back at this server; every job gets
                   its own shared-access signature, which the storage checks.
  storage service  PUT   <path>?<sas>&resource=file                       -> 201
                   PATCH <path>?<sas>&action=append&position=P            -> 202
                   PATCH <path>?<sas>&action=flush&position=N&close=true  -> 200

An append must start where the data appended so far ends (else 409); a flush
must name exactly the number of bytes appended (else 400), and then writes the
delivered file to DIR/<job-id>/<name>. A wrong signature gets 403. Bodies are
streamed to disk, so appends of any size use little memory.

Each request is logged on standard error with the signature's value hidden;
the API key is never logged. Standard library only.

    python3 tools/standin/standin.py --port 8480 --dir /tmp/standin-out

With --port 0 a free port is picked. The first line on standard output is
"listening on http://HOST:PORT" (flushed at once), for scripts to read.
"""

import argparse
import base64
import datetime
import http.server
import json
import os
import re
import secrets
import shutil
import socket
import sys
import threading
import time
import urllib.parse

CHUNK = 1 << 20  # bytes moved per read while streaming a body
METADATA_LIMIT = 64 << 20  # the job body is held in memory; refuse anything larger


class Refusal(Exception):
    """An answer other than success, in the storage service's error form."""

    def __init__(self, status, code, message):
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message


class BodyError(Exception):
    """The request body could not be read; the connection cannot be reused."""


class Path:
    """State of one storage path: created, bytes appended, delivered."""

    def __init__(self, final):
        self.final = final
        self.part = final + ".part"
        self.lock = threading.Lock()
        self.created = False
        self.appended = 0


class Job:
    def __init__(self, job_id, sas, path):
        self.job_id = job_id
        self.sas = sas
        self.path = path


class Cloud:
    """Jobs and storage paths, shared by all request threads."""

    def __init__(self, out_dir, file_name, api_key, require_key):
        self.out_dir = os.path.abspath(out_dir)
        self.file_name = file_name
        self.api_key = api_key
        self.require_key = require_key
        self.base_url = None  # set once the port is known
        self.jobs = {}
        self.lock = threading.Lock()
        self.counter = 0

    def new_job(self, identity, metadata):
        with self.lock:
            self.counter += 1
            job_id = "%04d-%s" % (self.counter, secrets.token_hex(4))
        job_dir = os.path.join(self.out_dir, job_id)
        os.makedirs(job_dir)
        with open(os.path.join(job_dir, "metadata"), "wb") as f:
            f.write(metadata)
        with open(os.path.join(job_dir, "job.json"), "w", encoding="utf-8") as f:
            json.dump(dict(identity, created=_utc_now().isoformat()), f, indent=2)
            f.write("\n")
        expiry = (_utc_now() + datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
        signature = base64.b64encode(secrets.token_bytes(32)).decode("ascii")
        sas = "sv=2023-11-03&sr=f&sp=cw&se=%s&sig=%s" % (
            urllib.parse.quote(expiry, safe=""),
            urllib.parse.quote(signature, safe=""),
        )
        job = Job(job_id, sas, Path(os.path.join(job_dir, self.file_name)))
        with self.lock:
            self.jobs[job_id] = job
        return job

    def job(self, job_id):
        with self.lock:
            return self.jobs.get(job_id)


def _utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def hide_signature(target):
    """The request target with the value of every sig parameter hidden."""
    path, sep, query = target.partition("?")
    if not sep:
        return target
    return path + "?" + re.sub(r"(^|&)(sig=)[^&]*", r"\1\2***", query)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 300  # an idle or stalled connection is dropped after this many seconds

    # -- plumbing ---------------------------------------------------------

    def version_string(self):
        return "standin/1.0"

    def log_message(self, fmt, *args):  # the base class's own lines (bad request lines)
        self.server.log("%s %s" % (self.client_address[0], fmt % args))

    def log_request(self, code="-", size="-"):  # logged by handle_request instead
        pass

    def do_POST(self):
        self.handle_request()

    do_PUT = do_PATCH = do_GET = do_HEAD = do_DELETE = do_OPTIONS = do_POST

    def handle_request(self):
        self.body_state = "unread"  # unread, done or broken
        self.received = 0
        status = 500
        try:
            status = self.route()
        except Refusal as refusal:
            status = refusal.status
            self.refuse(refusal)
        except BodyError as err:
            status = 400
            self.close_connection = True
            self.server.log("%s body error: %s" % (self.client_address[0], err))
            self.answer(400, b"", close=True)
        except OSError as err:
            if isinstance(err, (ConnectionError, TimeoutError)):
                raise
            self.close_connection = True
            self.server.log("%s storage error: %s" % (self.client_address[0], err))
            self.refuse(Refusal(500, "InternalError", "the stand-in could not store the data"))
        finally:
            self.server.log(
                "%s %s %s -> %s (%d bytes received)"
                % (
                    self.client_address[0],
                    self.command,
                    hide_signature(self.path),
                    status,
                    self.received,
                )
            )

    def answer(self, status, body, content_type=None, extra=(), close=False):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        if close or self.close_connection:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        return status

    def refuse(self, refusal):
        # Whatever the client sent must be consumed before the connection can
        # carry another request; when it cannot be, the connection is closed.
        try:
            self.drain()
        except (BodyError, Refusal):
            self.close_connection = True
        body = json.dumps({"error": {"code": refusal.code, "message": refusal.message}})
        self.answer(
            refusal.status,
            body.encode("utf-8"),
            "application/json;charset=utf-8",
            [("x-ms-error-code", refusal.code)],
        )

    # -- request bodies ---------------------------------------------------

    def body_length(self):
        """The Content-Length, None when absent; chunked bodies give -1."""
        coding = self.headers.get_all("Transfer-Encoding") or []
        lengths = self.headers.get_all("Content-Length") or []
        if coding:
            if [c.strip().lower() for c in coding] != ["chunked"] or lengths:
                self.close_connection = True
                raise Refusal(400, "InvalidHeaderValue", "unsupported Transfer-Encoding")
            return -1
        if not lengths:
            return None
        if len(set(lengths)) != 1 or not re.fullmatch(r"[0-9]{1,19}", lengths[0].strip()):
            self.close_connection = True
            raise Refusal(400, "InvalidHeaderValue", "bad Content-Length")
        return int(lengths[0])

    def body(self):
        """Yields the request body in pieces, exactly as framed."""
        if self.body_state != "unread":
            return
        self.body_state = "broken"
        length = self.body_length()
        if length == -1:
            yield from self.chunked_body()
        elif length:
            remaining = length
            while remaining:
                piece = self.rfile.read(min(remaining, CHUNK))
                if not piece:
                    raise BodyError("connection ended %d bytes before the body did" % remaining)
                remaining -= len(piece)
                self.received += len(piece)
                yield piece
        self.body_state = "done"

    def chunked_body(self):
        while True:
            line = self.rfile.readline(1024)
            if not line.endswith(b"\n"):
                raise BodyError("bad chunk size line")
            size_text = line.split(b";", 1)[0].strip()
            if not re.fullmatch(rb"[0-9A-Fa-f]{1,15}", size_text):
                raise BodyError("bad chunk size line")
            size = int(size_text, 16)
            if size == 0:
                break
            while size:
                piece = self.rfile.read(min(size, CHUNK))
                if not piece:
                    raise BodyError("connection ended inside a chunk")
                size -= len(piece)
                self.received += len(piece)
                yield piece
            if self.rfile.readline(3) not in (b"\r\n", b"\n"):
                raise BodyError("chunk not followed by a line end")
        for _ in range(100):  # trailer fields, then the empty line
            line = self.rfile.readline(8192)
            if line in (b"\r\n", b"\n"):
                return
            if not line.endswith(b"\n"):
                break
        raise BodyError("bad chunked trailer")

    def read_body(self, limit):
        data = bytearray()
        for piece in self.body():
            data += piece
            if len(data) > limit:
                self.close_connection = True
                raise Refusal(413, "RequestBodyTooLarge", "the body is too large")
        return bytes(data)

    def drain(self):
        for _ in self.body():
            pass

    # -- routes -----------------------------------------------------------

    def route(self):
        target = urllib.parse.urlsplit(self.path)
        cloud = self.server.cloud
        if target.path == "/api/job/create":
            if self.command != "POST":
                raise Refusal(405, "UnsupportedHttpVerb", "use POST")
            return self.create_job(cloud)
        parts = target.path.split("/")
        if len(parts) == 4 and parts[0] == "" and parts[1] == "storage":
            job = cloud.job(parts[2])
            if job is None or parts[3] != cloud.file_name:
                raise Refusal(404, "PathNotFound", "no such job or path")
            return self.storage(job, target.query)
        raise Refusal(404, "ResourceNotFound", "nothing here")

    def create_job(self, cloud):
        key = self.headers.get("Authorization")
        if key is None or (cloud.require_key and not key):
            raise Refusal(401, "NoApiKey", "an API key is required")
        if cloud.api_key is not None and key != cloud.api_key:
            raise Refusal(401, "BadApiKey", "the API key is not valid")
        metadata = self.read_body(METADATA_LIMIT)
        identity = {
            "segment-id": self.headers.get("X-Vqt-Uk-Segment-Id", ""),
            "customer-id": self.headers.get("X-Vqt-Uk-Customer-Id", ""),
            "postcode": self.headers.get("X-Postcode", ""),
        }
        job = cloud.new_job(identity, metadata)
        url = "%s/storage/%s/%s" % (cloud.base_url, job.job_id, cloud.file_name)
        reply = json.dumps({"FileUploadUrl": url, "Sas": job.sas}).encode("utf-8")
        self.server.log("job %s created, delivery goes to %s" % (job.job_id, job.path.final))
        return self.answer(200, reply, "application/json; charset=utf-8")

    def storage(self, job, query):
        # The signature is the whole SAS text, followed by the operation's own
        # parameters; a request that does not carry it exactly is refused.
        if not query.startswith(job.sas + "&"):
            raise Refusal(403, "AuthenticationFailed", "the signature does not match")
        params = dict(urllib.parse.parse_qsl(query[len(job.sas) + 1 :], keep_blank_values=True))
        path = job.path
        if self.command == "PUT":
            if params.get("resource") != "file":
                raise Refusal(400, "InvalidQueryParameterValue", "resource must be file")
            self.drain()
            with path.lock:
                open(path.part, "wb").close()
                path.created = True
                path.appended = 0
            return self.answer(201, b"")
        if self.command != "PATCH":
            raise Refusal(405, "UnsupportedHttpVerb", "use PUT or PATCH")
        action = params.get("action")
        position = params.get("position", "")
        if action not in ("append", "flush") or not re.fullmatch(r"[0-9]{1,19}", position):
            raise Refusal(400, "InvalidQueryParameterValue", "bad action or position")
        position = int(position)
        with path.lock:
            if not path.created:
                raise Refusal(404, "PathNotFound", "the path was not created")
            if action == "append":
                return self.append(path, position)
            return self.flush(path, position)

    def append(self, path, position):
        if position != path.appended:
            raise Refusal(
                409,
                "InvalidAppendPosition",
                "append at %d, but %d bytes are there" % (position, path.appended),
            )
        if not os.path.exists(path.part):  # appending after a flush
            shutil.copyfile(path.final, path.part)
        with open(path.part, "r+b") as f:
            f.seek(position)
            try:
                for piece in self.body():
                    f.write(piece)
            except BaseException:
                f.truncate(position)  # a broken body leaves nothing behind
                raise
            f.truncate()
        path.appended += self.received
        return self.answer(202, b"")

    def flush(self, path, position):
        self.drain()
        if self.received:
            raise Refusal(400, "InvalidRequestContent", "a flush carries no body")
        if position != path.appended:
            raise Refusal(
                400,
                "InvalidFlushPosition",
                "flush at %d, but %d bytes were appended" % (position, path.appended),
            )
        if os.path.exists(path.part):
            os.replace(path.part, path.final)
        self.server.log("delivered %d bytes to %s" % (position, path.final))
        return self.answer(200, b"")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, cloud):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.cloud = cloud
        self.log_lock = threading.Lock()
        super().__init__(address, Handler)

    def log(self, line):
        stamp = time.strftime("%H:%M:%S")
        with self.log_lock:
            sys.stderr.write("standin %s %s\n" % (stamp, line))
            sys.stderr.flush()

    def handle_error(self, request, client_address):
        # One line instead of a traceback; the server goes on.
        err = sys.exc_info()[1]
        self.log("%s connection ended: %s: %s" % (client_address[0], type(err).__name__, err))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=8480, help="port; 0 picks a free one (default 8480)")
    parser.add_argument("--dir", default="standin-out", help="where delivered files are written")
    parser.add_argument("--file-name", default="upload.bin", help="name of the delivered file in its job folder")
    parser.add_argument("--api-key", help="the only API key the job service accepts")
    parser.add_argument("--require-key", action="store_true", help="refuse jobs with an empty API key")
    args = parser.parse_args(argv)
    if "/" in args.file_name or args.file_name in ("", ".", ".."):
        parser.error("--file-name must be a plain file name")

    os.makedirs(args.dir, exist_ok=True)
    cloud = Cloud(args.dir, args.file_name, args.api_key, args.require_key)
    server = Server((args.host, args.port), cloud)
    host = "[%s]" % args.host if ":" in args.host else args.host
    cloud.base_url = "http://%s:%d" % (host, server.server_address[1])
    print("listening on %s, deliveries go to %s" % (cloud.base_url, cloud.out_dir), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    import signal

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sys.exit(main())
