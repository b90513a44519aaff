"""TLS and HTTP/2 against nginx, with a CA made for the test (SSL_CERT_FILE)."""

import os
import unittest

from support.daemons import Certificates, Nginx, temporary_directory
from support.messages import reply
from support.server import Server, SilentServer
from support.version import user_agent

from probekit import probe


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = temporary_directory(cls)
        cls.certs = Certificates(cls.dir)
        cls.upstream = Server(cls)
        cls.nginx = Nginx(cls.dir, *cls.certs.server("localhost", "127.0.0.1"),
                          upstream_port=cls.upstream.port)
        cls.addClassCleanup(cls.nginx.stop)
        # A certificate from the trusted CA, for a name the requests do not use.
        cls.misnamed = Nginx(cls.dir, *cls.certs.server("elsewhere.test"))
        cls.addClassCleanup(cls.misnamed.stop)

    def setUp(self):
        self.upstream.reset()

    def url(self, path, server=None):
        return "https://127.0.0.1:%d%s" % ((server or self.nginx).port, path)

    def trusted(self):
        return {"SSL_CERT_FILE": self.certs.ca_file}

    def test_requests_go_over_http2_on_one_connection(self):
        self.upstream.reset([reply(200, b"{}"), reply(201), reply(202)])
        metadata = os.path.join(self.dir, "metadata")
        with open(metadata, "wb") as f:
            f.write(b'{"a":1}\x00\xff')
        results, status, _ = probe(
            "-X", "POST", "-H", "Authorization:k3y", "-H", "x-vqt-uk-segment-id: \tSEG ",
            "-H", "x-postcode:", "--data-file", metadata, self.url("/api/job/create"),
            "--next", self.url("/gzip"),
            "--next", "-X", "PUT", "-d", "", self.url("/f?sig=S&resource=file"),
            "--next", "-X", "PATCH", "-H", "Content-Type:application/octet-stream",
            self.url("/f?sig=S&action=append&position=0"),
            env=self.trusted())
        self.assertEqual(status, 0, results)
        self.assertEqual(results, [{"status": 200, "body": b"{}"},
                                   {"status": 200, "body": b"compressed by nginx\n"},
                                   {"status": 201, "body": b""},
                                   {"status": 202, "body": b""}])
        log = self.nginx.access(4)
        self.assertEqual([line[:2] for line in log], [["HTTP/2.0", "POST"], ["HTTP/2.0", "GET"],
                                                      ["HTTP/2.0", "PUT"], ["HTTP/2.0", "PATCH"]])
        self.assertEqual(len({line[5] for line in log}), 1, log)  # one connection

        # What nginx received, as it passes it on: names in lower case.
        post, put, patch = self.upstream.requests
        self.assertEqual(post.request_line, "POST /api/job/create HTTP/1.1")
        self.assertTrue(post.raw.endswith(b'\r\n\r\n{"a":1}\x00\xff'), post.raw)
        self.assertEqual(post.field("authorization"), b"k3y")
        self.assertEqual(post.field("x-vqt-uk-segment-id"), b"SEG")
        self.assertIn(b"\r\nx-postcode: \r\n", post.raw)
        self.assertIn(b"\r\nuser-agent: " + user_agent().encode() + b"\r\n", post.raw)
        self.assertIn(b"\r\naccept-encoding: gzip\r\n", post.raw)
        self.assertEqual(post.field("content-length"), b"9")
        self.assertEqual(put.request_line, "PUT /f?sig=S&resource=file HTTP/1.1")
        self.assertEqual(put.field("content-length"), b"0")
        # No body: over HTTP/2 a length of 0 all the same.
        self.assertEqual(patch.field("content-length"), b"0")
        self.assertEqual(patch.field("content-type"), b"application/octet-stream")

    def test_servers_that_cannot_be_verified_fail_before_the_request_goes_out(self):
        cases = [
            # (what, server, environment, words of libcurl's cause)
            ("name not in the certificate", self.misnamed, self.trusted(),
             "no alternative certificate subject name matches"),
            ("CA not trusted", self.nginx, {"SSL_CERT_FILE": self.certs.other_ca_file},
             "unable to get local issuer certificate"),
            ("test CA absent from the system store", self.nginx, {},
             "unable to get local issuer certificate"),
        ]
        for what, server, env, words in cases:
            with self.subTest(what):
                url = self.url("/api/job/create", server)
                results, status, _ = probe("-X", "POST", "-H", "Authorization:k3y", "-d", "{}",
                                           url, env=env)
                self.assertEqual(status, 1)
                error = results[0]["error"]
                self.assertTrue(error.startswith('Post "%s": ' % url), error)
                self.assertIn(words, error)
                self.assertNotIn("k3y", error)
        self.assertEqual(self.upstream.requests, [])

    def test_a_stalled_handshake_fails_after_its_limit(self):
        # The server accepts the connection and never answers the hello.
        server = SilentServer(self)
        url = "https://127.0.0.1:%d/f?sig=S" % server.port
        results, status, _ = probe("--hide-query", "-X", "PUT", "-d", "", url,
                                   env=self.trusted())
        self.assertEqual(status, 1)
        self.assertEqual(results, [{"error": 'Put "https://127.0.0.1:%d/f": '
                                             'net/http: TLS handshake timeout' % server.port}])


if __name__ == "__main__":
    unittest.main()
