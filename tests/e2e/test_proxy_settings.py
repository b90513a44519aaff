"""The opt-in proxy keys of ostrelay.properties: proxy.source and proxy.auth.

A wrong value ends the run before any request with one line; the accepted
values change no byte of a run that does not choose system or integrated;
with proxy.source=system a POSIX system uses the environment and logs each
distinct decision once."""

import unittest

from support.binary import Site, identity_lines
from support.daemons import UPSTREAM, require_upstream
from support.identity import settings_for
from support.messages import reply
from support.server import Server

from e2ekit import job_request


def with_keys(url, **keys):
    return settings_for(url) + "".join("%s=%s\n" % (k.replace("_", "."), v)
                                       for k, v in keys.items())


class WrongValues(unittest.TestCase):
    def test_an_unknown_value_ends_the_run_before_any_request(self):
        cases = [
            ("proxy.source", "System", "environment, system"),
            ("proxy.source", "", "environment, system"),
            ("proxy.source", "system ", "environment, system"),
            ("proxy.auth", "negotiate", "basic, integrated"),
            ("proxy.auth", "Integrated", "basic, integrated"),
        ]
        for key, value, accepted in cases:
            with self.subTest(key=key, value=value):
                service = Server(self)
                site = Site(self, settings=settings_for(service.base) + "%s=%s\n" % (key, value))
                site.write("m.json", "{}")
                run = site.run("-metadata", "m.json", env={"HTTPS_PROXY": service.base,
                                                            "HTTP_PROXY": service.base})
                self.assertEqual(run.status, 1)
                quoted = '"%s"' % value
                self.assertEqual(run.log, identity_lines(site.dir) + [
                    "Error: invalid value %s for property %s in file %s/ostrelay.properties, "
                    "accepted values: %s" % (quoted, key, site.dir, accepted)])
                self.assertEqual(service.requests, [])


class AcceptedValues(unittest.TestCase):
    def test_the_defaults_written_out_change_nothing(self):
        for keys in ({}, {"proxy_source": "environment"}, {"proxy_auth": "basic"},
                     {"proxy_source": "environment", "proxy_auth": "basic"},
                     {"proxy_auth": "integrated"}):
            with self.subTest(keys=keys):
                service = Server(self, [reply(500)])
                site = Site(self, settings=with_keys(service.base, **keys))
                site.write("m.json", "{}")
                run = site.run("-metadata", "m.json")
                self.assertEqual(run.log, identity_lines(site.dir) + [
                    "Error getting upload details from cloud service: "
                    "received 500 response from VQT service, but expected 200"])
                self.assertEqual(service.raw_requests(), [job_request(service.port, b"{}")])

    def test_system_on_posix_is_the_environment_with_one_line_per_decision(self):
        require_upstream()
        proxy = Server(self, [reply(500)] * 3)
        service = "http://%s:81" % UPSTREAM
        site = Site(self, settings=with_keys(service, proxy_source="system"))
        site.write("m.json", "{}")
        env = {"HTTP_PROXY": "http://user:secret@127.0.0.1:%d" % proxy.port}
        run = site.run("-metadata", "m.json", env=env)
        self.assertEqual(run.log, identity_lines(site.dir) + [
            "Proxy for http://%s:81: environment, http://127.0.0.1:%d" % (UPSTREAM, proxy.port),
            "Error getting upload details from cloud service: "
            "received 500 response from VQT service, but expected 200"])
        self.assertNotIn("secret", run.stderr)
        self.assertEqual(len(proxy.requests), 1)

    def test_system_without_variables_is_direct_by_the_environment(self):
        service = Server(self, [reply(500)])
        site = Site(self, settings=with_keys(service.base, proxy_source="system"))
        site.write("m.json", "{}")
        run = site.run("-metadata", "m.json")
        self.assertEqual(run.log, identity_lines(site.dir) + [
            "Proxy for %s: environment, direct" % service.base,
            "Error getting upload details from cloud service: "
            "received 500 response from VQT service, but expected 200"])
        self.assertEqual(service.raw_requests(), [job_request(service.port, b"{}")])


if __name__ == "__main__":
    unittest.main()
