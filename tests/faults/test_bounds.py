"""Every wait bounded, end to end with the short-limits build.

Replies whose bodies nobody reads (the create, append and flush answers)
end their request once their head is in: a body that never ends, a gzip
bomb, or one that stalls after a 200 flush cost nothing. Connection set-up
is held to its bound whatever the peer does: a proxy whose refusal of
CONNECT never ends, a name server that never answers; a TLS handshake to
its own. Causes say what happened: a head too large, a name whose
addresses all refuse.

Each run ends within its bound plus a second, with one final line, and
with its peak memory small. Name lookups run in a private mount namespace
(unshare -m) with resolv.conf and hosts files of the test's own, bound
over the system's there only: a silent name server on loopback answers
every query that gets past the hosts file.
"""

import itertools
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from support.binary import Run, child_env, identity_lines
from support.messages import reply
from support.server import LoopbackServer, Silent, SilentServer, Stream, free_port

from faultkit import JOB_ERROR, SUCCEEDS, Fails, Kit, World, sweep
from test_limits import MEMORY_BOUND, gzip_bomb, sanitized

IGNORED_LIMIT = 2 << 10  # bytes of an ignored body the client reads at most
# The bounds of the short-limits build (cmd/ostrelay and libcurl/
# CMakeLists.txt), in seconds; the program's own are 30 s for set-up and
# 10 s for a TLS handshake.
SETUP = 5  # connection set-up: resolving, TCP, a proxy, TLS
HANDSHAKE = 3  # a TLS handshake
STALL = 2  # a job or storage request without a byte moving
SILENT_NAME_SERVER = "127.0.0.77"  # a loopback address of the test's own


def endless(framing):
    """A moving body that never ends: 64 KiB every 100 ms, chunked or under
    a length of 10 GiB."""
    def pieces():
        for _ in itertools.count():
            data = b"x" * (64 << 10)
            yield (b"10000\r\n" + data + b"\r\n") if framing == "chunked" else data
            time.sleep(0.1)
    return pieces


def endless_reply(status, framing):
    length = (b"Transfer-Encoding: chunked" if framing == "chunked"
              else b"Content-Length: 10737418240")
    head = b"HTTP/1.1 %d Status\r\n%s\r\n\r\n" % (status, length)
    return Stream(head, endless(framing)())


class Case:
    """setup(world) arranges the run, expect is a Fails or SUCCEEDS, within
    the bound (seconds) that the run must end in, a second more allowed,
    check(world, run, test) more; namespace(test, world), when given, makes
    the Namespace the run goes in."""

    def __init__(self, name, setup, expect, within, check=None, namespace=None):
        self.name, self.setup, self.expect, self.within = name, setup, expect, within
        self.check, self.namespace = check, namespace


def connections(*numbers):
    """Check: the storage requests came on these connections."""
    def check(world, run, test):
        test.assertEqual([r.connection for r in world.storage.requests], list(numbers))
    return check


def sooner_than(seconds):
    """Check: the run ended before that many seconds (it did not wait for a
    bound of that length)."""
    def check(world, run, test):
        test.assertLess(run.elapsed, seconds)
    return check


def both(*checks):
    def check(world, run, test):
        for one in checks:
            one(world, run, test)
    return check


def storage(*steps):
    def setup(world):
        world.storage.script = list(steps)
    return setup


# -- name lookups in a namespace of the test's own --------------------------

class SilentNameServer:
    """A UDP socket on SILENT_NAME_SERVER port 53 that takes every query and
    never answers; it counts them."""

    def __init__(self, test_class):
        self.queries = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.bind((SILENT_NAME_SERVER, 53))
        except OSError as e:
            self.sock.close()
            raise unittest.SkipTest("cannot listen on %s:53 for a silent name server: %s"
                                    % (SILENT_NAME_SERVER, e))
        self.sock.settimeout(0.2)
        self.closed = False
        threading.Thread(target=self._take, daemon=True).start()
        test_class.addClassCleanup(self.close)

    def _take(self):
        while not self.closed:
            try:
                self.sock.recvfrom(4096)
                self.queries += 1
            except socket.timeout:
                continue
            except OSError:
                return

    def close(self):
        self.closed = True
        self.sock.close()


def require_unshare():
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        raise unittest.SkipTest("unshare or mount is not installed")
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        raise unittest.SkipTest("unshare -m is not permitted here: %s"
                                % probe.stderr.decode(errors="replace").strip())


class Namespace:
    """Runs the binary in a private mount namespace whose resolv.conf names
    the silent name server (one for the test class; resolver options as
    given) and whose hosts file holds the lines given."""

    def __init__(self, test, world, options="", hosts=()):
        require_unshare()
        kit = world.kit
        self.server = kit._once("name server", lambda: SilentNameServer(kit._class))
        self.dir = tempfile.mkdtemp(prefix="ostrelay-ns-")
        test.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.resolv = os.path.join(self.dir, "resolv.conf")
        with open(self.resolv, "w") as f:
            f.write("nameserver %s\n%s" % (SILENT_NAME_SERVER,
                                           "options %s\n" % options if options else ""))
        self.hosts = os.path.join(self.dir, "hosts")
        with open(self.hosts, "w") as f:
            f.write("127.0.0.1 localhost\n" + "".join(line + "\n" for line in hosts))

    def wrap(self, argv):
        script = ('mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/hosts && '
                  'shift 2 && exec "$@"')
        return ["unshare", "-m", "sh", "-c", script, "sh", self.resolv, self.hosts, *argv]


# -- the run ----------------------------------------------------------------

def run_measured(test, world, argv, timeout):
    """Runs argv from the site's directory; the Run carries elapsed (seconds)
    and max_rss (KiB), the peak resident size of the process (the binary
    itself, which the namespace wrapper becomes with exec)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started, clock = time.time(), time.monotonic()
        proc = subprocess.Popen(argv, cwd=world.site.dir, env=child_env(world.env),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        killer = threading.Timer(timeout, proc.kill)
        killer.start()
        _, status, usage = os.wait4(proc.pid, 0)
        killer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        elapsed, ended = time.monotonic() - clock, time.time()
        out.seek(0)
        err.seek(0)
        run = Run(argv, proc.returncode, out.read(), err.read(), started, ended)
    run.max_rss, run.elapsed = usage.ru_maxrss, elapsed
    test.assertEqual(run.stdout, b"", "standard output must stay empty")
    return run


def run_case(test, kit, case):
    world = World(test, kit, short_limits=True)
    case.setup(world)
    world.prepare()
    argv = [world.site.exe, "-metadata", world.metadata_arg, "-input", world.input_arg,
            "-key", "ApiKey-Zq81-Wv5Tn3Rb7Xk2"]
    if case.namespace:
        argv = case.namespace(test, world).wrap(argv)
    run = run_measured(test, world, argv, timeout=case.within + 15)
    test.assertLess(run.elapsed, case.within + 1, "the run took %.1f s: %s" % (run.elapsed, run))
    case.expect.check(test, world, run)
    if case.check:
        case.check(world, run, test)
    if not sanitized():
        test.assertLess(run.max_rss, MEMORY_BOUND, "peak resident size in KiB")
    sweep(test, world, run)
    return world, run


def run_cases(test, kit, cases):
    for case in cases:
        with test.subTest(case.name):
            run_case(test, kit, case)


# -- the cases --------------------------------------------------------------

IGNORED_BODIES = [
    Case("create: moving body without end, chunked",
         storage(endless_reply(201, "chunked"), reply(202), reply(200)), SUCCEEDS, STALL,
         connections(1, 2, 2)),
    Case("create: moving body of 10 GiB",
         storage(endless_reply(201, "length"), reply(202), reply(200)), SUCCEEDS, STALL,
         connections(1, 2, 2)),
    Case("append: moving body without end",
         storage(reply(201), endless_reply(202, "chunked"), reply(200)), SUCCEEDS, STALL,
         connections(1, 1, 2)),
    Case("flush: moving body without end",
         storage(reply(201), reply(202), endless_reply(200, "length")), SUCCEEDS, STALL,
         connections(1, 1, 1)),
    Case("flush: 200, then a body that stalls",
         storage(reply(201), reply(202),
                 Silent(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":")),
         SUCCEEDS, STALL, both(connections(1, 1, 1), sooner_than(STALL))),
    Case("flush: the status decides, whatever the body",
         storage(reply(201), reply(202),
                 Silent(b"HTTP/1.1 409 Conflict\r\nTransfer-Encoding: chunked\r\n\r\n")),
         Fails("upload", "received status 409 at the end of upload"), STALL),
    Case("short bodies keep the connection",
         storage(reply(201, b"c" * 100), reply(202, b"a" * IGNORED_LIMIT), reply(200, b"{}")),
         SUCCEEDS, STALL, connections(1, 1, 1)),
]


def bomb_on_create(world):
    bomb = gzip_bomb(4 * 1024 + 64)  # 4 MiB that inflate to more than 4 GiB
    world.storage.script = [reply(201, bomb, [("Content-Encoding", "gzip")]), reply(202),
                            reply(200)]


IGNORED_BODIES.append(Case("create: gzip bomb", bomb_on_create, SUCCEEDS, STALL,
                           connections(1, 2, 2)))


class RefusingProxy(LoopbackServer):
    """Answers CONNECT with 407 and a body: chunked without end, or under a
    length of 10 GiB, sent as fast as it is taken or a byte every 200 ms;
    or ("head") with a 200 whose header lines never end."""

    def __init__(self, test, framing, trickle=False):
        self.framing, self.trickle = framing, trickle
        super().__init__(test)

    def _serve(self, conn, _number):
        with conn:
            try:
                conn.recv(65536)
                if self.framing == "head":
                    conn.sendall(b"HTTP/1.1 200 Connection established\r\n")
                    while not self.closed:
                        conn.sendall(b"X-Filler: " + b"f" * 1000 + b"\r\n")
                length = (b"Transfer-Encoding: chunked" if self.framing == "chunked"
                          else b"Content-Length: 10737418240")
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"relay\"\r\n%s\r\n\r\n" % length)
                if self.trickle:
                    conn.sendall(b"10000\r\n" if self.framing == "chunked" else b"")
                    while not self.closed:
                        conn.sendall(b"x")
                        time.sleep(0.2)
                else:
                    for piece in endless(self.framing)():
                        conn.sendall(piece)
            except OSError:
                pass


def refused_by_proxy(framing, trickle=False):
    def setup(world):
        world.job.scheme = "https"
        world.job.host = "ostrelay-upstream.test"  # only the proxy would look it up
        proxy = RefusingProxy(world.test, framing, trickle)
        world.env["HTTPS_PROXY"] = "http://127.0.0.1:%d" % proxy.port
    return setup


SETUP_BOUND = [
    Case("proxy refuses CONNECT with a body without end",
         refused_by_proxy("chunked"),
         Fails("job", 'Post "{job}": CONNECT tunnel failed, response 407'), STALL),
    Case("proxy refuses CONNECT with a body of 10 GiB",
         refused_by_proxy("length"),
         Fails("job", 'Post "{job}": CONNECT tunnel failed, response 407'), STALL),
    Case("proxy answers CONNECT with a head without end",
         refused_by_proxy("head"),
         Fails("job", r'Post "{job}": Too large response headers: \d+ > \d+'), SETUP),
    Case("proxy refuses CONNECT with a body that trickles",
         refused_by_proxy("chunked", trickle=True),
         Fails("job", 'Post "{job}": Proxy CONNECT aborted due to timeout'),
         SETUP),
]


def silent_tls_peer(world):
    """The job service over https on a peer that takes the connection and
    never answers the client's hello."""
    world.job.scheme = "https"
    world.job.public_port = SilentServer(world.test).port


SETUP_BOUND.append(
    Case("TLS peer never answers the hello", silent_tls_peer,
         Fails("job", 'Post "{job}": net/http: TLS handshake timeout'), HANDSHAKE,
         lambda world, run, test: test.assertGreater(run.elapsed, HANDSHAKE - 0.5)))


def named(name):
    """The job service reached by a name that only the namespace resolves."""
    def setup(world):
        world.job.host = name
    return setup


def silent_resolver(options):
    return lambda test, world: Namespace(test, world, options=options)


def refusing_addresses(count):
    """A name with count loopback addresses, none of them listening."""
    def namespace(test, world):
        return Namespace(test, world, hosts=["127.0.0.%d many.ostrelay.test" % (2 + i)
                                      for i in range(count)])
    return namespace


def job_port_closed(world):
    world.job.host = "many.ostrelay.test"
    world.job.public_port = free_port()


# Cut at the set-up bound: SETUP seconds and a few milliseconds.
RESOLVING_TIMED_OUT = r'Post "{job}": Resolving timed out after %d\d\d\d milliseconds' % SETUP

NAME_LOOKUPS = [
    Case("name server never answers (timeout:20 attempts:2)",
         named("silent.ostrelay.test"),
         Fails("job", RESOLVING_TIMED_OUT), SETUP,
         namespace=silent_resolver("timeout:20 attempts:2")),
    Case("name server never answers (timeout:30 attempts:3)",
         named("silent.ostrelay.test"),
         Fails("job", RESOLVING_TIMED_OUT), SETUP,
         namespace=silent_resolver("timeout:30 attempts:3")),
    # libcurl tries a name's addresses one after another; each refusal is
    # seen at once, so all forty are tried well within the set-up bound.
    Case("every address of the name refuses", job_port_closed,
         Fails("job", r'Post "{job}": Failed to connect to many\.ostrelay\.test port \d+ after '
                      r"\d+ ms: Couldn't connect to server"), SETUP,
         namespace=refusing_addresses(40)),
]


def huge_location(world):
    location = b"/" + b"a" * (1 << 20)
    world.job.script = [Stream(b"HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: ",
                               iter([location, b"\r\n\r\n"]))]


HUGE_VALUE = 100 << 10  # bytes of the environment variable referenced


def huge_postcode(world):
    """A 1.1 MB postcode, built from references to one 100 KiB variable."""
    world.env["HUGE"] = "p" * HUGE_VALUE
    world.site.write("vqt-uk.id", "segment-id=S\ncustomer-id=C\npostcode=%s\n" % ("${HUGE}" * 11))


class HugePostcodeFails:
    def check(self, test, world, run):
        test.assertEqual(run.status, 1, run)
        log = run.log
        test.assertEqual(len(log), 5, [line[:100] for line in log])
        test.assertEqual(log[4], JOB_ERROR + 'Post "%s": Request header too large' % world.job_url)


CAUSES = [
    Case("Location of 1 MB", huge_location,
         Fails("job", 'Post "{job}": Response header too large'), STALL),
    Case("header value of 1.1 MB from references", huge_postcode, HugePostcodeFails(), STALL,
         lambda world, run, test: test.assertEqual(world.job.requests, [])),
]


class Bounds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kit = Kit(cls)

    def test_ignored_bodies_are_not_waited_for(self):
        run_cases(self, self.kit, IGNORED_BODIES)

    def test_set_up_ends_at_its_bound(self):
        run_cases(self, self.kit, SETUP_BOUND)

    def test_name_lookups_end_at_the_set_up_bound(self):
        run_cases(self, self.kit, NAME_LOOKUPS)

    def test_causes_say_what_happened(self):
        run_cases(self, self.kit, CAUSES)


if __name__ == "__main__":
    unittest.main()
