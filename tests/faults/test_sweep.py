"""The credential sweep: deliveries that succeed (plain, redirected, over TLS,
through proxies) with distinctive API key, SAS and proxy password, each run
swept like every fault scenario (faultkit.sweep); and proof that the sweep
catches each kind of leak, so that its passing means something."""

import base64
import os
import pty
import select
import subprocess
import time
import unittest

from support.binary import binary, child_env, identity_lines
from support.proxy import ProxyRecord, basic
from support.server import Recorded

import scenarios
from faultkit import (API_KEY, PROXY_PASSWORD, PROXY_USER, SAS, SAS_SIG, SUCCESS, Kit, World,
                      _leaks, run_table, sweep, traffic)


class Deliveries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kit = Kit(cls)

    def test_deliveries(self):
        run_table(self, self.kit, scenarios.DELIVERIES)

    def test_tls_secrets_are_never_written_out(self):
        run_table(self, self.kit, scenarios.TLS_SECRETS)


class KeyFileRoute(unittest.TestCase):
    """The key read from the file that cloud.api-key-file names, and written
    and checked by ostrelay-key: swept like every other run."""

    @classmethod
    def setUpClass(cls):
        cls.kit = Kit(cls)

    def run_with_key_file(self, setup, mode=0o600):
        world = World(self, self.kit)
        setup(world)
        world.prepare()
        with open(world.site.path("ostrelay.properties"), "a") as f:
            f.write("cloud.api-key-file=api-key\n")
        path = world.site.write("api-key", API_KEY + "\n")
        os.chmod(path, mode)
        run = world.site.run("-metadata", world.metadata_arg, "-input", world.input_arg,
                             env=world.env)
        sweep(self, world, run)
        return world, run

    def test_deliveries_with_the_key_from_a_file(self):
        for name, setup in [("plain", lambda w: None),
                            ("over TLS and HTTP/2", lambda w: (w.https(w.job), w.https(w.storage)))]:
            with self.subTest(name):
                world, run = self.run_with_key_file(setup)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.log, identity_lines(world.site.dir) + [
                    "Using the API key from file " + world.site.path("api-key"), SUCCESS])
                arrived = {kind for authority, data, _ in traffic(world) for kind in _leaks(data)
                           if authority in world.homes[kind]}
                self.assertIn("key", arrived)

    def test_refused_file_shows_no_key(self):
        world, run = self.run_with_key_file(lambda w: None, mode=0o644)
        self.assertEqual(run.status, 1, run)
        self.assertEqual(world.job.requests, [])

    def key_command(self, *args, stdin=b""):
        command = os.path.join(os.path.dirname(binary()), "ostrelay-key")
        done = subprocess.run([command, *args], input=stdin, capture_output=True,
                              env=child_env(), timeout=30)
        text = (done.stdout + done.stderr).decode("latin-1")
        self.assertEqual(_leaks(text), [], "a credential in the output of ostrelay-key:\n" + text)
        return done.returncode

    def test_key_command_never_shows_the_key(self):
        path = os.path.join(self.kit.dir, "swept-key")
        self.assertEqual(self.key_command("set", path, stdin=API_KEY.encode()), 0)
        self.assertEqual(self.key_command("check", path), 0)
        os.chmod(path, 0o640)
        self.assertEqual(self.key_command("check", path), 1)
        # Given where it must never be taken: on the command line.
        self.assertEqual(self.key_command("set", API_KEY), 1)
        self.assertEqual(self.key_command(API_KEY, path), 2)
        # Typed at a terminal: neither echoed nor written back.
        master, slave = pty.openpty()
        proc = subprocess.Popen([os.path.join(os.path.dirname(binary()), "ostrelay-key"), "set",
                                 path], stdin=slave, stdout=slave, stderr=slave, env=child_env(),
                                start_new_session=True)
        seen = b""
        deadline = time.monotonic() + 10
        while proc.poll() is None and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                seen += os.read(master, 4096)
            if b"API key: " in seen and API_KEY.encode() not in seen and b"\x00" not in seen:
                os.write(master, API_KEY.encode() + b"\n")
                seen += b"\x00"  # written once
        proc.wait(10)
        while select.select([master], [], [], 0.2)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.close(slave)
        os.close(master)
        self.assertEqual(proc.returncode, 0, seen)
        self.assertEqual(_leaks(seen), [], "the key was echoed: %r" % seen)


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
