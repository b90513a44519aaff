"""Helpers for the fault and credential suites.

Each scenario runs the real ostrelay binary from a temporary directory against
servers on loopback that it sets up in a World, and every run is swept for
credentials whatever its outcome (the servers are the kit's, tests/support):

  World            the servers, files and environment of one run: a job service
                   and a storage service (scripted Servers), optionally behind nginx
                   for TLS, reached by the name UPSTREAM, or through proxies.
  Scenario         a name, how to set the World up, and the outcome expected.
  run_scenario()   runs one scenario, checks its outcome, and sweeps it.
  sweep()          the credential rules: neither the API key, nor the SAS, nor the
                   proxy password on standard error or in any Referer, and each
                   only in requests to the host it belongs to.
"""

import base64
import os
import re
import urllib.parse

from support import daemons
from support.binary import RUN_TIMEOUT, Site, identity_lines
from support.daemons import UPSTREAM
from support.identity import settings_for
from support.messages import job_reply, reply
from support.proxy import RecordingProxy
from support.server import Server

# Distinctive values: none of them may show anywhere but where it belongs.
API_KEY = "ApiKey-Zq81-Wv5Tn3Rb7Xk2"
SAS_SIG = "SasSig-Ph42-Lm8Jd6Fc1Yt9"
SAS = "sv=2023-11-03&sr=f&sp=cw&se=2030-01-01T00%3A00%3A00Z&sig=" + SAS_SIG
PROXY_USER = "relay-user"
PROXY_PASSWORD = "ProxyPw-Gx73-Nb5Kr2Hs8Qe4"
WRONG_PASSWORD = "WrongPw-Tc95-Md4Vh7Ja3Ls6"  # given where a proxy must reject it

STORAGE_PATH = "/storage/job-1/in.bin"
CONTENT = b"input file content\r\n\x00\xff" * 8
# The stall bound of the job and storage requests in the short-limits build
# (tests/faults/CMakeLists.txt).
SHORT_STALL = "2s"

JOB_ERROR = "Error getting upload details from cloud service: "
UPLOAD_ERROR = "Error uploading to VQT: "
METADATA_ERROR = "Error reading metadata file "
SUCCESS = "Successfully uploaded file in.bin to VQT UK"


# -- scenarios --------------------------------------------------------------

class Kit:
    """What a test class shares between its scenarios: a directory, the test
    certificates and the proxy daemons, made when first asked for."""

    def __init__(self, test_class):
        self._class = test_class
        self.dir = daemons.temporary_directory(test_class)
        self._made = {}

    def _once(self, key, make):
        if key not in self._made:
            self._made[key] = make()
        return self._made[key]

    @property
    def certs(self):
        return self._once("certs", lambda: daemons.Certificates(self.dir))

    def certificate(self, kind):
        """(certificate, key): "good" for UPSTREAM and 127.0.0.1 from the
        trusted test CA, "self-signed" for the same names, "misnamed" from the
        trusted CA for another name."""
        makers = {
            "good": lambda: self.certs.server(UPSTREAM, "127.0.0.1"),
            "self-signed": lambda: self.certs.self_signed(UPSTREAM, "127.0.0.1"),
            "misnamed": lambda: self.certs.server("elsewhere.test"),
        }
        return self._once("cert-" + kind, makers[kind])

    def daemon(self, kind):
        """A proxy daemon demanding PROXY_USER and PROXY_PASSWORD: "tinyproxy"
        or "microsocks"."""
        def make():
            if kind == "tinyproxy":
                made = daemons.Tinyproxy(self.dir, PROXY_USER, PROXY_PASSWORD)
            else:
                made = daemons.Microsocks(self.dir, PROXY_USER, PROXY_PASSWORD)
            self._class.addClassCleanup(made.stop)
            return made
        return self._once("daemon-" + kind, make)


class World:
    """The servers, files and environment of one run. By default the job
    service answers with an upload address on the storage service, which
    answers the create, append and flush requests with 201, 202 and 200.
    Scenarios change what they need before the run."""

    def __init__(self, test, kit, short_limits=False):
        self.test, self.kit = test, kit
        self.job = Server(test)
        self.storage = Server(test)
        self.servers = [self.job, self.storage]
        self.proxies = []
        self.env = {}
        self.storage_path = STORAGE_PATH
        self.sas = SAS
        self.metadata = b'{"kind": "daily"}'
        self.content = CONTENT
        self.site = Site(
            test, build="OSTRELAY_SHORT_LIMITS_BIN" if short_limits else "OSTRELAY_BIN")
        self.input = self.site.path("in.bin")
        # The file arguments as typed; the run's directory is the site's.
        self.metadata_arg, self.input_arg = "m.json", "in.bin"
        self.homes = {"key": set(), "sas": set(), "proxy": set()}
        self.job.script = [lambda request: job_reply(self.storage_url, self.sas)]
        self.storage.script = [reply(201), reply(202), reply(200)]

    @property
    def job_url(self):
        return self.job.base + "/api/job/create"

    @property
    def storage_url(self):
        return self.storage.base + self.storage_path

    def server(self, script=()):
        """A further Server, swept like the others."""
        server = Server(self.test, script)
        self.servers.append(server)
        return server

    def https(self, server, certificate="good"):
        """Puts nginx with that certificate before server: the client speaks
        TLS (and HTTP/2) to nginx, which passes requests on to server, and
        replies under /api/ back as they come (unbuffered)."""
        self.env["SSL_CERT_FILE"] = self.kit.certs.ca_file
        unbuffered = """location /api/ {
            proxy_pass http://127.0.0.1:%d;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_buffering off;
        }""" % server.port
        nginx = daemons.Nginx(self.kit.dir, *self.kit.certificate(certificate),
                              upstream_port=server.port, extra=unbuffered)
        self.test.addCleanup(nginx.stop)
        server.scheme, server.public_port = "https", nginx.port

    def named(self, *servers):
        """Servers reached by the name UPSTREAM, so that proxies apply."""
        daemons.require_upstream()
        for server in servers:
            server.host = UPSTREAM

    def proxy(self, **options):
        """A RecordingProxy, swept like the servers."""
        proxy = RecordingProxy(self.test, **options)
        self.proxies.append(proxy)
        self.homes["proxy"].add(proxy.authority)
        return proxy

    def write_input(self, data):
        with open(self.input, "wb") as f:
            f.write(data)

    def prepare(self):
        self.homes["key"].add(self.job.authority)
        self.homes["sas"].add(self.storage.authority)
        self.site.write("ostrelay.properties", settings_for(self.job.base))
        self.site.write("m.json", self.metadata)
        if self.content is not None and not os.path.exists(self.input):
            self.write_input(self.content)


class Fails:
    """The run ends with status 1 after the identity lines and one error
    line: the step's prefix, then a text matching pattern, in which {job},
    {job_base} and {storage} stand for the job creation address, the job
    service's base address and the storage address, {metadata} and {input}
    for the file arguments."""

    PREFIXES = {"job": JOB_ERROR, "upload": UPLOAD_ERROR, "metadata": METADATA_ERROR}

    def __init__(self, step, pattern):
        self.prefix = self.PREFIXES[step]
        self.pattern = pattern

    def check(self, test, world, run):
        test.assertEqual(run.status, 1, run)
        log = run.log
        test.assertEqual(log[:4], identity_lines(world.site.dir), run)
        test.assertEqual(len(log), 5, run)
        pattern = re.escape(self.prefix) + self.pattern.format(
            job=re.escape(world.job_url), job_base=re.escape(world.job.base),
            storage=re.escape(world.storage_url), metadata=re.escape(world.metadata_arg),
            input=re.escape(world.input_arg))
        test.assertRegex(log[4], "^" + pattern + "$")


class Succeeds:
    def check(self, test, world, run):
        test.assertEqual(run.status, 0, run)
        test.assertEqual(run.log, identity_lines(world.site.dir) + [SUCCESS])


SUCCEEDS = Succeeds()


class Scenario:
    """setup(world) arranges the run; expect is a Fails or SUCCEEDS; check(world,
    run, test), when given, makes further assertions; short_stall runs the
    short-limits build, whose requests give up after SHORT_STALL without a
    byte moving; timeout bounds the run (seconds)."""

    def __init__(self, name, setup, expect, check=None, short_stall=False, timeout=RUN_TIMEOUT):
        self.name, self.setup, self.expect = name, setup, expect
        self.check, self.short_stall, self.timeout = check, short_stall, timeout

    def __repr__(self):
        return "Scenario(%r)" % self.name


def run_scenario(test, kit, scenario):
    """Runs the scenario once: outcome, further checks, then the sweep."""
    world = World(test, kit, short_limits=scenario.short_stall)
    scenario.setup(world)
    world.prepare()
    run = world.site.run("-metadata", world.metadata_arg, "-input", world.input_arg,
                         "-key", API_KEY, env=world.env, timeout=scenario.timeout)
    scenario.expect.check(test, world, run)
    if scenario.check:
        scenario.check(world, run, test)
    sweep(test, world, run)
    if scenario.expect is SUCCEEDS:
        # Proof that the sweep saw the traffic: each credential reached its home.
        arrived = {kind for authority, data, _ in traffic(world) for kind in _leaks(data)
                   if authority in world.homes[kind]}
        test.assertLessEqual({"key", "sas"}, arrived)
    return world, run


def run_table(test, kit, scenarios):
    for scenario in scenarios:
        with test.subTest(scenario.name):
            run_scenario(test, kit, scenario)


# -- the sweep --------------------------------------------------------------

def forms(secret):
    """The ways a secret could show: as itself, percent-encoded, and inside
    base64 (the part of its encoding that does not depend on the bytes
    around it, for each of the three alignments)."""
    found = {secret, urllib.parse.quote(secret, safe="")}
    for shift in range(3):
        encoded = base64.b64encode(b"\0" * shift + secret.encode()).decode()
        found.add(encoded[4 if shift else 0:-4])
    return found


# (kind, value): a kind names the hosts the value may go to (World.homes).
SECRETS = [("key", API_KEY), ("sas", SAS_SIG), ("proxy", PROXY_PASSWORD), ("proxy", WRONG_PASSWORD)]


def _leaks(data):
    """The kinds of the secrets that show in data (bytes or text)."""
    text = data.decode("latin-1") if isinstance(data, bytes) else data
    return sorted({kind for kind, secret in SECRETS
                   if any(form in text for form in forms(secret))})


def traffic(world):
    """(host:port the bytes were meant for, the bytes, Referer values) for
    every request any server or proxy of the world received."""
    seen = []
    for server in world.servers:
        for request in server.requests:
            seen.append((server.authority, request.raw, request.fields("Referer")))
    for proxy in world.proxies:
        for record in proxy.records:
            referers = record.fields("Referer")
            seen.append((proxy.authority, record.proxy_part(), []))
            seen.append((record.target, record.target_part(), referers))
    return seen


def sweep(test, world, run):
    test.assertEqual(_leaks(run.stderr), [], "a credential shows on standard error:\n" + run.stderr)
    for authority, data, referers in traffic(world):
        for referer in referers:
            test.assertEqual(_leaks(referer), [], "a credential in a Referer sent to " + authority)
        for name in _leaks(data):
            test.assertIn(authority, world.homes[name],
                          "the %s went to %s: %r" % (name, authority, data[:600]))
