"""The API key from a file: cloud.api-key-file in ostrelay.properties, read
only when -key is absent, refused (status 1, one line, nothing sent) when its
protection or content is wrong; and ostrelay-key, which writes and checks
such a file with the key from standard input only."""

import grp
import os
import pty
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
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
                    self.assertEqual(run.log[-1], REFUSED + path + ": its ACL entry user:%d:r-- "
                                     "lets uid %d at it; only this account (uid %d) may be given "
                                     "access" % (who, who, me))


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
            ("blanks alone", plain(" \t\n"), "it holds no key"),
            ("two lines", plain(API_KEY + "\n" + API_KEY + "\n"), "it holds more than one line"),
            ("a NUL inside", plain(API_KEY + "\0tail"),
             "it holds a NUL byte (UTF-16 text without a byte-order mark?), which no request "
             "can carry"),
            ("UTF-16", plain(("\ufeff" + API_KEY).encode("utf-16-le")),
             "it holds a NUL byte (UTF-16 text without a byte-order mark?), which no request "
             "can carry"),
            ("an escape", plain(API_KEY + "\x1b"),
             "it holds the control character 0x1B, which no request can carry"),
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


class SettingsProtection(unittest.TestCase):
    """With the key from cloud.api-key-file, the settings file (which says
    where the key goes) and the program's folder are checked before the key
    file is read: another account that could change them could have the key
    sent to itself. Status 1, one line, nothing sent."""

    OTHER = 4242  # no account or group of this machine has this id

    def make_site(self, url, settings_mode=0o644, dir_mode=0o755):
        site = Site(self, settings=properties(url, "api-key"))
        site.write("m.json", "{}")
        site.write("in.bin", "x")
        write_key(site.path("api-key"), API_KEY)
        os.chmod(site.path("ostrelay.properties"), settings_mode)
        os.chmod(site.dir, dir_mode)
        return site

    def test_refusals(self):
        """Each case: the settings file's and the folder's mode, what else is
        done to the site, and the line (PROPS and DIR stand for the paths)."""
        me = os.geteuid()
        other = self.OTHER

        def chown(name, uid, gid):
            return lambda site: os.chown(site.path(name) if name else site.dir, uid, gid)

        def acl_writer(site):
            try:
                os.setxattr(site.path("ostrelay.properties"), "system.posix_acl_access",
                            acl((1, 6, NO_ID), (2, 6, other), (4, 4, NO_ID), (16, 6, NO_ID),
                                (32, 4, NO_ID)))
            except OSError as err:
                self.skipTest("the file system takes no ACL here: %s" % err)

        settings_line = REFUSED + "the settings file PROPS may be changed by another account: "
        folder_line = REFUSED + "the program's folder DIR may be changed by another account: "
        group_line = ("its mode %s lets its group (gid " + str(other) +
                      "), which has members besides its owner, change it")
        owner_line = "it is owned by uid %d, neither this account (uid %d) nor root" % (other, me)
        cases = [
            ("settings 0666", 0o666, 0o755, None, settings_line + "its mode 0666 lets others change it"),
            ("settings 0646", 0o646, 0o755, None, settings_line + "its mode 0646 lets others change it"),
            ("folder 0777", 0o644, 0o777, None, folder_line + "its mode 0777 lets others change it"),
            ("folder 1777", 0o644, 0o1777, None, folder_line + "its mode 1777 lets others change it"),
            ("settings ACL entry", 0o644, 0o755, acl_writer,
             settings_line + "its ACL entry user:%d:rw- lets uid %d change it" % (other, other)),
        ]
        if me == 0:
            cases += [
                ("settings 0664, a group with other members", 0o664, 0o755,
                 chown("ostrelay.properties", 0, other), settings_line + group_line % "0664"),
                ("folder 0775, a group with other members", 0o644, 0o775, chown(None, 0, other),
                 folder_line + group_line % "0775"),
                ("settings owned by another account", 0o644, 0o755,
                 chown("ostrelay.properties", other, other), settings_line + owner_line),
                ("folder owned by another account", 0o644, 0o755, chown(None, other, other),
                 folder_line + owner_line),
            ]
        for what, settings_mode, dir_mode, more, line in cases:
            with self.subTest(what):
                guard = Server(self)
                site = self.make_site(guard.base, settings_mode, dir_mode)
                if more:
                    more(site)
                run = site.run("-metadata", "m.json", "-input", "in.bin", timeout=10)
                self.assertEqual(run.status, 1, run)
                expected = line.replace("PROPS", site.path("ostrelay.properties"))
                self.assertEqual(run.log, identity_lines(site.dir) + [
                    expected.replace("DIR", site.dir)])
                self.assertEqual(guard.requests, [])
                self.assertNotIn(API_KEY, run.stderr)

    def test_what_passes(self):
        """The usual modes, a group that is the owner's alone, and every run
        whose key does not come from the file, are not held back."""
        cloud = Standin(self, None, "--api-key", API_KEY)
        cases = [("0644 in 0755", 0o644, 0o755, None, []),
                 ("0600 in 0700", 0o600, 0o700, None, []),
                 ("0444 in 0555", 0o444, 0o555, None, [])]
        if os.geteuid() == 0 and not grp.getgrgid(0).gr_mem:
            # root's own group, with no other member.
            cases.append(("0664 in 0775, root's own group", 0o664, 0o775, 0, []))
        for what, settings_mode, dir_mode, gid, args in cases:
            with self.subTest(what):
                site = self.make_site(cloud.url, settings_mode, dir_mode)
                if gid is not None:
                    os.chown(site.path("ostrelay.properties"), 0, gid)
                    os.chown(site.dir, 0, gid)
                run = site.run("-metadata", "m.json", "-input", "in.bin", *args)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.log[-2:], ["Using the API key from file " +
                                                site.path("api-key"), SUCCESS])

    def test_not_checked_without_the_key_file(self):
        """-key given, or no cloud.api-key-file: nothing changes, even in a
        folder anyone may write to."""
        server = Server(self)  # answers 500
        for what, settings, args in [
                ("-key given", properties(server.base, "api-key"), ["-key", "k"]),
                ("no key file", "cloud.service-url=%s\n" % server.base, [])]:
            with self.subTest(what):
                site = Site(self, settings=settings)
                site.write("m.json", "{}")
                os.chmod(site.path("ostrelay.properties"), 0o666)
                os.chmod(site.dir, 0o777)
                run = site.run("-metadata", "m.json", "-input", "in.bin", *args, timeout=10)
                self.assertEqual(run.status, 1, run)
                self.assertEqual(run.log[-1], "Error getting upload details from cloud service: "
                                 "received 500 response from VQT service, but expected 200")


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
                 "  import SOURCE FILE [ACCOUNT]\n"
                 "    \tWrite the API key held in the file SOURCE (UTF-8, or UTF-16 with a "
                 "byte-order mark; one line) as set does\n"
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
            (("import",), "import takes SOURCE, FILE and optionally ACCOUNT\n"),
            (("import", "source"), "import takes SOURCE, FILE and optionally ACCOUNT\n"),
            (("import", "source", ""), "import takes SOURCE, FILE and optionally ACCOUNT\n"),
            (("import", "s", "f", "a", "more"),
             "import takes SOURCE, FILE and optionally ACCOUNT\n"),
            (("-key", API_KEY), "unknown command; the commands are check, import and set\n"),
            ((API_KEY,), "unknown command; the commands are check, import and set\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run_key(*args)
                self.assertEqual((status, out, err), (2, b"", message + usage))
        self.assertEqual(os.listdir(self.dir), [])


# Runs as a shell runs a job: the terminal becomes this session's, the
# command gets a process group of its own in the foreground, and each stop
# and exit of it is reported on the descriptor given first.
JOB_SHELL = """
import fcntl, os, signal, sys, termios
report = int(sys.argv[1])
del sys.argv[1]
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.execv(sys.argv[1], sys.argv[1:])
os.setpgid(pid, pid)
os.tcsetpgrp(0, pid)
os.write(report, b"started %d\\n" % pid)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.write(report, b"stopped\\n")
        continue
    os.write(report, b"exited %d\\n" % os.waitstatus_to_exitcode(status))
    break
"""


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

    def wait_for_echo(self, slave, on):
        deadline = time.monotonic() + 10
        while bool(termios.tcgetattr(slave)[3] & termios.ECHO) != on and time.monotonic() < deadline:
            time.sleep(0.02)
        return bool(termios.tcgetattr(slave)[3] & termios.ECHO)

    def test_an_ending_signal_gives_the_echo_back(self):
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=sig.name):
                path = os.path.join(tempfile.mkdtemp(prefix="ostrelay-key-"), "api-key")
                self.addCleanup(shutil.rmtree, os.path.dirname(path), ignore_errors=True)
                master, slave, proc = self.start(path)
                self.assertIn(b"API key: ", self.read_until(master, b"API key: "))
                # The prompt is out; echo goes off right after it.
                self.assertFalse(self.wait_for_echo(slave, False), "echo was not turned off")
                os.write(master, b"half-typed")
                os.killpg(proc.pid, sig)
                self.drain(master, proc)
                self.assertEqual(proc.returncode, -sig)
                self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "echo stayed off")
                os.close(slave)
                self.assertFalse(os.path.exists(path))

    def test_echo_off_again_after_fg(self):
        """Ctrl+Z and fg while the key is typed: echo back on while stopped,
        off again with the prompt again after, and the key never on the
        screen."""
        path = os.path.join(tempfile.mkdtemp(prefix="ostrelay-key-"), "api-key")
        self.addCleanup(shutil.rmtree, os.path.dirname(path), ignore_errors=True)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        read_end, write_end = os.pipe()
        shell = subprocess.Popen(
            [sys.executable, "-c", JOB_SHELL, str(write_end), key_binary(), "set", path],
            stdin=slave, stdout=slave, stderr=slave, env=child_env(), start_new_session=True,
            pass_fds=(write_end,))
        self.addCleanup(lambda: shell.poll() is None and shell.kill())
        os.close(write_end)
        events = os.fdopen(read_end, "rb")
        self.addCleanup(events.close)
        started = events.readline().split()
        self.assertEqual(started[0], b"started")
        job = int(started[1])
        self.addCleanup(lambda: shell.poll() is None and os.killpg(job, signal.SIGKILL))

        seen = self.read_until(master, b"API key: ")
        self.assertIn(b"API key: ", seen)
        self.assertFalse(self.wait_for_echo(slave, False), "echo was not turned off")
        os.write(master, b"typed-before")
        os.killpg(job, signal.SIGTSTP)  # Ctrl+Z
        self.assertEqual(events.readline(), b"stopped\n")
        self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "echo stayed off while stopped")
        os.killpg(job, signal.SIGCONT)  # fg
        seen = self.read_until(master, b"again.\r\nAPI key: ")
        self.assertIn(b"What was typed before the suspend was discarded; type the whole API key "
                      b"again.\r\nAPI key: ", seen)
        self.assertFalse(self.wait_for_echo(slave, False), "echo is on after fg")
        os.write(master, (API_KEY + "\n").encode())
        self.assertEqual(events.readline(), b"exited 0\n")
        shell.wait(10)
        seen += self.drain(master, shell)
        os.close(slave)
        self.assertNotIn(API_KEY.encode(), seen)
        self.assertNotIn(b"typed-before", seen)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), API_KEY.encode())


class WhatSetReplaces(unittest.TestCase):
    """set replaces only a regular file or a symbolic link (the link itself,
    to a regular file or to nothing); anything else is refused with one line
    and status 1 before the key is read: standard input stays open and
    unread here, so a set that read it would not end."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ostrelay-key-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def make_socket(self, path):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.bind(path)
        sock.close()

    def test_refused_before_the_key_is_read(self):
        fifo = self.path("fifo-target")
        os.mkfifo(fifo, 0o600)
        cases = [
            ("a FIFO", lambda p: os.mkfifo(p, 0o600), "it is a FIFO, not a key file"),
            ("a socket", self.make_socket, "it is a socket, not a key file"),
            ("a folder", lambda p: os.mkdir(p, 0o700), "it is a folder, not a key file"),
            ("a link to the standard output", lambda p: os.symlink("/proc/self/fd/1", p),
             "it is a symbolic link to a FIFO, not to a key file"),
            ("a link to a FIFO", lambda p: os.symlink(fifo, p),
             "it is a symbolic link to a FIFO, not to a key file"),
        ]
        if os.geteuid() == 0:
            cases += [
                ("a character device", lambda p: os.mknod(p, 0o600 | stat.S_IFCHR, os.makedev(1, 3)),
                 "it is a character device, not a key file"),
                ("a block device", lambda p: os.mknod(p, 0o600 | stat.S_IFBLK, os.makedev(7, 200)),
                 "it is a block device, not a key file"),
            ]
        for what, make, reason in cases:
            with self.subTest(what):
                target = self.path("target")
                make(target)
                before = os.lstat(target)
                read_end, write_end = os.pipe()
                proc = subprocess.Popen([key_binary(), "set", target], stdin=read_end,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=child_env())
                os.close(read_end)
                try:
                    out, err = proc.communicate(timeout=30)
                finally:
                    os.close(write_end)
                self.assertEqual((proc.returncode, out), (1, b""), err)
                self.assertEqual(messages(err.decode()),
                                 ["Error: %s: %s; nothing written" % (target, reason)])
                after = os.lstat(target)
                self.assertEqual((after.st_mode, after.st_ino), (before.st_mode, before.st_ino))
                if os.path.isdir(target) and not os.path.islink(target):
                    os.rmdir(target)
                else:
                    os.unlink(target)

    def test_a_link_is_replaced_not_followed(self):
        real = write_key(self.path("real"), "old\n")
        for what, target in [("to a regular file", real), ("to nothing", self.path("none"))]:
            with self.subTest(what):
                link = self.path("link")
                os.symlink(target, link)
                status, out, err = run_key("set", link, stdin=API_KEY.encode())
                self.assertEqual((status, out), (0, b""), err)
                self.assertFalse(os.path.islink(link))
                with open(link, "rb") as f:
                    self.assertEqual(f.read(), API_KEY.encode())
                with open(real, "rb") as f:
                    self.assertEqual(f.read(), b"old\n")
                self.assertFalse(os.path.exists(self.path("none")))
                os.unlink(link)


class KeyContent(unittest.TestCase):
    """One rule for what a key may hold: set refuses before writing, check
    fails on such a file, each saying why without showing the key."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ostrelay-key-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.path = os.path.join(self.dir, "api-key")

    NUL = "it holds a NUL byte (UTF-16 text without a byte-order mark?), which no request can carry"

    def test_set_takes_one_line_and_refuses_the_rest(self):
        """Each case: standard input, then the file's content or the reason."""
        key = API_KEY.encode()
        cases = [
            ("a UTF-8 byte-order mark", b"\xef\xbb\xbf" + key + b"\r\n", key, None),
            ("blanks around", b" \t" + key + b" \n", key, None),
            ("a tab inside", b"ab\tcd\n", b"ab\tcd", None),
            ("a NUL inside", key + b"\0TAIL", None, self.NUL),
            ("UTF-16", ("\ufeff" + API_KEY + "\r\n").encode("utf-16-le"), None, self.NUL),
            ("two lines", key + b"\n" + key + b"\n", None, "it holds more than one line"),
            ("an empty second line", key + b"\n\n", None, "it holds more than one line"),
            ("a carriage return", key + b"\r", None,
             "it holds a carriage return, which no request can carry"),
            ("DEL", key + b"\x7f", None,
             "it holds the control character 0x7F, which no request can carry"),
            ("a mark alone", b"\xef\xbb\xbf\n", None, None),
        ]
        for what, stdin, content, reason in cases:
            with self.subTest(what):
                status, out, err = run_key("set", self.path, stdin=stdin)
                self.assertNotIn(API_KEY, err)
                if content is not None:
                    self.assertEqual((status, out), (0, b""), err)
                    with open(self.path, "rb") as f:
                        self.assertEqual(f.read(), content)
                    os.unlink(self.path)
                    continue
                line = ("Error: no API key on standard input, nothing written" if reason is None
                        else "Error: the API key on standard input cannot be used: %s; "
                             "nothing written" % reason)
                self.assertEqual((status, out, messages(err)), (1, b"", [line]))
                self.assertEqual(os.listdir(self.dir), [])

    def test_check_applies_the_same_rule(self):
        key = API_KEY.encode()
        ok = "API key file %s can be read by this account and its protection passes" % self.path
        blanks = ("The API key in %s has blanks around it, which are dropped when it is used"
                  % self.path)
        cases = [
            ("one line", key + b"\n", 0, [ok]),
            ("blanks around", b"  " + key + b"\t\n", 0, [blanks, ok]),
            ("two lines", key + b"\nTAIL\n", 1,
             ["Error reading API key file: %s: it holds more than one line" % self.path]),
            ("a NUL inside", key + b"\0", 1,
             ["Error reading API key file: %s: %s" % (self.path, self.NUL)]),
        ]
        for what, content, status_wanted, lines in cases:
            with self.subTest(what):
                write_key(self.path, content)
                status, out, err = run_key("check", self.path)
                self.assertEqual((status, out, messages(err)), (status_wanted, b"", lines))
                self.assertNotIn(API_KEY, err)


class Import(unittest.TestCase):
    """import SOURCE FILE: the key from a key source file, by set's rules."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ostrelay-key-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.path = os.path.join(self.dir, "api-key")
        self.source = os.path.join(self.dir, "key.txt")

    def test_each_encoding_and_each_refusal(self):
        """Each case: the source's bytes, and the reason it is refused (None:
        the key is written)."""
        text = API_KEY + "\r\n"
        cases = [
            ("UTF-8", text.encode(), None),
            ("UTF-8 with its mark", b"\xef\xbb\xbf" + text.encode(), None),
            ("UTF-16 LE with its mark", b"\xff\xfe" + text.encode("utf-16-le"), None),
            ("UTF-16 BE with its mark", b"\xfe\xff" + text.encode("utf-16-be"), None),
            ("blanks around", (" %s \n" % API_KEY).encode(), None),
            ("UTF-16 without a mark", text.encode("utf-16-le"), KeyContent.NUL),
            ("two lines", (text + text).encode(), "it holds more than one line"),
            ("Windows-1252", API_KEY.encode() + b"\xa3",
             "it is neither UTF-8 text nor UTF-16 text with a byte-order mark"),
            ("UTF-16 cut short", b"\xff\xfe" + text.encode("utf-16-le") + b"x",
             "it is not valid UTF-16 text"),
            ("empty", b"", "it holds no key"),
            ("too large", b" " * (256 * 1024 + 1), "it is larger than 262144 bytes"),
        ]
        for what, content, reason in cases:
            with self.subTest(what):
                with open(self.source, "wb") as f:
                    f.write(content)
                status, out, err = run_key("import", self.source, self.path, stdin=b"ignored")
                self.assertNotIn(API_KEY, err)
                if reason is None:
                    self.assertEqual((status, out, messages(err)), (0, b"", [
                        "API key written to %s, readable by its owner only" % self.path]))
                    with open(self.path, "rb") as f:
                        self.assertEqual(f.read(), API_KEY.encode())
                    self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o600)
                    os.unlink(self.path)
                else:
                    self.assertEqual((status, out, messages(err)), (1, b"", [
                        "Error: the API key in %s cannot be used: %s; nothing written"
                        % (self.source, reason)]))
                    self.assertFalse(os.path.exists(self.path))

    def test_a_source_that_cannot_be_read(self):
        missing = os.path.join(self.dir, "missing")
        os.mkfifo(os.path.join(self.dir, "fifo"))
        cases = [
            (missing, "open %s: No such file or directory" % missing),
            (os.path.join(self.dir, "fifo"),
             "read %s: not a regular file" % os.path.join(self.dir, "fifo")),
        ]
        for source, reason in cases:
            with self.subTest(source):
                status, out, err = run_key("import", source, self.path)
                self.assertEqual((status, out, messages(err)), (1, b"", [
                    "Error reading the API key: %s; nothing written" % reason]))
                self.assertFalse(os.path.exists(self.path))

    def test_what_set_refuses_as_its_target_import_refuses_too(self):
        with open(self.source, "wb") as f:
            f.write(API_KEY.encode())
        status, out, err = run_key("import", self.source, self.dir)
        self.assertEqual((status, out, messages(err)), (1, b"", [
            "Error: %s: it is a folder, not a key file; nothing written" % self.dir]))


class Leftovers(unittest.TestCase):
    """A set killed before its rename leaves FILE.new-XXXXXX: the next set or
    check of FILE removes such files of its own naming pattern, and says so;
    others stay."""

    def test_set_and_check_remove_them(self):
        for command in ["set", "check"]:
            with self.subTest(command):
                d = tempfile.mkdtemp(prefix="ostrelay-key-")
                self.addCleanup(shutil.rmtree, d, ignore_errors=True)
                path = write_key(os.path.join(d, "api-key"), API_KEY)
                leftovers = ["api-key.new-Ab12Cd", "api-key.new-x9Y8z7"]
                others = ["api-key.new-Ab12Cd.bak", "other-key.new-Ab12Cd", "api-key.old"]
                for name in leftovers + others:
                    write_key(os.path.join(d, name), API_KEY)
                status, out, err = run_key(command, path, stdin=API_KEY.encode())
                self.assertEqual((status, out), (0, b""), err)
                removed = sorted(m for m in messages(err) if m.startswith("Removed "))
                self.assertEqual(removed, [
                    "Removed %s, left over from an interrupted ostrelay-key set"
                    % os.path.join(d, name) for name in leftovers])
                self.assertEqual(sorted(os.listdir(d)), sorted(["api-key"] + others))

    def test_a_long_file_name(self):
        d = tempfile.mkdtemp(prefix="ostrelay-key-")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        for size in [244, 245, 250, 255]:
            with self.subTest(size=size):
                path = os.path.join(d, "k" * size)
                status, out, err = run_key("set", path, stdin=API_KEY.encode())
                self.assertEqual((status, out), (0, b""), err)
                status, out, err = run_key("check", path)
                self.assertEqual(status, 0, err)
        self.assertEqual(len(os.listdir(d)), 4)


if __name__ == "__main__":
    unittest.main()
