"""The class of a run's outcome, as the launcher gets it: with
OSTRELAY_CAUSE_FILE naming a file, the real binary writes the class's name
and a line feed there just before it exits, and the launcher's decision on
it (cause_probe, the product's own IsTransient) is to try again or not.
Without the variable the run is the same to the byte: the same log lines
and status, and no file. Each row is one class of failure, on loopback."""

import os
import re
import subprocess
import tempfile
import unittest

from support.messages import reply
from support.proxyauth import isolated
from support.server import HangUp, LoopbackServer, Reset, Silent, free_port

from faultkit import API_KEY, Kit, World

PROBE = os.path.join(os.environ.get("OSTRELAY_BUILD_DIR", ""), "cause_probe")


def job(*steps):
    def setup(world):
        world.job.script = list(steps)
    return setup


class Closer(LoopbackServer):
    """Closes each connection as soon as it is accepted: a TLS handshake cut
    by the other end."""

    def _serve(self, conn, number):
        conn.close()


def storage(*steps):
    def setup(world):
        world.storage.script = list(steps)
    return setup


def handshake_cut(world):
    world.job.scheme, world.job.public_port = "https", Closer(world.test).port


def proxy_answering(status, user=None):
    """The job service (https, by a name so that proxies apply) behind a
    proxy that answers CONNECT with status."""
    def setup(world):
        world.named(world.job)
        world.job.scheme = "https"
        if user:
            proxy = world.proxy(user=user, password="pw")
        else:
            proxy = world.server([reply(status)])
        world.env["HTTPS_PROXY"] = "http://127.0.0.1:%d" % proxy.port
    return setup


def job_port_closed(world):
    world.job.public_port = free_port()


def unresolvable(world):
    # Resolved in a namespace whose hosts file lacks the name and whose name
    # server is a closed loopback port: no query leaves the machine.
    world.job.host = "nowhere.ostrelay-cause.test"


def self_signed(world):
    world.https(world.job, "self-signed")


def missing_input(world):
    world.content = None
    world.input_arg = "absent.bin"


def bad_settings(world):
    world.after_prepare = lambda: world.site.write(
        "ostrelay.properties", "cloud.service-url=%s\nproxy.source=System\n" % world.job.base)


def nothing(world):
    pass


class Row:
    """A class of failure: how the world is set up, the arguments after the
    binary (None: the usual delivery), the exit status, the class written,
    and the launcher's decision."""

    def __init__(self, name, setup, status, cause, decision, args=None, short_limits=False,
                 isolate=False):
        self.name, self.setup, self.status = name, setup, status
        self.cause, self.decision, self.args = cause, decision, args
        self.short_limits, self.isolate = short_limits, isolate


ROWS = [
    Row("delivered", nothing, 0, "none", "final"),
    Row("refused port", job_port_closed, 1, "connect", "transient"),
    Row("unresolvable name", unresolvable, 1, "resolve", "transient", isolate=True),
    Row("silent peer", job(Silent()), 1, "timeout", "transient", short_limits=True),
    Row("reset", job(Reset()), 1, "connection-lost", "transient"),
    Row("closed without a reply", job(HangUp()), 1, "connection-lost", "transient"),
    Row("TLS handshake cut", handshake_cut, 1, "connection-lost", "transient"),
    Row("proxy cannot reach the service (CONNECT 502)", proxy_answering(502), 1, "connect",
        "transient"),
    Row("proxy log-on refused (CONNECT 407)", proxy_answering(407, user="relay"), 1, "other",
        "final"),
    Row("flush answered 503", storage(reply(201), reply(202), reply(503)), 1, "service-busy",
        "transient"),
    Row("flush: reset", storage(reply(201), reply(202), Reset()), 1, "connection-lost",
        "transient"),
    Row("TLS failure", self_signed, 1, "tls", "final"),
    Row("503", job(reply(503)), 1, "service-busy", "transient"),
    Row("429", job(reply(429)), 1, "service-busy", "transient"),
    Row("401", job(reply(401)), 1, "service-refused", "final"),
    Row("400", job(reply(400)), 1, "service-refused", "final"),
    Row("missing input", missing_input, 1, "local", "final"),
    Row("bad settings", bad_settings, 1, "local", "final"),
    Row("bad option", nothing, 2, "usage", "final", args=["-nosuch"]),
]


def require_tools():
    if not os.path.isfile(PROBE):
        raise unittest.SkipTest("cause_probe is not built beside the binary: %s" % PROBE)


class Causes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_tools()
        cls.kit = Kit(cls)

    def run_row(self, row, cause_file):
        """One run of the row in a world of its own: its status, and its
        standard error with what differs between two worlds blanked."""
        world = World(self, self.kit, short_limits=row.short_limits)
        world.after_prepare = None
        row.setup(world)
        world.prepare()
        if world.after_prepare:
            world.after_prepare()
        args = row.args if row.args is not None else [
            "-metadata", world.metadata_arg, "-input", world.input_arg, "-key", API_KEY]
        env = dict(world.env)
        if cause_file:
            env["OSTRELAY_CAUSE_FILE"] = cause_file
        if row.isolate:
            if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
                self.skipTest("unshare -m is not permitted here")
            wrapped = isolated([world.site.exe, *args])
            run = world.site.run(*wrapped[1:], argv0=wrapped[0], executable=None, env=env)
        else:
            run = world.site.run(*args, env=env)
        return run.status, normalised(run.stderr, world.site.dir)

    def test_each_class_is_handed_over(self):
        for row in ROWS:
            with self.subTest(row.name):
                folder = tempfile.mkdtemp(prefix="ostrelay-cause-")
                self.addCleanup(lambda d=folder: subprocess.run(["rm", "-rf", d]))
                path = os.path.join(folder, "ostrelay.cause")
                with open(path, "w") as f:
                    f.write("left from an earlier run\n")  # replaced, not appended to
                status, log = self.run_row(row, path)
                self.assertEqual(status, row.status, log)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), row.cause.encode() + b"\n", log)
                decision = subprocess.run([PROBE, path], capture_output=True, text=True)
                self.assertEqual(decision.stdout.strip(), row.decision)

                # Without the variable: the same status and lines, no file.
                plain_status, plain_log = self.run_row(row, None)
                self.assertEqual(plain_status, status)
                self.assertEqual(plain_log, log)
                self.assertNotIn("OSTRELAY_CAUSE_FILE", os.environ)

    def test_a_file_that_cannot_be_written_changes_nothing(self):
        row = Row("503", job(reply(503)), 1, "service-busy", "transient")
        status, log = self.run_row(row, "/nonexistent-folder/ostrelay.cause")
        self.assertEqual(status, 1)
        self.assertEqual((status, log), self.run_row(row, None))
        self.assertTrue(log.endswith("received N response from VQT service, but expected N\n"), log)


def normalised(text, site_dir):
    """text with what differs between two runs blanked: the site's folder,
    and numbers (time stamps, ports, milliseconds)."""
    return re.sub(r"\d+", "N", text.replace(site_dir, "{dir}"))


if __name__ == "__main__":
    unittest.main()
