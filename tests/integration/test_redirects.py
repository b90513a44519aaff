"""Redirects: which are followed, what each further request carries, and the errors."""

import unittest

from support.daemons import Certificates, Nginx, temporary_directory
from support.messages import agent_line, redirect, reply, wire
from support.server import Server

from probekit import probe

AGENT = agent_line()
FIELDS = ["-H", "Authorization:k3y", "-H", "x-postcode:P"]


class Followed(unittest.TestCase):
    def test_method_and_body_of_the_next_request_by_status(self):
        big = "x" * (2 << 20)  # what --data-size sends
        cases = [
            # (status, method, body, next method, body sent again)
            (301, "POST", "{}", "GET", None),
            (302, "POST", "{}", "GET", None),
            (303, "PUT", "", "GET", None),
            (302, "GET", None, "GET", None),
            (303, "HEAD", None, "HEAD", None),
            (307, "POST", "{}", "POST", "{}"),
            (308, "PATCH", big, "PATCH", big),
            (307, "PATCH", None, "PATCH", None),
        ]
        for status, method, body, next_method, next_body in cases:
            with self.subTest(status=status, method=method):
                server = Server(self, [redirect(status, "next?x=1"), reply(200, b"done")])
                args = ["-X", method, *FIELDS]
                if body is not None:
                    args += ["--data-size", str(len(body))] if body == big else ["-d", body]
                # User information and the query stay out of the Referer.
                url = "http://u:pw@127.0.0.1:%d/dir/first?sig=S" % server.port
                results, status_code, _ = probe(*args, url)
                expected_body = b"" if method == "HEAD" else b"done"
                self.assertEqual((results, status_code),
                                 ([{"status": 200, "body": expected_body}], 0))
                self.assertEqual(len(server.requests), 2)
                length = [] if next_body is None else ["Content-Length: %d" % len(next_body)]
                self.assertEqual(server.requests[1].raw, wire(
                    "%s /dir/next?x=1 HTTP/1.1" % next_method,
                    "Host: 127.0.0.1:%d" % server.port, AGENT, *length,
                    "Authorization: k3y",
                    "Referer: http://127.0.0.1:%d/dir/first" % server.port,
                    "X-Postcode: P", "Accept-Encoding: gzip",
                    body=(next_body or "").encode()))
                self.assertEqual(server.requests[1].connection, 1)

    def test_locations_resolve_against_the_address_just_requested(self):
        cases = [
            # (first path, Location, path requested next)
            ("/a/b?q", "c", "/a/c"),
            ("/a/b", "../c?d", "/c?d"),
            ("/a/b", "//127.0.0.1:{port}/x", "/x"),
            ("/a/b", "http://localhost:{port}/y", "/y"),
        ]
        for first, location, second in cases:
            with self.subTest(location):
                server = Server(self)
                server.reset([redirect(302, location.format(port=server.port)), reply(200)])
                results, _, _ = probe(server.url(first))
                self.assertEqual(results, [{"status": 200, "body": b""}])
                self.assertEqual(server.requests[1].request_line,
                                 "GET %s HTTP/1.1" % second)

    def test_ten_requests_at_most(self):
        server = Server(self)
        server.reset([redirect(302, "/%d" % i) for i in range(1, 10)] + [reply(200, b"end")])
        results, _, _ = probe(server.url("/0"))
        self.assertEqual(results, [{"status": 200, "body": b"end"}])
        self.assertEqual(len(server.requests), 10)

        server.reset([redirect(307, "/%d" % i) for i in range(1, 11)])
        results, status, _ = probe("-X", "POST", "-d", "{}", server.url("/0"))
        self.assertEqual(status, 1)
        self.assertEqual(results, [{"error": 'Post "%s": stopped after 10 redirects'
                                             % server.url("/9")}])
        self.assertEqual(len(server.requests), 10)

    def test_redirect_bodies_are_read_when_small_and_dropped_with_the_connection_when_not(self):
        server = Server(self, [redirect(302, "/b", b"s" * 100), reply(200),
                                 redirect(302, "/d", b"L" * (64 << 10)), reply(200)])
        results, _, _ = probe(server.url("/a"), "--next", server.url("/c"))
        self.assertEqual(results, [{"status": 200, "body": b""}] * 2)
        self.assertEqual([r.connection for r in server.requests], [1, 1, 1, 2])


class Credentials(unittest.TestCase):
    def test_credential_fields_go_only_to_the_first_host_and_port(self):
        other = Server(self)
        first = Server(self)
        # first -> other (another port) -> back to first: once dropped, never restored.
        other.reset([redirect(307, first.url("/back"))])
        first.reset([redirect(308, first.url("/same")),
                     redirect(307, other.url("/away")),
                     reply(200)])
        results, _, _ = probe("-X", "POST", *FIELDS, "-H", "Cookie:c=1", "-H", "Cookie2:c2",
                              "-H", "Www-Authenticate:w", "-d", "{}", first.url("/start"))
        self.assertEqual(results, [{"status": 200, "body": b""}])
        sensitive = ("Authorization", "Cookie", "Cookie2", "Www-Authenticate")
        seen = [(r.request_line.split()[1], [r.field(n) for n in sensitive], r.field("X-Postcode"))
                for r in first.requests[:2] + other.requests + first.requests[2:]]
        kept, dropped = [b"k3y", b"c=1", b"c2", b"w"], [None] * 4
        self.assertEqual(seen, [("/start", kept, b"P"), ("/same", kept, b"P"),
                                ("/away", dropped, b"P"), ("/back", dropped, b"P")])

    def test_another_host_name_is_another_host(self):
        server = Server(self)
        server.reset([redirect(302, "http://localhost:%d/b" % server.port), reply(200)])
        probe(*FIELDS, server.url("/a"))
        self.assertEqual([r.field("Authorization") for r in server.requests], [b"k3y", None])


class Failures(unittest.TestCase):
    def test_redirects_that_cannot_be_followed(self):
        cases = [
            # (reply, error cause, or None for a final response)
            (redirect(301), "301 response missing Location header"),
            (redirect(302), "302 response missing Location header"),
            (redirect(303), "303 response missing Location header"),
            (redirect(302, "http://h:x/?sig=S"), 'failed to parse Location header "http://h:x/": parse "http://h:x/": '),
            (redirect(307), None),
            (redirect(308), None),
            (redirect(300, "/x"), None),
            (redirect(304, "/x"), None),
        ]
        for answer, cause in cases:
            with self.subTest(answer.split(b"\r\n")[0] + b" " + str(cause).encode()):
                server = Server(self, [answer])
                url = "http://u:pw@127.0.0.1:%d/api/job/create" % server.port
                results, status, _ = probe("-X", "POST", "--hide-query", "-d", "{}", url)
                self.assertEqual(len(server.requests), 1)
                if cause is None:
                    self.assertEqual(status, 0)
                    self.assertEqual(results[0]["status"], int(answer.split()[1]))
                    continue
                self.assertEqual(status, 1)
                error = results[0]["error"]
                prefix = 'Post "http://u:***@127.0.0.1:%d/api/job/create": ' % server.port
                self.assertTrue(error.startswith(prefix + cause), error)
                self.assertNotIn("sig=S", error)

    def test_a_failed_follow_up_names_the_address_last_requested(self):
        gone = Server(self)
        address = gone.url("/gone")
        gone.close()
        server = Server(self, [redirect(303, address)])
        results, status, _ = probe("-X", "POST", "-d", "{}", server.url("/a"))
        self.assertEqual(status, 1)
        # The method as the caller gave it, the address of the follow-up.
        self.assertTrue(results[0]["error"].startswith('Post "%s": ' % address), results)


class AcrossSchemes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = temporary_directory(cls)
        cls.certs = Certificates(cls.dir)
        cls.plain = Server(cls)
        cls.nginx = Nginx(cls.dir, *cls.certs.server("127.0.0.1"), extra="""
        location /to-http { return 302 http://127.0.0.1:%d/landed; }
        location /to-https { return 307 /gzip; }
        """ % cls.plain.port)
        cls.addClassCleanup(cls.nginx.stop)

    def test_referer_goes_along_and_https_never_falls_back_to_http(self):
        self.plain.reset([redirect(302, "https://127.0.0.1:%d/to-https" % self.nginx.port),
                          reply(200, b"landed")])
        env = {"SSL_CERT_FILE": self.certs.ca_file}
        https = "https://127.0.0.1:%d" % self.nginx.port
        results, _, _ = probe(self.plain.url("/start?sig=S"),
                              "--next", https + "/to-http?sig=S", env=env)
        self.assertEqual(results, [
            {"status": 200, "body": b"compressed by nginx\n"},
            {"error": 'Get "%s/to-http?sig=S": redirect from https to http refused' % https}])
        referers = [line[6] for line in self.nginx.access(3)]
        self.assertEqual(referers, [self.plain.url("/start"), https + "/to-https", "-"])
        # Nothing went out over http after the https address.
        self.assertEqual(len(self.plain.requests), 1)


if __name__ == "__main__":
    unittest.main()
