"""The storage upload: create, append and flush requests, byte for byte, and
the outcome of each way the storage service or the input file can fail."""

import os
import shutil
import tempfile
import unittest

from support.binary import Site, identity_lines
from support.identity import API_KEY, SAS, SIG_MARKER, settings_for
from support.messages import agent_line, job_reply, reply, wire
from support.server import HANG_UP, Server, free_port

from e2ekit import append_request, create_request, flush_request, job_request

SUCCESS = "Successfully uploaded file %s to VQT UK"
STORAGE_PATH = "/storage/job-1/in.bin"


class Delivery:
    """A site whose job reply points at STORAGE_PATH on one recorder."""

    def __init__(self, test, content=b"content", storage_replies=(201, 202, 200)):
        self.server = Server(test)
        self.storage_url = self.server.base + STORAGE_PATH
        self.target = STORAGE_PATH + "?" + SAS  # path and query before the operation's own
        self.server.script = [job_reply(self.storage_url)] + [
            reply(r) if isinstance(r, int) else r for r in storage_replies
        ]
        self.site = Site(test, settings=settings_for(self.server.base))
        self.site.write("m.json", "{}")
        if content is not None:
            self.site.write("in.bin", content)

    def run(self, *args):
        return self.site.run("-metadata", "m.json", "-key", API_KEY, *args)

    def storage_requests(self):
        return self.server.raw_requests()[1:]


class Success(unittest.TestCase):
    def test_full_delivery_exact_requests(self):
        content = bytes(range(256)) * 4 + b"\r\n\r\nPATCH / HTTP/1.1\r\n\r\n"
        d = Delivery(self, content)
        run = d.run("-input", "in.bin")
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.log, identity_lines(d.site.dir) + [SUCCESS % "in.bin"])
        host = b"Host: 127.0.0.1:%d\r\n" % d.server.port
        agent = agent_line().encode() + b"\r\n"
        target = d.target.encode()
        self.assertEqual(d.server.raw_requests(), [
            b"POST /api/job/create HTTP/1.1\r\n" + host + agent +
            b"Content-Length: 2\r\n"
            b"Authorization: " + API_KEY.encode() + b"\r\n"
            b"X-Postcode: AB1 2CD\r\n"
            b"X-Vqt-Uk-Customer-Id: CUST-42\r\n"
            b"X-Vqt-Uk-Segment-Id: SEG-7\r\n"
            b"Accept-Encoding: gzip\r\n"
            b"\r\n"
            b"{}",

            b"PUT " + target + b"&resource=file HTTP/1.1\r\n" + host + agent +
            b"Content-Length: 0\r\n"
            b"Accept-Encoding: gzip\r\n"
            b"\r\n",

            b"PATCH " + target + b"&action=append&position=0 HTTP/1.1\r\n" + host + agent +
            b"Content-Length: 1048\r\n"
            b"Content-Type: application/octet-stream\r\n"
            b"Accept-Encoding: gzip\r\n"
            b"\r\n" + content,

            b"PATCH " + target + b"&action=flush&position=1048&close=true HTTP/1.1\r\n" + host + agent +
            b"Content-Length: 0\r\n"
            b"Accept-Encoding: gzip\r\n"
            b"\r\n",
        ])
        # The job service and the storage share host and port: one connection serves all.
        self.assertEqual({r.connection for r in d.server.requests}, {1})
        self.assertNotIn(API_KEY, run.stderr)
        self.assertNotIn(SIG_MARKER, run.stderr)

    def test_empty_file_append_has_no_body_and_no_length(self):
        d = Delivery(self, b"")
        run = d.run("-input", "in.bin")
        self.assertEqual(run.status, 0, run)
        self.assertEqual(d.storage_requests(), [
            create_request(d.server.port, d.target),
            b"PATCH " + d.target.encode() + b"&action=append&position=0 HTTP/1.1\r\n"
            b"Host: 127.0.0.1:%d\r\n"
            b"%b\r\n"
            b"Content-Type: application/octet-stream\r\n"
            b"Accept-Encoding: gzip\r\n"
            b"\r\n" % (d.server.port, agent_line().encode()),
            flush_request(d.server.port, d.target, 0),
        ])

    def test_large_file_goes_as_one_body_without_expect(self):
        content = os.urandom(5 << 20)
        d = Delivery(self, content)
        run = d.run("-input", "in.bin")
        self.assertEqual(run.status, 0, run)
        create, append, flush = d.server.requests[1:]
        expected = append_request(d.server.port, d.target, content)
        self.assertEqual(append.head, expected[:len(expected) - len(content)])
        self.assertTrue(append.body == content, "the appended bytes differ from the file")
        self.assertEqual(flush.raw, flush_request(d.server.port, d.target, len(content)))

    def test_create_refused_run_goes_on(self):
        """The create response is not examined: only the flush decides."""
        d = Delivery(self, b"abc", storage_replies=(403, 409, 200))
        os.mkdir(d.site.path("sub"))
        run = d.run("-input", "./sub/../in.bin")
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.log[-1], SUCCESS % "./sub/../in.bin")
        self.assertEqual(len(d.storage_requests()), 3)

    def test_input_through_symbolic_link(self):
        d = Delivery(self, b"0123456789")
        os.symlink("in.bin", d.site.path("link.bin"))
        run = d.run("-input", d.site.path("link.bin"))
        self.assertEqual(run.status, 0, run)
        self.assertEqual(d.storage_requests(), [
            create_request(d.server.port, d.target),
            append_request(d.server.port, d.target, b"0123456789"),
            flush_request(d.server.port, d.target, 10),
        ])

    def test_verify_changes_nothing(self):
        runs = []
        for flag in ([], ["-verify"], ["-verify=true"], ["-verify=F"], ["-verify=0"]):
            d = Delivery(self, b"same bytes")
            run = d.run("-input", "in.bin", *flag)
            self.assertEqual(run.status, 0, run)
            runs.append([r.replace(b":%d" % d.server.port, b":PORT") for r in d.server.raw_requests()])
        for other in runs[1:]:
            self.assertEqual(other, runs[0])

    def test_append_redirect_resends_the_content(self):
        moved = "/storage/moved/in.bin?" + SAS
        d = Delivery(self, b"redirected content", storage_replies=(
            201,
            reply(307, "", [("Location", moved + "&action=append&position=0")]),
            202,
            200,
        ))
        run = d.run("-input", "in.bin")
        self.assertEqual(run.status, 0, run)
        create, append, again, flush = d.server.requests[1:]
        self.assertEqual(append.raw, append_request(d.server.port, d.target, b"redirected content"))
        # Same method, fields and body, plus Referer: the previous address
        # without its query, so the SAS goes nowhere else.
        self.assertEqual(again.raw, wire(
            "PATCH %s&action=append&position=0 HTTP/1.1" % moved,
            "Host: 127.0.0.1:%d" % d.server.port,
            agent_line(),
            "Content-Length: 18",
            "Content-Type: application/octet-stream",
            "Referer: " + d.storage_url,
            "Accept-Encoding: gzip",
            body=b"redirected content",
        ))
        self.assertEqual(flush.raw, flush_request(d.server.port, d.target, 18))


class Failure(unittest.TestCase):
    def test_flush_status_other_than_200(self):
        for status in (201, 202, 204, 400, 500):
            with self.subTest(status=status):
                d = Delivery(self, b"abc", storage_replies=(201, 202, status))
                run = d.run("-input", "in.bin")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log, identity_lines(d.site.dir) + [
                    "Error uploading to VQT: received status %d at the end of upload" % status])
                self.assertEqual(len(d.storage_requests()), 3)

    def test_input_is_a_directory(self):
        """The size query succeeds, the create is sent, then the read fails."""
        d = Delivery(self, None)
        os.mkdir(d.site.path("sub"))
        run = d.run("-input", "sub")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log[-1], "Error uploading to VQT: read sub: Is a directory")
        self.assertEqual(d.storage_requests(), [create_request(d.server.port, d.target)])

    @unittest.skipUnless(os.path.isdir("/dev/shm"), "needs a tmpfs for a sparse file")
    def test_file_too_large_to_hold_is_a_read_error(self):
        """A sparse file far beyond any address space: the read fails cleanly
        after the create request, with no crash."""
        shm = tempfile.mkdtemp(prefix="ostrelay-e2e-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, shm, ignore_errors=True)
        huge = os.path.join(shm, "huge.bin")
        with open(huge, "wb") as f:
            f.truncate(1 << 60)
        d = Delivery(self, None)
        # A sanitizer build would stop at the oversized allocation instead of
        # letting it fail as the plain build does, and would warn about it on
        # standard error: its reports go to a file here, checked below.
        options = os.environ.get("ASAN_OPTIONS", "")
        sanitizer_log = os.path.join(shm, "asan")
        run = d.site.run("-metadata", "m.json", "-input", huge, env={
            "ASAN_OPTIONS": (options + ":" if options else "") +
                            "allocator_may_return_null=1:log_path=" + sanitizer_log})
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.log, identity_lines(d.site.dir) + [
            "Error uploading to VQT: read %s: Cannot allocate memory" % huge])
        self.assertEqual(d.storage_requests(), [create_request(d.server.port, d.target)])
        for name in os.listdir(shm):
            if name.startswith("asan"):
                with open(os.path.join(shm, name)) as f:
                    report = f.read()
                self.assertRegex(report, r"^(==\d+==WARNING: AddressSanitizer failed to "
                                         r"allocate 0x[0-9a-f]+ bytes\n)+$")

    def test_missing_input_sends_the_job_only(self):
        for args, error in [
            (["-input", "none.bin"], "stat none.bin: No such file or directory"),
            ([], "stat : No such file or directory"),
        ]:
            with self.subTest(args=args):
                d = Delivery(self, None)
                run = d.run(*args)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log, identity_lines(d.site.dir) + [
                    "Error uploading to VQT: " + error])
                self.assertEqual(d.server.raw_requests(),
                                 [job_request(d.server.port, b"{}", key=API_KEY)])


class NoSignatureInErrors(unittest.TestCase):
    """Storage addresses in error texts carry no query string, so the SAS
    never shows. Each case: the job reply's upload address and SAS, the
    storage script, and the start of the error text."""

    def test_errors_show_the_address_without_query(self):
        dead = "http://127.0.0.1:%d/storage/job-1/in.bin" % free_port()
        cases = [
            (dead, SAS, (), 'Put "%s": ' % dead),
            (None, SAS, (HANG_UP,) * 3, 'Put "{url}": '),
            (None, SAS, (201,) + (HANG_UP,) * 3, 'Patch "{url}": '),
            ("http://127.0.0.1:x/storage/x", SAS, (),
             'parse "http://127.0.0.1:x/storage/x": invalid port ":x" after host'),
            # Digits out of range pass the parser and fail when connecting.
            ("http://127.0.0.1:99999/storage/x", SAS, (), 'Put "http://127.0.0.1:99999/storage/x": '),
            ("http://127.0.0.1:1/sto\x7frage", SAS, (), 'parse "http://127.0.0.1:1/sto\\x7frage": '),
            (None, SAS + "\x01", (), 'parse "{url}": '),
            ("ftp://127.0.0.1:1/x", SAS, (), 'Put "ftp://127.0.0.1:1/x": unsupported protocol scheme "ftp"'),
        ]
        for url, sas, storage, start in cases:
            with self.subTest(url=url, start=start):
                server = Server(self)
                url = url or server.base + STORAGE_PATH
                server.script = [job_reply(url, sas)] + [
                    reply(r) if isinstance(r, int) else r for r in storage]
                site = Site(self, settings=settings_for(server.base))
                site.write("m.json", "{}")
                site.write("in.bin", b"data")
                run = site.run("-metadata", "m.json", "-input", "in.bin")
                self.assertEqual(run.status, 1)
                log = run.log
                self.assertEqual(len(log), 5, run)
                self.assertTrue(
                    log[4].startswith("Error uploading to VQT: " + start.replace("{url}", url)), log[4])
                self.assertNotIn(SIG_MARKER, run.stderr)
                self.assertNotIn("sig=", run.stderr)


if __name__ == "__main__":
    unittest.main()
