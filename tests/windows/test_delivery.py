"""Whole deliveries under Wine against the stand-in cloud over HTTP/1.1,
directly and through a proxy, and the TLS handshake limit on Schannel."""

import hashlib
import unittest

from winsupport import (IDENTITY_LINES, RecordingProxy, SilentServer, Site, Standin, log_messages,
                        winpath)

CONTENT = bytes(range(256)) * 4099 + b"\r\n\x00end"
METADATA = b'{"site": "caf\xc3\xa9"}'


class DeliveryTest(unittest.TestCase):
    def deliver(self, site, env, settings):
        site.write("ostrelay.properties", settings)
        site.write("data é.bin", CONTENT, base=site.root)
        site.write("meta.json", METADATA, base=site.root)
        return site.run('"%s" -key k3y -metadata meta.json -input "data é.bin"' % winpath(site.exe),
                        env=env)

    def assertDelivered(self, r, standin):
        messages = log_messages(r.stderr)
        self.assertEqual(r.returncode, 0, messages)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(messages[1:], IDENTITY_LINES + ["Successfully uploaded file data é.bin to VQT UK"])
        jobs = standin.jobs()
        self.assertEqual(len(jobs), 1)
        self.assertEqual(jobs[0][0], METADATA)
        # Compared by digest: a failing comparison of a megabyte takes ages.
        self.assertEqual(hashlib.sha256(jobs[0][1] or b"").hexdigest(),
                         hashlib.sha256(CONTENT).hexdigest())

    def test_delivery(self):
        # The settings value names the variable in another letter case: on
        # Windows that is the same variable.
        standin = Standin(self)
        site = Site(self)
        r = self.deliver(site, {"OSTRELAY_SERVICE": standin.url},
                         "cloud.service-url=${Ostrelay_Service}\n")
        self.assertDelivered(r, standin)

    def test_delivery_through_a_proxy(self):
        # The job goes to a name that only the proxy knows; the upload
        # address the stand-in gives back is on loopback, which no proxy serves.
        standin = Standin(self)
        proxy = RecordingProxy(self, to_port=standin.port)
        site = Site(self)
        r = self.deliver(site, {"Http_Proxy": proxy.url()},
                         "cloud.service-url=http://cloud.example:%d\n" % standin.port)
        self.assertDelivered(r, standin)
        self.assertEqual([r.request_line for r in proxy.records],
                         ["POST http://cloud.example:%d/api/job/create HTTP/1.1" % standin.port])


class HandshakeTest(unittest.TestCase):
    def test_server_that_never_answers_the_handshake(self):
        # Takes the handshake limit (10 s): Schannel has no handshake callback,
        # so the client reads the handshake's start from the transfer's timings.
        server = SilentServer(self)
        site = Site(self, settings="cloud.service-url=https://127.0.0.1:%d\n" % server.port)
        site.write("meta.json", METADATA, base=site.root)
        r = site.run('"%s" -metadata meta.json' % winpath(site.exe))
        messages = log_messages(r.stderr)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(
            messages[-1],
            'Error getting upload details from cloud service: Post '
            '"https://127.0.0.1:%d/api/job/create": net/http: TLS handshake timeout' % server.port)


if __name__ == "__main__":
    unittest.main()
