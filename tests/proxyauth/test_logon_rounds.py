"""proxy.auth=integrated against a scripted proxy on loopback
(support.proxyauth.LogonProxy), for what squid cannot be made to do.

- Plain http forwarded through the proxy goes out without credentials
  first; Basic follows only when the proxy asks for Basic alone, and a
  proxy that asks for NTLM there ends the run, the password never sent.
- 407 pages of any size: the log-on still succeeds.
- An NTLM exchange that never ends: one exchange, then the refusal line.
- The refusal line names every scheme the proxy offered.

The services have names that only the proxy knows (it sends every tunnel
and forwarded request to the test's servers), so nothing is looked up."""

import unittest

from support.binary import RUN_TIMEOUT, Site, binary, child_env
from support.daemons import Certificates, Nginx, require, temporary_directory
from support.messages import reply
from support.proxyauth import SERVICE_NAME, LogonProxy
from support.server import Server

SAS = "sv=2024&sig=storage-signature-secret"
CONTENT = b"delivered through the proxy\n"
STORAGE_NAME = "storage.ostrelay-proxyauth.test"
USER, PASSWORD = "CORP\\bob", "proxy-secret"
USERINFO = "CORP%5Cbob:proxy-secret"
SUCCESS = "Successfully uploaded file in.bin to VQT UK"
INTEGRATED = "proxy.auth=integrated\n"


def delivery(storage_url):
    return [reply(200, '{"FileUploadUrl": "%s", "Sas": "%s"}' % (storage_url, SAS)),
            reply(201), reply(202), reply(200)]


def run(test, base, env, settings=INTEGRATED):
    site = Site(test, settings="cloud.service-url=%s\n%s" % (base, settings))
    site.write("m.json", "{}")
    site.write("in.bin", CONTENT)
    r = site.run("-metadata", "m.json", "-input", "in.bin", "-key", "k",
                 env=child_env(env), timeout=RUN_TIMEOUT)
    test.assertNotIn(PASSWORD, r.stderr)
    test.assertNotIn(SAS, r.stderr)
    return r


def credentials(proxy):
    """The scheme word of each request's Proxy-Authorization ("" for none)."""
    return [(r.field("Proxy-Authorization") or b"").split(b" ")[0].decode() for r in proxy.records]


class Tunnelled(unittest.TestCase):
    """https deliveries through CONNECT: nginx for SERVICE_NAME in front of
    a recording server."""

    @classmethod
    def setUpClass(cls):
        require("nginx", "openssl")
        binary()
        cls.dir = temporary_directory(cls)
        cls.certs = Certificates(cls.dir)

    def deliver(self, offer, userinfo=USERINFO, settings=INTEGRATED, **proxy_options):
        server = Server(self)
        nginx = Nginx(self.dir, *self.certs.server(SERVICE_NAME), upstream_port=server.port)
        self.addCleanup(nginx.stop)
        base = "https://%s:%d" % (SERVICE_NAME, nginx.port)
        server.script = delivery(base + "/storage/f.bin")
        proxy = LogonProxy(self, offer, nginx.port, user=USER, password=PASSWORD,
                           **proxy_options)
        r = run(self, base, {"HTTPS_PROXY": proxy.url(userinfo),
                             "SSL_CERT_FILE": self.certs.ca_file}, settings)
        return server, proxy, base, r

    def job_error(self, base, cause):
        return ('Error getting upload details from cloud service: Post "%s/api/job/create": %s'
                % (base, cause))

    def test_refusal_pages_of_any_size_do_not_stop_the_log_on(self):
        # A refusal's page is dropped with its connection; the one page an
        # exchange goes on after (NTLM's challenge) is read whole, a byte at
        # a time by libcurl: a quarter of a MiB takes seconds.
        for offer, page, challenge_page in (("Basic realm=\"relay\"", 20 << 10, None),
                                            ("Basic realm=\"relay\"", 1 << 20, None),
                                            ("NTLM", 20 << 10, 20 << 10),
                                            ("NTLM", 1 << 20, 256 << 10)):
            with self.subTest(offer=offer, page=page, challenge_page=challenge_page):
                server, proxy, _, r = self.deliver([offer], page=page,
                                                   challenge_page=challenge_page)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.log[-1], SUCCESS)
                self.assertEqual(server.requests[2].body, CONTENT)

    def test_an_ntlm_exchange_without_end_ends_after_one_exchange(self):
        server, proxy, base, r = self.deliver(["NTLM"], endless=True)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.log[-1], self.job_error(
            base, "proxy log-on refused (tried: NTLM; offered: NTLM): "
                  "CONNECT tunnel failed, response 407"))
        self.assertEqual(proxy.type3s, 1)
        self.assertEqual(server.requests, [])

    def test_the_refusal_names_every_scheme_offered(self):
        server, proxy, base, r = self.deliver(
            ["Bearer realm=\"corp\", Basic realm=\"relay\"", "Digest realm=\"x\", nonce=\"n\"",
             "X-Corp-Sso"])
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.log[-1], self.job_error(
            base, "proxy log-on refused (tried: none; offered: Bearer, Basic, Digest, X-Corp-Sso): "
                  "CONNECT tunnel failed, response 407"))
        # Basic beside other schemes is never sent.
        self.assertEqual(credentials(proxy), [""])


class Forwarded(unittest.TestCase):
    """The job at a loopback address (always direct), the storage at plain
    http through the proxy."""

    @classmethod
    def setUpClass(cls):
        binary()

    def deliver(self, offer, userinfo=USERINFO, settings=INTEGRATED, job_through_proxy=False):
        job, storage = Server(self), Server(self)
        storage_url = "http://%s/storage/f.bin" % STORAGE_NAME
        job.script = delivery(storage_url)[:1]
        storage.script = delivery(storage_url)[1:]
        proxy = LogonProxy(self, offer, storage.port, user=USER, password=PASSWORD,
                           routes={"job.ostrelay-proxyauth.test": job.port})
        base = "http://job.ostrelay-proxyauth.test" if job_through_proxy else job.base
        r = run(self, base, {"HTTP_PROXY": proxy.url(userinfo)}, settings)
        return job, storage, proxy, storage_url, r

    def test_an_ntlm_proxy_never_gets_basic(self):
        for offer in (["NTLM"], ["Negotiate", "NTLM"], ["NTLM", "Basic realm=\"relay\""]):
            with self.subTest(offer=offer):
                job, storage, proxy, url, r = self.deliver(offer)
                self.assertEqual(r.status, 1, r)
                self.assertEqual(r.log[-1], 'Error uploading to VQT: Put "%s": proxy log-on refused '
                                 "(tried: none; offered: %s): plain http through this proxy needs "
                                 "a log-on that a forwarded request cannot carry; use an https "
                                 "address" % (url, ", ".join(o.split(" ")[0] for o in offer)))
                self.assertEqual(credentials(proxy), [""])
                self.assertEqual(storage.requests, [])

    def test_basic_only_when_asked_for_alone_and_the_body_goes_once(self):
        job, storage, proxy, url, r = self.deliver(["Basic realm=\"relay\""],
                                                   job_through_proxy=True)
        self.assertEqual(r.status, 0, (r, proxy.records))
        self.assertEqual(r.log[-1], SUCCESS)
        # The job's POST: first without credentials and waiting for the
        # proxy's go-ahead, then with Basic; later requests use Basic at once.
        self.assertEqual(credentials(proxy), ["", "Basic", "Basic", "Basic", "Basic"])
        self.assertEqual(proxy.records[0].field("Expect"), b"100-continue")
        self.assertEqual(proxy.records[0].body, b"")
        self.assertEqual([r.field("Expect") for r in proxy.records[2:]], [None] * 3)
        self.assertEqual(len(job.requests), 1)
        self.assertEqual(storage.requests[1].body, CONTENT)

    def test_without_the_key_basic_goes_up_front_as_today(self):
        job, storage, proxy, url, r = self.deliver(["Basic realm=\"relay\""], settings="")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(credentials(proxy), ["Basic"] * 3)
        self.assertEqual([r.field("Expect") for r in proxy.records], [None] * 3)


if __name__ == "__main__":
    unittest.main()
