"""The credential sweep: deliveries that succeed (plain, redirected, over TLS,
through proxies) with distinctive API key, SAS and proxy password, each run
swept like every fault scenario (faultkit.sweep); and proof that the sweep
catches each kind of leak, so that its passing means something."""

import base64
import unittest

from support.proxy import ProxyRecord, basic
from support.server import Recorded

import scenarios
from faultkit import API_KEY, PROXY_PASSWORD, PROXY_USER, SAS, SAS_SIG, Kit, World, run_table, sweep


class Deliveries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kit = Kit(cls)

    def test_deliveries(self):
        run_table(self, self.kit, scenarios.DELIVERIES)

    def test_tls_secrets_are_never_written_out(self):
        run_table(self, self.kit, scenarios.TLS_SECRETS)


class Stderr:
    def __init__(self, text):
        self.stderr = text


def request(*lines, body=b""):
    return Recorded("\r\n".join(lines + ("", "")).encode(), body)


class SweepRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kit = Kit(cls)

    def world(self):
        world = World(self, self.kit)
        world.prepare()
        world.relay = world.proxy()
        return world

    def job_post(self):
        return request("POST /api/job/create HTTP/1.1", "Authorization: " + API_KEY, body=b"{}")

    def storage_put(self):
        return request("PUT /storage/job-1/in.bin?%s&resource=file HTTP/1.1" % SAS)

    def test_traffic_where_it_belongs_passes(self):
        world = self.world()
        world.job.requests.append(self.job_post())
        world.storage.requests.append(self.storage_put())
        target = world.job.authority
        world.relay.records.append(ProxyRecord(
            ("POST http://%s/api/job/create HTTP/1.1\r\nAuthorization: %s\r\n"
             "Proxy-Authorization: %s\r\n\r\n" % (target, API_KEY, basic(PROXY_USER, PROXY_PASSWORD))
             ).encode(), b"{}", target))
        sweep(self, world, Stderr("Error uploading to VQT: received status 400 at the end of upload\n"))

    def test_each_kind_of_leak_is_caught(self):
        def on_stderr(text):
            return lambda world: text

        def sent_to(server_name, *lines):
            def inject(world):
                getattr(world, server_name).requests.append(request(*lines))
                return ""
            return inject

        def through_relay(head, target=None):
            def inject(world):
                world.relay.records.append(ProxyRecord(head.encode(), b"", target or world.relay.authority))
                return ""
            return inject

        cases = [
            ("the key on standard error", on_stderr("Post: " + API_KEY)),
            ("the SAS inside base64 on standard error",
             on_stderr(base64.b64encode(b"sig=" + SAS_SIG.encode()).decode())),
            ("proxy credentials in base64 on standard error",
             on_stderr(basic(PROXY_USER, PROXY_PASSWORD))),
            ("the key sent to the storage", sent_to("storage", "PUT /f HTTP/1.1",
                                                    "Authorization: " + API_KEY)),
            ("the SAS sent to the job service", sent_to("job", "POST /api/job/create?" + SAS + " HTTP/1.1")),
            ("the SAS in a Referer to its own host",
             sent_to("storage", "PATCH /f?x HTTP/1.1", "Referer: http://h/f?" + SAS)),
            ("proxy credentials sent on to the job service",
             sent_to("job", "POST / HTTP/1.1", "Proxy-Authorization: " + basic(PROXY_USER, PROXY_PASSWORD))),
            ("the key in a CONNECT request", through_relay(
                "CONNECT h:443 HTTP/1.1\r\nAuthorization: %s\r\n\r\n" % API_KEY)),
            ("the key forwarded to another host", through_relay(
                "POST http://other:80/ HTTP/1.1\r\nAuthorization: %s\r\n\r\n" % API_KEY, "other:80")),
        ]
        for what, inject in cases:
            with self.subTest(what):
                world = self.world()
                stderr = inject(world)
                with self.assertRaises(AssertionError):
                    sweep(self, world, Stderr(stderr))


if __name__ == "__main__":
    unittest.main()
