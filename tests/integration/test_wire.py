"""The exact bytes of requests over HTTP/1.1, and what the client makes of replies."""

import unittest

from httpkit import USER_AGENT, Recorder, gzip_reply, probe, reply, wire

SAS = "sv=2023&sig=c2VjcmV0%2B%3D"


class RequestBytes(unittest.TestCase):
    def test_job_creation_post(self):
        server = Recorder(self, [reply(200, b"{}")])
        metadata = b'{"a":1}\r\n\x00\xff'
        results, status, _ = probe(
            "-X", "POST",
            "-H", "Authorization:k3y",
            "-H", "x-vqt-uk-segment-id:SEG-7",
            "-H", "x-vqt-uk-customer-id:CUST-42",
            "-H", "x-postcode:AB1 2CD",
            "-d", metadata.decode("latin-1"),
            server.url("/api/job/create"))
        self.assertEqual(results, [{"status": 200, "body": b"{}"}])
        self.assertEqual(status, 0)
        # Arguments reach the probe as UTF-8: compare with what it was given.
        body = metadata.decode("latin-1").encode("utf-8")
        self.assertEqual(server.raw_requests(), [wire(
            "POST /api/job/create HTTP/1.1",
            "Host: 127.0.0.1:%d" % server.port,
            b"User-Agent: " + USER_AGENT,
            "Content-Length: %d" % len(body),
            "Authorization: k3y",
            "X-Postcode: AB1 2CD",
            "X-Vqt-Uk-Customer-Id: CUST-42",
            "X-Vqt-Uk-Segment-Id: SEG-7",
            "Accept-Encoding: gzip",
            body=body)])

    def test_empty_values_blanks_and_empty_body(self):
        server = Recorder(self, [reply(200)])
        probe("-X", "POST",
              "-H", "Authorization:",
              "-H", "x-vqt-uk-segment-id:",
              "-H", "x-vqt-uk-customer-id: \t C \t",
              "-H", "x-postcode:",
              "-H", "X-High:\xe9\t\xff",
              "-d", "",
              server.url("/api/job/create"))
        self.assertEqual(server.raw_requests(), [wire(
            "POST /api/job/create HTTP/1.1",
            "Host: 127.0.0.1:%d" % server.port,
            b"User-Agent: " + USER_AGENT,
            "Content-Length: 0",
            "Authorization: ",
            "X-High: \xe9\t\xff".encode("utf-8"),
            "X-Postcode: ",
            "X-Vqt-Uk-Customer-Id: C",
            "X-Vqt-Uk-Segment-Id: ",
            "Accept-Encoding: gzip")])

    def test_storage_requests(self):
        server = Recorder(self, [reply(201), reply(202), reply(202), reply(200)])
        base = server.url("/fs/dir/file.bin") + "?" + SAS
        results, status, _ = probe(
            "--hide-query", "-X", "PUT", "-d", "", base + "&resource=file",
            "--next", "--hide-query", "-X", "PATCH", "-H", "Content-Type:application/octet-stream",
            "-d", "file bytes", base + "&action=append&position=0",
            "--next", "--hide-query", "-X", "PATCH", "-H", "Content-Type:application/octet-stream",
            base + "&action=append&position=0",
            "--next", "--hide-query", "-X", "PATCH", "-d", "",
            base + "&action=flush&position=10&close=true")
        self.assertEqual([r["status"] for r in results], [201, 202, 202, 200])
        target = "/fs/dir/file.bin?" + SAS
        host = "Host: 127.0.0.1:%d" % server.port
        agent = b"User-Agent: " + USER_AGENT
        self.assertEqual(server.raw_requests(), [
            wire("PUT %s&resource=file HTTP/1.1" % target, host, agent,
                 "Content-Length: 0", "Accept-Encoding: gzip"),
            wire("PATCH %s&action=append&position=0 HTTP/1.1" % target, host, agent,
                 "Content-Length: 10", "Content-Type: application/octet-stream",
                 "Accept-Encoding: gzip", body=b"file bytes"),
            # The empty file: no body and no length field at all.
            wire("PATCH %s&action=append&position=0 HTTP/1.1" % target, host, agent,
                 "Content-Type: application/octet-stream", "Accept-Encoding: gzip"),
            wire("PATCH %s&action=flush&position=10&close=true HTTP/1.1" % target, host, agent,
                 "Content-Length: 0", "Accept-Encoding: gzip"),
        ])
        # One connection serves them all.
        self.assertEqual({r.connection for r in server.requests}, {1})

    def test_target_goes_out_as_written(self):
        server = Recorder(self, [reply(200)] * 3)
        probe(server.url("//api//job/./x/../create"),
              "--next", server.url("/a%2Fb/%7e?q=a%20b&x={y}&&"),
              "--next", "http://localhost:%d" % server.port)
        self.assertEqual([r.request_line for r in server.requests], [
            b"GET //api//job/./x/../create HTTP/1.1",
            b"GET /a%2Fb/%7e?q=a%20b&x={y}&& HTTP/1.1",
            b"GET / HTTP/1.1",
        ])
        self.assertEqual(server.requests[2].field("Host"), b"localhost:%d" % server.port)

    def test_basic_credentials_from_the_address(self):
        server = Recorder(self, [reply(200)] * 3)
        url = "http://us%20er:p%40ss@127.0.0.1:%d/x" % server.port
        probe("-X", "POST", "-H", "Authorization:", "-d", "", url,
              "--next", "-X", "POST", "-d", "", url,
              "--next", "-X", "POST", "-H", "Authorization:key", "-d", "", url)
        basic = b"Basic dXMgZXI6cEBzcw=="  # "us er:p@ss"
        self.assertEqual([r.field("Authorization") for r in server.requests],
                         [basic, basic, b"key"])
        self.assertEqual(server.requests[0].field("Host"), b"127.0.0.1:%d" % server.port)


class Replies(unittest.TestCase):
    def test_gzip_in_any_letter_case_is_decompressed(self):
        server = Recorder(self, [gzip_reply(200, b"zipped body", "GZIP"),
                                 gzip_reply(200, b"zipped too", "gzip"),
                                 reply(200, b"raw", [("Content-Encoding", "deflate")])])
        results, _, _ = probe(server.url("/a"), "--next", server.url("/b"),
                              "--next", server.url("/c"))
        self.assertEqual(results, [{"status": 200, "body": b"zipped body"},
                                   {"status": 200, "body": b"zipped too"},
                                   {"status": 200, "body": b"raw"}])

    def test_body_faults_after_the_head_come_back_with_the_response(self):
        truncated = b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc"
        corrupt = reply(200, b"\x1f\x8b\x08\x00not really gzip", [("Content-Encoding", "gzip")])
        server = Recorder(self, [corrupt, lambda r: truncated])
        results, status, _ = probe(server.url("/a"), "--next", server.url("/b"))
        self.assertEqual(status, 0)
        self.assertEqual(results[0]["status"], 200)
        self.assertIn("body_error", results[0])
        self.assertEqual(results[1]["status"], 200)
        self.assertEqual(results[1]["body"], b"abc")
        self.assertIn("body_error", results[1])

    def test_the_sink_may_stop_reading(self):
        big = b"x" * (4 << 20)
        server = Recorder(self, [reply(200, big), reply(200, b"next")])
        results, status, _ = probe("--stop-after", "1", server.url("/a"),
                                   "--next", server.url("/b"))
        self.assertEqual(status, 0)
        self.assertEqual(results[0]["status"], 200)
        self.assertNotIn("body_error", results[0])
        self.assertLess(len(results[0]["body"]), len(big))
        self.assertEqual(results[1], {"status": 200, "body": b"next"})

    def test_interim_responses_are_skipped(self):
        server = Recorder(self, [b"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + reply(204)])
        results, _, _ = probe(server.url("/"))
        self.assertEqual(results, [{"status": 204, "body": b""}])


class Failures(unittest.TestCase):
    def test_connection_failure_names_the_address_without_the_signature(self):
        server = Recorder(self)
        port = server.port
        server.close()
        results, status, _ = probe("--hide-query", "-X", "PUT", "-d", "",
                                   "http://u:pw@127.0.0.1:%d/f?%s&resource=file" % (port, SAS))
        self.assertEqual(status, 1)
        error = results[0]["error"]
        self.assertTrue(error.startswith('Put "http://u:***@127.0.0.1:%d/f": ' % port), error)
        self.assertNotIn("c2VjcmV0", error)
        self.assertNotIn("pw", error)

    def test_nothing_is_sent_for_a_bad_field_value(self):
        server = Recorder(self, [reply(200)])
        results, status, _ = probe("-X", "POST", "-H", "Authorization:k3y\r\nX: y", "-d", "",
                                   server.url("/api/job/create"))
        self.assertEqual(results, [{"error": 'Post "%s": net/http: invalid header field value '
                                             'for "Authorization"' % server.url("/api/job/create")}])
        self.assertEqual(status, 1)
        self.assertEqual(server.connections, 0)


if __name__ == "__main__":
    unittest.main()
