"""proxy.auth=integrated on Linux against real components on loopback: an MIT
KDC with a throwaway realm, squid asking for Negotiate (Kerberos) or NTLM,
and a whole https delivery through squid's CONNECT tunnel.

The service has a name that only squid resolves, and ostrelay runs in a
private mount namespace whose name service knows only localhost: a request
that went around the proxy could not even be looked up."""

import os
import subprocess
import time
import unittest

from support.binary import RUN_TIMEOUT, Run, Site, binary, child_env, identity_lines
from support.daemons import Certificates, Nginx, temporary_directory
from support.messages import reply
from support.proxyauth import (SERVICE_NAME, USER, Realm, Squid, isolated, require_isolation,
                               require_kerberos, require_ntlm_helper)
from support.server import Server

SAS = "sv=2024&sig=storage-signature-secret"
CONTENT = b"delivered through the proxy\n"


class Rig:
    """nginx with a certificate for SERVICE_NAME in front of a recording
    server that plays a whole delivery, and a site whose settings name it."""

    def __init__(self, test, directory, certs, settings=""):
        self.origin = Server(test)
        self.nginx = Nginx(directory, *certs.server(SERVICE_NAME), upstream_port=self.origin.port)
        test.addCleanup(self.nginx.stop)
        self.base = "https://%s:%d" % (SERVICE_NAME, self.nginx.port)
        self.origin.script = [
            reply(200, '{"FileUploadUrl": "%s/storage/f.bin", "Sas": "%s"}' % (self.base, SAS)),
            reply(201), reply(202), reply(200)]
        self.site = Site(test, settings="cloud.service-url=%s\n%s" % (self.base, settings))
        self.site.write("m.json", "{}")
        self.site.write("in.bin", CONTENT)
        self.ca = certs.ca_file

    def run(self, env):
        """ostrelay in the private name-service view, from its folder."""
        argv = [self.site.exe, "-metadata", "m.json", "-input", "in.bin", "-key", "k"]
        started = time.time()
        done = subprocess.run(isolated(argv), cwd=self.site.dir,
                              env=child_env(dict(env, SSL_CERT_FILE=self.ca)),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
        return Run(argv, done.returncode, done.stdout, done.stderr, started, time.time())


def delivered(test, rig, run):
    test.assertEqual(run.status, 0, run)
    test.assertEqual(run.log[-1], "Successfully uploaded file in.bin to VQT UK")
    test.assertEqual([r.request_line.split(" ")[0] for r in rig.origin.requests],
                     ["POST", "PUT", "PATCH", "PATCH"])
    test.assertEqual(rig.origin.requests[2].body, CONTENT)


class Kerberos(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_kerberos()
        require_isolation()
        binary()
        cls.dir = temporary_directory(cls)
        cls.certs = Certificates(cls.dir)
        cls.realm = Realm(cls.dir)
        cls.addClassCleanup(cls.realm.stop)
        cls.squid = Squid(cls.dir, ["negotiate"], realm=cls.realm)
        cls.addClassCleanup(cls.squid.stop)
        cls.realm.kinit()

    def env(self, proxy=None):
        proxy = proxy or "http://localhost:%d" % self.squid.port
        return dict(self.realm.client_env(), HTTPS_PROXY=proxy)

    def test_a_whole_https_delivery_logs_on_with_the_ticket(self):
        rig = Rig(self, self.dir, self.certs, "proxy.auth=integrated\n")
        run = rig.run(self.env())
        delivered(self, rig, run)
        self.assertEqual(run.log, identity_lines(rig.site.dir) +
                         ["Successfully uploaded file in.bin to VQT UK"])
        users = [line[7] for line in self.squid.access() if line[5] == "CONNECT"]
        self.assertIn("%s@OSTRELAY.TEST" % USER, users)
        self.assertNotIn(SAS, run.stderr)

    def test_without_the_key_the_proxy_refuses_as_today(self):
        rig = Rig(self, self.dir, self.certs)
        run = rig.run(self.env())
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log, identity_lines(rig.site.dir) + [
            'Error getting upload details from cloud service: Post "%s/api/job/create": '
            "CONNECT tunnel failed, response 407" % rig.base])
        self.assertEqual(rig.origin.requests, [])

    def test_explicit_user_information_does_not_stand_in_for_the_ticket(self):
        rig = Rig(self, self.dir, self.certs, "proxy.auth=integrated\n")
        run = rig.run(self.env("http://alice:clear-password@localhost:%d" % self.squid.port))
        # GSS-API takes the ticket cache whatever the address says.
        delivered(self, rig, run)
        self.assertNotIn("clear-password", run.stderr)

    def test_without_a_ticket_the_cause_names_the_refused_log_on(self):
        rig = Rig(self, self.dir, self.certs, "proxy.auth=integrated\n")
        env = dict(self.env(), KRB5CCNAME="FILE:" + os.path.join(self.dir, "no-such-cache"))
        run = rig.run(env)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log, identity_lines(rig.site.dir) + [
            'Error getting upload details from cloud service: Post "%s/api/job/create": '
            "proxy log-on refused (tried: Negotiate; offered: Negotiate): "
            "CONNECT tunnel failed, response 407" % rig.base])
        self.assertEqual(rig.origin.requests, [])

    def test_when_negotiate_fails_ntlm_follows_where_the_proxy_offers_it(self):
        squid = Squid(self.dir, ["negotiate", "ntlm-challenge"], realm=self.realm)
        self.addCleanup(squid.stop)
        rig = Rig(self, self.dir, self.certs, "proxy.auth=integrated\n")
        env = dict(self.env("http://CORP%%5Cbob:ntlm-secret@localhost:%d" % squid.port),
                   KRB5CCNAME="FILE:" + os.path.join(self.dir, "no-such-cache"))
        run = rig.run(env)
        delivered(self, rig, run)
        users = [line[7] for line in squid.access() if line[5] == "CONNECT"]
        self.assertIn(r"CORP\\bob", users)


class Ntlm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_ntlm_helper()
        require_isolation()
        binary()
        cls.dir = temporary_directory(cls)
        cls.certs = Certificates(cls.dir)
        cls.squid = Squid(cls.dir, ["ntlm"])
        cls.addClassCleanup(cls.squid.stop)

    def test_explicit_credentials_log_on_by_ntlm(self):
        rig = Rig(self, self.dir, self.certs, "proxy.auth=integrated\n")
        proxy = "http://CORP%%5Cbob:ntlm-secret@localhost:%d" % self.squid.port
        run = rig.run({"HTTPS_PROXY": proxy})
        delivered(self, rig, run)
        self.assertNotIn("ntlm-secret", run.stderr)
        # ntlm_fake_auth takes any user; it names the one the client sent
        # (with a stray byte or two of its own around the parts).
        users = [line[7] for line in self.squid.access() if line[5] == "CONNECT"]
        self.assertTrue(any("bob" in user and "CORP" in user for user in users), users)

    def test_a_well_formed_challenge_too(self):
        squid = Squid(self.dir, ["ntlm-challenge"])
        self.addCleanup(squid.stop)
        rig = Rig(self, self.dir, self.certs, "proxy.auth=integrated\n")
        run = rig.run({"HTTPS_PROXY": "http://CORP%%5Cbob:ntlm-secret@localhost:%d" % squid.port})
        delivered(self, rig, run)
        users = [line[7] for line in squid.access() if line[5] == "CONNECT"]
        self.assertIn(r"CORP\\bob", users)  # squid's log doubles the backslash

    def test_without_credentials_linux_has_no_account_to_offer(self):
        rig = Rig(self, self.dir, self.certs, "proxy.auth=integrated\n")
        run = rig.run({"HTTPS_PROXY": "http://localhost:%d" % self.squid.port})
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log[-1],
                         'Error getting upload details from cloud service: Post "%s/api/job/create": '
                         "proxy log-on refused (tried: none; offered: NTLM): "
                         "CONNECT tunnel failed, response 407" % rig.base)


if __name__ == "__main__":
    unittest.main()
