"""proxy.auth=integrated under Wine: Negotiate through Wine's Kerberos
provider, which takes the Unix ticket cache, and NTLM through Wine's NTLM
provider, which calls Samba's ntlm_auth (package winbind).

The proxy is squid on loopback; the service has a name that only squid
resolves, and the exe runs with a private name service that knows only
localhost. Each log-on carries a whole https delivery through squid's
CONNECT tunnel (Wine's Schannel does not check the test CA against a store,
see README), and squid's access log names the account it let through."""

import base64
import getpass
import shutil
import subprocess
import unittest

from test_system_proxy import run_isolated
from winsupport import RUN_TIMEOUT, Site, log_messages, winpath
from support.daemons import Certificates, Nginx, temporary_directory  # noqa: E402
from support.ntlm_challenge import challenge  # noqa: E402
from support.proxyauth import (REALM, SERVICE_NAME, USER, LogonProxy, Realm, Squid,  # noqa: E402
                               require_isolation, require_kerberos, require_ntlm_helper)
from support.messages import reply  # noqa: E402
from support.server import Server  # noqa: E402


def tunnels(squid):
    """(user, status) of each CONNECT squid logged."""
    return [(line[7], line[3]) for line in squid.access() if line[5] == "CONNECT"]


class Origin:
    def __init__(self, test, directory):
        self.certs = Certificates(directory)
        self.server = Server(test)
        self.nginx = Nginx(directory, *self.certs.server(SERVICE_NAME),
                           upstream_port=self.server.port)
        test.addCleanup(self.nginx.stop)
        self.base = "https://%s:%d" % (SERVICE_NAME, self.nginx.port)

    def run(self, test, env, settings=""):
        storage = self.base + "/storage/f.bin"
        self.server.script = [reply(200, '{"FileUploadUrl": "%s", "Sas": "sig=secret"}' % storage),
                              reply(201), reply(202), reply(200)]
        site = Site(test, settings="cloud.service-url=%s\n%s" % (self.base, settings))
        site.write("m.json", b"{}", base=site.root)
        site.write("in.bin", b"through the tunnel", base=site.root)
        r = run_isolated(site, '"%s" -key k -metadata m.json -input in.bin' % winpath(site.exe), env,
                         hosts="127.0.0.1 localhost\n::1 localhost\n")
        return r, log_messages(r.stderr)


def assert_delivered(test, origin, r, messages):
    test.assertEqual(r.returncode, 0, messages)
    test.assertEqual(messages[-1], "Successfully uploaded file in.bin to VQT UK")
    test.assertEqual(len(origin.server.requests), 4)
    test.assertEqual(origin.server.requests[2].body, b"through the tunnel")
    test.assertNotIn(b"secret", r.stderr)


def job_error(base, cause):
    return ('Error getting upload details from cloud service: Post "%s/api/job/create": %s'
            % (base, cause))


class Kerberos(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_kerberos()
        require_isolation()
        cls.dir = temporary_directory(cls)
        cls.realm = Realm(cls.dir)
        cls.addClassCleanup(cls.realm.stop)
        cls.squid = Squid(cls.dir, ["negotiate"], realm=cls.realm)
        cls.addClassCleanup(cls.squid.stop)
        cls.realm.kinit()

    def env(self):
        return dict(self.realm.client_env(), HTTPS_PROXY="http://localhost:%d" % self.squid.port)

    def test_a_whole_https_delivery_logs_on_with_the_unix_ticket(self):
        origin = Origin(self, self.dir)
        r, messages = origin.run(self, self.env(), "proxy.auth=integrated\n")
        assert_delivered(self, origin, r, messages)
        self.assertIn(("%s@%s" % (USER, REALM), "TCP_TUNNEL/200"), tunnels(self.squid))

    def test_without_the_key_the_proxy_refuses_as_today(self):
        origin = Origin(self, self.dir)
        r, messages = origin.run(self, self.env())
        self.assertEqual(r.returncode, 1)
        self.assertEqual(messages[-1], job_error(origin.base, "CONNECT tunnel failed, response 407"))

    def test_without_a_ticket_the_cause_names_the_refused_log_on(self):
        # Negotiate fails, and so does NTLM as the logged-on account (see
        # Ntlm.test_the_logged_on_account): both are named.
        squid = Squid(self.dir, ["negotiate", "ntlm-challenge"], realm=self.realm)
        self.addCleanup(squid.stop)
        origin = Origin(self, self.dir)
        env = dict(self.realm.client_env(), KRB5CCNAME="FILE:" + self.dir + "/no-such-cache",
                   HTTPS_PROXY="http://localhost:%d" % squid.port)
        r, messages = origin.run(self, env, "proxy.auth=integrated\n")
        self.assertEqual(r.returncode, 1)
        # libcurl's own cause follows: the 407, or under Wine "Failed sending
        # CONNECT to proxy" when the NTLM provider gives up while composing.
        self.assertTrue(messages[-1].startswith(job_error(
            origin.base, "proxy log-on refused (tried: Negotiate, NTLM; offered: Negotiate, NTLM): ")),
            messages[-1])
        self.assertEqual(origin.server.requests, [])


class Ntlm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_ntlm_helper()
        require_isolation()
        if shutil.which("ntlm_auth") is None:
            raise unittest.SkipTest("Samba's ntlm_auth is not installed (package winbind), "
                                    "and Wine's NTLM needs it")
        cls.dir = temporary_directory(cls)
        cls.squid = Squid(cls.dir, ["ntlm-challenge"])
        cls.addClassCleanup(cls.squid.stop)

    def test_explicit_credentials_through_wines_ntlm(self):
        origin = Origin(self, self.dir)
        proxy = "http://CORP%%5Cbob:ntlm-secret@localhost:%d" % self.squid.port
        r, messages = origin.run(self, {"HTTPS_PROXY": proxy}, "proxy.auth=integrated\n")
        assert_delivered(self, origin, r, messages)
        self.assertIn((r"CORP\\bob", "TCP_TUNNEL/200"), tunnels(self.squid))
        self.assertNotIn(b"ntlm-secret", r.stderr)

    def test_the_logged_on_account(self):
        # Wine hands NTLM as the logged-on user to ntlm_auth --use-cached-creds,
        # which asks a running winbindd for the credentials of a domain log-on.
        # Without them it answers the proxy's challenge by asking for a
        # password ("PW") instead of giving the answer ("AF ...").
        exchange = b"YR\nTT " + base64.b64encode(challenge()) + b"\n"
        probe = subprocess.run(["ntlm_auth", "--helper-protocol=ntlmssp-client-1",
                                "--use-cached-creds", "--username=" + getpass.getuser()],
                               input=exchange, capture_output=True, timeout=RUN_TIMEOUT)
        if b"\nAF " not in probe.stdout and b"\nKK " not in probe.stdout:
            raise unittest.SkipTest(
                "ntlm_auth has no cached credentials of a domain log-on (it needs a winbindd "
                "joined to a domain): Wine cannot log on by NTLM as the logged-on account here")
        origin = Origin(self, self.dir)
        r, messages = origin.run(self, {"HTTPS_PROXY": "http://localhost:%d" % self.squid.port},
                                 "proxy.auth=integrated\n")
        assert_delivered(self, origin, r, messages)


class SlowConnect(unittest.TestCase):
    """A proxy that answers CONNECT after 14 s: within the 30 s set-up
    bound, and no TLS handshake is under way while it waits, so the 10 s
    handshake bound does not count it."""

    def setUp(self):
        require_isolation()
        self.dir = temporary_directory(self)

    def test_a_connect_answered_after_14_s_delivers(self):
        origin = Origin(self, self.dir)
        proxy = LogonProxy(self, [], origin.nginx.port, connect_delay=14)
        r, messages = origin.run(self, {"HTTPS_PROXY": proxy.url()})
        assert_delivered(self, origin, r, messages)
        self.assertEqual([record.request_line.split(" ")[0] for record in proxy.records][:1],
                         ["CONNECT"])


if __name__ == "__main__":
    unittest.main()
