"""The API key from a file: cloud.api-key-file in ostrelay.properties, read
only when -key is absent, refused (status 1, one line, nothing sent) when its
protection or content is wrong; and ostrelay-key, which writes and checks
such a file with the key from standard input only."""

import os
import pty
import select
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from support.binary import Site, binary, child_env, identity_lines
from support.identity import API_KEY
from support.server import Server
from support.standin import Standin

from e2ekit import job_request

SUCCESS = "Successfully uploaded file in.bin to VQT UK"
REFUSED = "Error reading API key file: "


def key_binary():
    """ostrelay-key, built beside ostrelay."""
    path = os.path.join(os.path.dirname(binary()), "ostrelay-key")
    if not os.path.isfile(path):
        raise AssertionError("ostrelay-key is not built beside %s" % binary())
    return path


def properties(url, key_file):
    return "cloud.service-url=%s\ncloud.api-key-file=%s\n" % (url, key_file)


def write_key(path, content, mode=0o600):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)
    os.chmod(path, mode)
    return path


def acl(*entries):
    """An access ACL as the kernel stores it (system.posix_acl_access):
    (tag, permissions, id) with tags 1 owner, 2 user, 4 group, 16 mask,
    32 other."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


NO_ID = 0xFFFFFFFF


def systemd_acl(uid):
    """What systemd's LoadCredential= puts on a credential for a service
    that runs as uid: mode 0400 plus user:uid:r--, shown as 0440."""
    return acl((1, 4, NO_ID), (2, 4, uid), (4, 0, NO_ID), (16, 4, NO_ID), (32, 0, NO_ID))


class Delivery(unittest.TestCase):
    def site(self, url, key_file):
        site = Site(self, settings=properties(url, key_file))
        site.write("m.json", "{}")
        site.write("in.bin", "content")
        return site

    def test_key_from_the_file_reaches_the_service(self):
        """Each case: the property's value, where the file is (relative to the
        site), what it holds, and the environment."""
        keydir = tempfile.mkdtemp(prefix="ostrelay-keys-")
        self.addCleanup(shutil.rmtree, keydir, ignore_errors=True)
        cases = [
            ("api-key", "api-key", API_KEY + "\n", {}),
            ("keys/api-key", "keys/api-key", API_KEY + "\r\n", {}),
            ("api-key", "api-key", API_KEY, {}),
            (os.path.join(keydir, "api-key"), None, API_KEY + "\n", {}),
            ("${KEYS}/api-key", None, API_KEY + "\n", {"KEYS": keydir}),
        ]
        cloud = Standin(self, None, "--api-key", API_KEY, "--require-key")
        for value, relative, content, env in cases:
            with self.subTest(value=value, content=content):
                site = self.site(cloud.url, value)
                path = site.path(relative) if relative else os.path.join(keydir, "api-key")
                write_key(path, content)
                before = len(cloud.deliveries())
                run = site.run("-metadata", "m.json", "-input", "in.bin", env=env)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.log, identity_lines(site.dir) + [
                    "Using the API key from file " + path, SUCCESS])
                self.assertEqual(len(cloud.deliveries()), before + 1)
                self.assertNotIn(API_KEY, run.stderr)

    def test_key_flag_wins_even_when_empty(self):
        """-key is used as it is; the file is not even opened (here it does
        not exist)."""
        for given in [API_KEY, ""]:
            with self.subTest(key=given):
                server = Server(self)  # answers 500
                site = self.site(server.base, "missing-key")
                run = site.run("-metadata", "m.json", "-input", "in.bin", "-key", given)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log, identity_lines(site.dir) + [
                    "Using the API key given with -key; the API key file %s was not read"
                    % site.path("missing-key"),
                    "Error getting upload details from cloud service: "
                    "received 500 response from VQT service, but expected 200"])
                self.assertEqual(server.raw_requests(), [job_request(server.port, b"{}", key=given)])

    def test_key_flag_wins_over_an_empty_key_file_value(self):
        """cloud.api-key-file= names no file: -key is used, with no line about
        a file."""
        server = Server(self)  # answers 500
        site = self.site(server.base, "")
        run = site.run("-metadata", "m.json", "-input", "in.bin", "-key", API_KEY)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log, identity_lines(site.dir) + [
            "Error getting upload details from cloud service: "
            "received 500 response from VQT service, but expected 200"])
        self.assertEqual(server.raw_requests(), [job_request(server.port, b"{}", key=API_KEY)])

    def test_systemd_credential(self):
        """${CREDENTIALS_DIRECTORY}/api-key as systemd's LoadCredential= makes
        it: mode 0400 with an ACL that lets the service's user read, which
        shows as 0440; the same mode with an ACL for someone else is refused."""
        cloud = Standin(self, None, "--api-key", API_KEY)
        me = os.geteuid()
        for who, expect_ok in [(me, True), (me + 1, False)]:
            with self.subTest(acl_for=who):
                creds = tempfile.mkdtemp(prefix="ostrelay-creds-")
                self.addCleanup(shutil.rmtree, creds, ignore_errors=True)
                path = write_key(os.path.join(creds, "api-key"), API_KEY + "\n", 0o400)
                try:
                    os.setxattr(path, "system.posix_acl_access", systemd_acl(who))
                except OSError as err:
                    self.skipTest("the file system takes no ACL here: %s" % err)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o440)
                site = self.site(cloud.url, "${CREDENTIALS_DIRECTORY}/api-key")
                run = site.run("-metadata", "m.json", "-input", "in.bin",
                               env={"CREDENTIALS_DIRECTORY": creds})
                if expect_ok:
                    self.assertEqual(run.status, 0, run)
                    self.assertEqual(run.log[-2:], ["Using the API key from file " + path, SUCCESS])
                else:
                    self.assertEqual(run.status, 1, run)
                    self.assertEqual(run.log[-1], REFUSED + path + ": its mode 0440 lets its group "
                                     "or others at it; it must be 0600 or 0400")


class Refusals(unittest.TestCase):
    def test_each_refusal_has_its_line_and_sends_nothing(self):
        """Each case: what is at the named place (made by a function of the
        site and the path), and the reason after the path."""
        def plain(content, mode=0o600):
            return lambda site, path: write_key(path, content, mode)

        def link(site, path):
            os.symlink(write_key(site.path("real-key"), API_KEY), path)

        def owned_by_another(site, path):
            write_key(path, API_KEY)
            os.chown(path, 4242, 4242)

        mode_line = "its mode %s lets its group or others at it; it must be 0600 or 0400"
        cases = [
            ("missing", lambda site, path: None, None),
            ("empty", plain(""), "it holds no key"),
            ("a line end alone", plain("\n"), "it holds no key"),
            ("readable by others", plain(API_KEY, 0o644), mode_line % "0644"),
            ("readable by the group", plain(API_KEY, 0o640), mode_line % "0640"),
            ("writable by others", plain(API_KEY, 0o602), mode_line % "0602"),
            ("larger than 64 KiB", plain("k" * 65537), "it is larger than 65536 bytes"),
            ("a symbolic link", link, "it is a symbolic link; name the file itself"),
            ("a FIFO", lambda site, path: os.mkfifo(path, 0o600), "it is not a regular file"),
            ("a directory", lambda site, path: os.mkdir(path, 0o700), "it is not a regular file"),
        ]
        if os.geteuid() == 0:
            cases.append(("owned by another account", owned_by_another,
                          "it is owned by uid 4242, neither this account (uid 0) nor root"))
        for what, make, reason in cases:
            with self.subTest(what):
                guard = Server(self)
                site = Site(self, settings=properties(guard.base, "api-key"))
                site.write("m.json", "{}")
                path = site.path("api-key")
                make(site, path)
                run = site.run("-metadata", "m.json", "-input", "in.bin", timeout=10)
                self.assertEqual(run.status, 1, run)
                line = (REFUSED + "open %s: No such file or directory" % path if reason is None
                        else REFUSED + path + ": " + reason)
                self.assertEqual(run.log, identity_lines(site.dir) + [line])
                self.assertEqual(guard.requests, [])
                self.assertNotIn(API_KEY, run.stderr)

    def test_devices_and_empty_names(self):
        """Each case: the property's value, the environment, and the line. A
        variable that is unset or empty would move the path (to the root,
        for "${VAR}/api-key"), so the value is refused, naming it."""
        unset = ("Error: environment variable %s used by property cloud.api-key-file in file "
                 "{dir}/ostrelay.properties is not set or empty")
        cases = [
            ("/dev/zero", {}, REFUSED + "/dev/zero: it is not a regular file"),
            ("", {}, "Error: empty value for property cloud.api-key-file in file "
                     "{dir}/ostrelay.properties"),
            ("${OSTRELAY_TEST_UNSET}/api-key", {}, unset % "OSTRELAY_TEST_UNSET"),
            ("${OSTRELAY_TEST_DIR}/${OSTRELAY_TEST_EMPTY}/api-key",
             {"OSTRELAY_TEST_DIR": "/nonexistent", "OSTRELAY_TEST_EMPTY": ""},
             unset % "OSTRELAY_TEST_EMPTY"),
            ("${OSTRELAY_TEST_DIR}/api-key", {"OSTRELAY_TEST_DIR": "/nonexistent"},
             REFUSED + "open /nonexistent/api-key: No such file or directory"),
        ]
        for value, env, line in cases:
            with self.subTest(value=value):
                guard = Server(self)
                site = Site(self, settings=properties(guard.base, value))
                site.write("m.json", "{}")
                run = site.run("-metadata", "m.json", timeout=10, env=env)
                self.assertEqual(run.status, 1, run)
                self.assertEqual(run.log, identity_lines(site.dir) + [line.replace("{dir}", site.dir)])
                self.assertEqual(guard.requests, [])


def run_key(*args, stdin=b"", cwd=None):
    done = subprocess.run([key_binary(), *args], input=stdin, capture_output=True, cwd=cwd,
                          env=child_env(), timeout=30)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def messages(stderr):
    """The log messages, time stamps stripped."""
    return [line[20:] for line in stderr.splitlines()]


class KeyCommand(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ostrelay-key-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.path = os.path.join(self.dir, "api-key")

    def test_set_from_a_pipe_then_deliver(self):
        write_key(self.path, "old-key\n", 0o644)  # replaced, mode and all
        status, out, err = run_key("set", self.path, stdin=(API_KEY + "\r\n").encode())
        self.assertEqual((status, out), (0, b""), err)
        self.assertEqual(messages(err), ["API key written to %s, readable by its owner only" % self.path])
        self.assertNotIn(API_KEY, err)
        st = os.stat(self.path)
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid), (0o600, os.geteuid()))
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), API_KEY.encode())
        self.assertEqual(os.listdir(self.dir), ["api-key"])

        status, out, err = run_key("check", self.path)
        self.assertEqual((status, out), (0, b""), err)
        self.assertEqual(messages(err), [
            "API key file %s can be read by this account and its protection passes" % self.path])

        cloud = Standin(self, None, "--api-key", API_KEY, "--require-key")
        site = Site(self, settings=properties(cloud.url, self.path))
        site.write("m.json", "{}")
        site.write("in.bin", "x")
        run = site.run("-metadata", "m.json", "-input", "in.bin")
        self.assertEqual(run.status, 0, run)

    def test_nothing_to_write(self):
        """No key on standard input, or one too long: status 1, nothing written."""
        for stdin, line in [(b"", "Error: no API key on standard input, nothing written"),
                            (b"\n", "Error: no API key on standard input, nothing written"),
                            (b"k" * 65537, "Error writing API key file: "
                                           "the API key is longer than 65536 bytes"),
                            (b"k" * 70000, "Error reading the API key from standard input: "
                                           "the API key is longer than 65536 bytes")]:
            with self.subTest(stdin=stdin[:10]):
                status, out, err = run_key("set", self.path, stdin=stdin)
                self.assertEqual((status, out, messages(err)), (1, b"", [line]))
                self.assertEqual(os.listdir(self.dir), [])

    def test_check_refuses_with_the_reason(self):
        write_key(self.path, API_KEY, 0o604)
        status, out, err = run_key("check", self.path)
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(messages(err), [
            "Error reading API key file: %s: its mode 0604 lets its group or others at it; "
            "it must be 0600 or 0400" % self.path])
        self.assertNotIn(API_KEY, err)

    def test_usage(self):
        usage = ("Usage of %s:\n"
                 "  check FILE\n"
                 "    \tSay whether this account can read the API key in FILE and whether its "
                 "protection passes\n"
                 "  set FILE [ACCOUNT]\n"
                 "    \tWrite the API key, read from standard input, to FILE, readable by its "
                 "owner only (ACCOUNT is ignored)\n" % key_binary())
        cases = [
            ((), ""),
            (("-h",), ""),
            (("-help",), ""),
            (("set",), "set takes FILE and optionally ACCOUNT\n"),
            (("set", "f", "acct", "more"), "set takes FILE and optionally ACCOUNT\n"),
            (("check",), "check takes FILE\n"),
            (("check", "a", "b"), "check takes FILE\n"),
            (("-key", API_KEY), "unknown command; the commands are check and set\n"),
            ((API_KEY,), "unknown command; the commands are check and set\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run_key(*args)
                self.assertEqual((status, out, err), (2, b"", message + usage))
        self.assertEqual(os.listdir(self.dir), [])


class Terminal(unittest.TestCase):
    """ostrelay-key set at a terminal: a prompt, no echo, and the terminal
    as it was afterwards, also after Ctrl+C."""

    def start(self, path):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO)
        proc = subprocess.Popen([key_binary(), "set", path], stdin=slave, stdout=slave,
                                stderr=slave, env=child_env(), start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        # The child's session gets the terminal as its controlling one.
        return master, slave, proc

    def read_until(self, master, text, timeout=10):
        seen = b""
        deadline = time.monotonic() + timeout
        while text not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    seen += os.read(master, 4096)
                except OSError:
                    break
        return seen

    def drain(self, master, proc):
        seen = b""
        proc.wait(10)
        while True:
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                return seen
            try:
                chunk = os.read(master, 4096)
            except OSError:
                return seen
            if not chunk:
                return seen
            seen += chunk

    def test_typed_key_is_not_echoed(self):
        path = os.path.join(tempfile.mkdtemp(prefix="ostrelay-key-"), "api-key")
        self.addCleanup(shutil.rmtree, os.path.dirname(path), ignore_errors=True)
        master, slave, proc = self.start(path)
        seen = self.read_until(master, b"API key: ")
        self.assertIn(b"API key: ", seen)
        os.write(master, (API_KEY + "\n").encode())
        seen += self.drain(master, proc)
        os.close(slave)
        self.assertEqual(proc.returncode, 0, seen)
        self.assertNotIn(API_KEY.encode(), seen)
        self.assertIn(b"API key written to " + path.encode(), seen)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), API_KEY.encode())

    def test_ctrl_c_gives_the_echo_back(self):
        path = os.path.join(tempfile.mkdtemp(prefix="ostrelay-key-"), "api-key")
        self.addCleanup(shutil.rmtree, os.path.dirname(path), ignore_errors=True)
        master, slave, proc = self.start(path)
        self.assertIn(b"API key: ", self.read_until(master, b"API key: "))
        # The prompt is out; echo goes off right after it.
        deadline = time.monotonic() + 5
        while termios.tcgetattr(slave)[3] & termios.ECHO and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO, "echo was not turned off")
        os.write(master, b"half-typed")
        os.killpg(proc.pid, signal.SIGINT)
        self.drain(master, proc)
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "echo stayed off")
        os.close(slave)
        self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
