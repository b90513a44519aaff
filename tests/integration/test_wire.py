"""The exact bytes of requests over HTTP/1.1, and what the client makes of replies."""

import os
import tempfile
import unittest

from support.messages import Closing, agent_line, gzip_reply, reply, wire
from support.server import Server

from probekit import probe

SAS = "sv=2023&sig=c2VjcmV0%2B%3D"
AGENT = agent_line()


def data_file(test, content):
    """A file holding content, removed after the test."""
    handle, path = tempfile.mkstemp(prefix="ostrelay-body-")
    with os.fdopen(handle, "wb") as f:
        f.write(content)
    test.addCleanup(os.remove, path)
    return path


class RequestBytes(unittest.TestCase):
    def test_layout(self):
        metadata = b'{"a":1}\r\n\x00\xff'
        large = bytes(range(256)) * (12 << 10)  # 3 MiB: libcurl would ask for 100-continue
        cases = [
            # (what, probe arguments before the address, path, expected lines, body)
            ("job creation", ["-X", "POST", "-H", "Authorization:k3y",
                              "-H", "x-vqt-uk-segment-id:SEG-7",
                              "-H", "x-vqt-uk-customer-id:CUST-42", "-H", "x-postcode:AB1 2CD",
                              "--data-file", data_file(self, metadata)],
             "/api/job/create",
             ["POST /api/job/create HTTP/1.1", "Content-Length: 11", "Authorization: k3y",
              "X-Postcode: AB1 2CD", "X-Vqt-Uk-Customer-Id: CUST-42",
              "X-Vqt-Uk-Segment-Id: SEG-7"], metadata),
            ("empty values, blanks, bytes above 0x7F, empty body",
             ["-X", "POST", "-H", "Authorization:", "-H", "x-vqt-uk-segment-id:",
              "-H", "x-vqt-uk-customer-id: \t C \t", "-H", "x-postcode:",
              "-H", "X-High:\xe9\t\xff", "-d", ""],
             "/api/job/create",
             ["POST /api/job/create HTTP/1.1", "Content-Length: 0", "Authorization: ",
              "X-High: \xe9\t\xff".encode("utf-8"), "X-Postcode: ", "X-Vqt-Uk-Customer-Id: C",
              "X-Vqt-Uk-Segment-Id: "], b""),
            ("a large body in one piece, no Expect",
             ["-X", "PATCH", "-H", "Content-Type:application/octet-stream",
              "--data-file", data_file(self, large)],
             "/f?%s&action=append&position=0" % SAS,
             ["PATCH /f?%s&action=append&position=0 HTTP/1.1" % SAS,
              "Content-Length: %d" % len(large), "Content-Type: application/octet-stream"],
             large),
            ("no body: no length field", ["-X", "PATCH"], "/f",
             ["PATCH /f HTTP/1.1"], b""),
            ("fields the client writes itself are not taken from the caller",
             ["-X", "PUT", "-H", "host:evil", "-H", "content-length:99",
              "-H", "transfer-encoding:chunked", "-H", "X-A:a", "-d", "xy"], "/f",
             ["PUT /f HTTP/1.1", "Content-Length: 2", "X-A: a"], b"xy"),
        ]
        for what, args, path, lines, body in cases:
            with self.subTest(what):
                server = Server(self, [reply(200, b"{}")])
                results, status, _ = probe(*args, server.url(path))
                self.assertEqual((results, status), ([{"status": 200, "body": b"{}"}], 0))
                # Host, User-Agent and the length come first; Accept-Encoding last.
                expected = [lines[0], "Host: 127.0.0.1:%d" % server.port, AGENT, *lines[1:],
                            "Accept-Encoding: gzip"]
                self.assertEqual(server.raw_requests(), [wire(*expected, body=body)])

    def test_storage_requests_share_one_connection(self):
        server = Server(self, [reply(201), reply(202), reply(200)])
        base = server.url("/fs/dir/file.bin") + "?" + SAS
        results, status, _ = probe(
            "--hide-query", "-X", "PUT", "-d", "", base + "&resource=file",
            "--next", "--hide-query", "-X", "PATCH", "-H", "Content-Type:application/octet-stream",
            "-d", "file bytes", base + "&action=append&position=0",
            "--next", "--hide-query", "-X", "PATCH", "-d", "",
            base + "&action=flush&position=10&close=true")
        self.assertEqual(([r["status"] for r in results], status), ([201, 202, 200], 0))
        self.assertEqual([r.request_line for r in server.requests], [
            "PUT /fs/dir/file.bin?%s&resource=file HTTP/1.1" % SAS,
            "PATCH /fs/dir/file.bin?%s&action=append&position=0 HTTP/1.1" % SAS,
            "PATCH /fs/dir/file.bin?%s&action=flush&position=10&close=true HTTP/1.1" % SAS,
        ])
        self.assertEqual([r.connection for r in server.requests], [1, 1, 1])

    def test_target_goes_out_as_written(self):
        server = Server(self, [reply(200)] * 3)
        probe(server.url("//api//job/./x/../create"),
              "--next", server.url("/a%2Fb/%7e?q=a%20b&x={y}&&"),
              "--next", "http://localhost:%d" % server.port)
        self.assertEqual([r.request_line for r in server.requests], [
            "GET //api//job/./x/../create HTTP/1.1",
            "GET /a%2Fb/%7e?q=a%20b&x={y}&& HTTP/1.1",
            "GET / HTTP/1.1",
        ])
        self.assertEqual(server.requests[2].field("Host"), b"localhost:%d" % server.port)

    def test_basic_credentials_from_the_address_when_authorization_is_empty(self):
        server = Server(self, [reply(200)] * 3)
        url = "http://us%%20er:p%%40ss@127.0.0.1:%d/x" % server.port
        probe("-X", "POST", "-H", "Authorization:", "-d", "", url,
              "--next", "-X", "POST", "-d", "", url,
              "--next", "-X", "POST", "-H", "Authorization:key", "-d", "", url)
        basic = b"Basic dXMgZXI6cEBzcw=="  # "us er:p@ss"
        self.assertEqual([r.field("Authorization") for r in server.requests],
                         [basic, basic, b"key"])
        self.assertEqual(server.requests[0].field("Host"), b"127.0.0.1:%d" % server.port)


class Replies(unittest.TestCase):
    def test_gzip_in_any_letter_case_is_decompressed(self):
        server = Server(self, [gzip_reply(200, b"zipped body", encoding="GZIP"),
                                 gzip_reply(200, b"zipped too", encoding="gZip"),
                                 reply(200, b"raw", [("Content-Encoding", "deflate")])])
        results, _, _ = probe(server.url("/a"), "--next", server.url("/b"),
                              "--next", server.url("/c"))
        self.assertEqual(results, [{"status": 200, "body": b"zipped body"},
                                   {"status": 200, "body": b"zipped too"},
                                   {"status": 200, "body": b"raw"}])

    def test_body_faults_after_the_head_come_back_with_the_response(self):
        truncated = Closing(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
        corrupt = reply(200, b"\x1f\x8b\x08\x00not really gzip", [("Content-Encoding", "gzip")])
        server = Server(self, [corrupt, truncated, reply(200, b"fine")])
        results, status, _ = probe(server.url("/a"), "--next", server.url("/b"),
                                   "--next", server.url("/c"))
        self.assertEqual(status, 0)
        self.assertEqual([r["status"] for r in results], [200, 200, 200])
        self.assertEqual(results[0]["body_error"], "flate: corrupt input")
        self.assertEqual(results[1]["body"], b"abc")
        self.assertIn("body_error", results[1])
        self.assertEqual(results[2], {"status": 200, "body": b"fine"})
        # Each fault cost its connection.
        self.assertEqual([r.connection for r in server.requests], [1, 2, 3])

    def test_the_sink_may_stop_reading(self):
        big = b"x" * (4 << 20)
        server = Server(self, [reply(200, big), reply(200, b"next")])
        results, status, _ = probe("--stop-after", "1", server.url("/a"),
                                   "--next", server.url("/b"))
        self.assertEqual(status, 0)
        self.assertEqual(results[0]["status"], 200)
        self.assertNotIn("body_error", results[0])
        self.assertLess(len(results[0]["body"]), len(big))
        self.assertEqual(results[1], {"status": 200, "body": b"next"})

    def test_interim_responses_are_skipped(self):
        server = Server(self, [b"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + reply(204)])
        results, _, _ = probe(server.url("/"))
        self.assertEqual(results, [{"status": 204, "body": b""}])


class Failures(unittest.TestCase):
    def test_requests_refused_before_anything_is_sent(self):
        # Every request below names a host that only the proxy could reach,
        # so anything sent would arrive there.
        proxy = Server(self, [reply(200)])
        env = {"HTTP_PROXY": "http://127.0.0.1:%d" % proxy.port}
        cases = [
            # (probe arguments, exact error, or the start of it)
            (["-X", "POST", "-d", "{}", "/api/job/create"],
             'Post "/api/job/create": unsupported protocol scheme ""'),
            (["-X", "PUT", "-d", "", "ftp://u:pw@example.invalid/f"],
             'Put "ftp://u:***@example.invalid/f": unsupported protocol scheme "ftp"'),
            (["-X", "PATCH", "--hide-query", "http:///f?" + SAS],
             'Patch "http:///f": http: no Host in request URL'),
            (["-X", "POST", "-H", "Authorization:k3y\r\nX-Injected: 1", "-H", "x-postcode:P",
              "-d", "{}", "http://example.invalid/api/job/create"],
             'Post "http://example.invalid/api/job/create": '
             'net/http: invalid header field value for "Authorization"'),
            (["-X", "POST", "-H", "x-postcode:AB1\x7f", "-d", "{}",
              "http://example.invalid/api/job/create"],
             'Post "http://example.invalid/api/job/create": '
             'net/http: invalid header field value for "X-Postcode"'),
            (["-X", "PUT", "--hide-query", "-d", "", "http://example.invalid:x/f?" + SAS],
             'parse "http://example.invalid:x/f": '),
        ]
        for args, error in cases:
            with self.subTest(error):
                results, status, _ = probe(*args, env=env)
                self.assertEqual(status, 1)
                self.assertTrue(results[0]["error"].startswith(error), results[0]["error"])
                self.assertNotIn("k3y", results[0]["error"])
                self.assertNotIn("sig=", results[0]["error"])
        self.assertEqual(proxy.connections, 0)
        # The same proxy sees a request that is sent.
        results, _, _ = probe("http://example.invalid/ok", env=env)
        self.assertEqual(results, [{"status": 200, "body": b""}])
        self.assertEqual(proxy.requests[0].request_line,
                         "GET http://example.invalid/ok HTTP/1.1")

    def test_connection_failure_names_the_address_without_password_or_signature(self):
        server = Server(self)
        port = server.port
        server.close()
        results, status, _ = probe("--hide-query", "-X", "PUT", "-d", "",
                                   "http://u:pw@127.0.0.1:%d/f?%s&resource=file" % (port, SAS))
        self.assertEqual(status, 1)
        error = results[0]["error"]
        self.assertTrue(error.startswith('Put "http://u:***@127.0.0.1:%d/f": ' % port), error)
        self.assertNotIn("c2VjcmV0", error)
        self.assertNotIn("pw", error)


if __name__ == "__main__":
    unittest.main()
