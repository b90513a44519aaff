"""Proxies from the environment: tinyproxy (forwarding and CONNECT), microsocks
(SOCKS5), NO_PROXY and the REQUEST_METHOD guard."""

import base64
import unittest

from support.daemons import (UPSTREAM, Certificates, Microsocks, Nginx, Tinyproxy, require_upstream,
                             temporary_directory)
from support.messages import agent_line, reply, wire
from support.server import Server

from probekit import probe


class Proxies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_upstream()
        cls.dir = temporary_directory(cls)
        cls.certs = Certificates(cls.dir)
        cls.origin = Server(cls)
        # Also an https proxy: it passes forwarded requests on to the origin.
        cls.nginx = Nginx(cls.dir, *cls.certs.server(UPSTREAM, "127.0.0.1"),
                          upstream_port=cls.origin.port)
        cls.tinyproxy = Tinyproxy(cls.dir)
        cls.guarded = Tinyproxy(cls.dir, "proxy-user", "proxy-secret")
        cls.socks = Microsocks(cls.dir, "socks-user", "socks-secret")
        for daemon in (cls.nginx, cls.tinyproxy, cls.guarded, cls.socks):
            cls.addClassCleanup(daemon.stop)

    def setUp(self):
        self.origin.reset([reply(200, b"origin")] * 4)

    def http_url(self, path):
        return "http://%s:%d%s" % (UPSTREAM, self.origin.port, path)

    def https_url(self, path):
        return "https://%s:%d%s" % (UPSTREAM, self.nginx.port, path)

    def test_a_forwarded_request_names_the_whole_address_and_carries_the_credentials(self):
        proxy = Server(self, [reply(200)])
        # A value without a scheme is read as an http proxy.
        env = {"HTTP_PROXY": "proxy%%20user:p%%40ss@127.0.0.1:%d" % proxy.port}
        url = "http://%s:81/api/job/create?q=1" % UPSTREAM
        results, _, _ = probe("-X", "POST", "-H", "Authorization:k3y", "-H", "x-postcode:P",
                              "-d", "{}", url, env=env)
        self.assertEqual(results, [{"status": 200, "body": b""}])
        credentials = base64.b64encode(b"proxy user:p@ss")
        self.assertEqual(proxy.raw_requests(), [wire(
            "POST %s HTTP/1.1" % url, "Host: %s:81" % UPSTREAM, agent_line(),
            "Content-Length: 2", "Authorization: k3y", "X-Postcode: P", "Accept-Encoding: gzip",
            b"Proxy-Authorization: Basic " + credentials, body=b"{}")])

    def test_requests_through_real_proxies(self):
        tiny = "http://127.0.0.1:%d" % self.tinyproxy.port
        guarded = "http://proxy-user:proxy-secret@127.0.0.1:%d" % self.guarded.port
        socks = "socks5://socks-user:socks-secret@127.0.0.1:%d" % self.socks.port
        tls_proxy = "https://tls-user:tls-secret@127.0.0.1:%d" % self.nginx.port
        cases = [
            # (what, environment, path on the origin, over https)
            ("forwarded by an http proxy", {"HTTP_PROXY": tiny}, "/a", False),
            ("forwarded by an https proxy", {"HTTP_PROXY": tls_proxy}, "/f", False),
            ("CONNECT tunnel with Proxy-Authorization", {"HTTPS_PROXY": guarded}, "/b", True),
            ("https falls back to the HTTP proxy value", {"HTTP_PROXY": guarded}, "/c", True),
            ("SOCKS5 with user name and password, http", {"HTTP_PROXY": socks}, "/d", False),
            ("SOCKS5 with user name and password, https", {"https_proxy": socks}, "/e", True),
        ]
        for what, env, path, tls in cases:
            with self.subTest(what):
                self.origin.reset([reply(200, b"origin")])
                env = dict(env, SSL_CERT_FILE=self.certs.ca_file)
                url = self.https_url(path) if tls else self.http_url(path)
                results, status, _ = probe("-X", "PUT", "-d", "x", url, env=env)
                self.assertEqual((results, status), ([{"status": 200, "body": b"origin"}], 0))
                self.assertEqual(self.origin.requests[0].request_line,
                                 "PUT %s HTTP/1.1" % path)

    def test_proxies_refuse_wrong_credentials(self):
        # Proof that the requests above went through the proxies: a direct
        # connection would not care.
        cases = [
            {"HTTPS_PROXY": "http://proxy-user:wrong@127.0.0.1:%d" % self.guarded.port},
            {"HTTPS_PROXY": "http://127.0.0.1:%d" % self.guarded.port},
            {"HTTP_PROXY": "socks5://socks-user:wrong@127.0.0.1:%d" % self.socks.port},
            {"HTTP_PROXY": "socks5://127.0.0.1:%d" % self.socks.port},
        ]
        for env in cases:
            with self.subTest(env):
                self.origin.reset()
                url = self.https_url("/x") if "HTTPS_PROXY" in env else self.http_url("/x")
                results, status, _ = probe(url, env=dict(env, SSL_CERT_FILE=self.certs.ca_file))
                self.assertEqual(status, 1, results)
                self.assertTrue(results[0]["error"].startswith('Get "%s": ' % url), results)
                self.assertNotIn("wrong", results[0]["error"])
                self.assertEqual(self.origin.requests, [])

    def test_which_requests_use_the_proxy(self):
        proxy = Server(self)
        at = "127.0.0.1:%d" % proxy.port
        via = "http://" + at
        cases = [
            # (environment, host of the address, where the request goes)
            ({}, UPSTREAM, "origin"),
            ({"HTTP_PROXY": via}, UPSTREAM, "proxy"),
            ({"http_proxy": via}, UPSTREAM, "proxy"),
            ({"HTTP_PROXY": "", "http_proxy": via}, UPSTREAM, "proxy"),
            ({"HTTPS_PROXY": via}, UPSTREAM, "origin"),
            ({"ALL_PROXY": via, "all_proxy": via}, UPSTREAM, "origin"),
            ({"HTTP_PROXY": via}, "localhost", "origin"),
            ({"HTTP_PROXY": via}, "127.0.0.1", "origin"),
            ({"HTTP_PROXY": via, "NO_PROXY": UPSTREAM}, UPSTREAM, "origin"),
            ({"HTTP_PROXY": via, "no_proxy": UPSTREAM.upper()}, UPSTREAM, "origin"),
            ({"HTTP_PROXY": via, "NO_PROXY": ".test"}, UPSTREAM, "origin"),
            ({"HTTP_PROXY": via, "NO_PROXY": "*"}, UPSTREAM, "origin"),
            ({"HTTP_PROXY": via, "NO_PROXY": " , %s:%d ," % (UPSTREAM, self.origin.port)},
             UPSTREAM, "origin"),
            ({"HTTP_PROXY": via, "NO_PROXY": UPSTREAM + ":1"}, UPSTREAM, "proxy"),
            ({"HTTP_PROXY": via, "NO_PROXY": "upstream.test"}, UPSTREAM, "proxy"),
            ({"HTTP_PROXY": via, "NO_PROXY": "127.0.0.1"}, UPSTREAM, "proxy"),
        ]
        for env, host, route in cases:
            with self.subTest(env=env, host=host):
                self.origin.reset([reply(200, b"origin")])
                proxy.reset([reply(200, b"proxy")])
                url = "http://%s:%d/r" % (host, self.origin.port)
                results, _, _ = probe(url, env=env)
                self.assertEqual(results, [{"status": 200, "body": route.encode()}])

    def test_the_http_proxy_value_is_refused_when_request_method_is_set(self):
        proxy = Server(self)
        via = "http://127.0.0.1:%d" % proxy.port
        guarded = "http://proxy-user:proxy-secret@127.0.0.1:%d" % self.guarded.port
        cases = [
            # (environment, over https, refused)
            ({"HTTP_PROXY": via}, False, True),
            ({"HTTP_PROXY": via}, True, True),
            ({"HTTP_PROXY": via, "HTTPS_PROXY": guarded}, True, False),
            # The guard comes before NO_PROXY is consulted.
            ({"HTTP_PROXY": via, "NO_PROXY": UPSTREAM}, False, True),
            ({"HTTPS_PROXY": guarded}, False, False),
        ]
        for env, tls, refused in cases:
            with self.subTest(env=env, tls=tls):
                self.origin.reset([reply(200, b"origin")])
                url = self.https_url("/g") if tls else self.http_url("/g")
                env = dict(env, REQUEST_METHOD="GET", SSL_CERT_FILE=self.certs.ca_file)
                results, status, _ = probe(url, env=env)
                if refused:
                    self.assertEqual(status, 1)
                    self.assertTrue(results[0]["error"].startswith('Get "%s": ' % url), results)
                    self.assertEqual(self.origin.requests, [])
                else:
                    self.assertEqual(results, [{"status": 200, "body": b"origin"}])
        self.assertEqual(proxy.connections, 0)


if __name__ == "__main__":
    unittest.main()
