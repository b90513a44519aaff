"""The API key file under Wine: ostrelay-key.exe writes it from a pipe and
from a terminal (nothing echoed), ostrelay.exe reads it in another process
and delivers; damaged, truncated and plain-text files, and a file that
Everyone may read, are refused before anything is sent; crypt32 stays a
delay import of both programs.

Wine's DPAPI is not the Windows format and its key is fixed, and Wine keeps
no access lists of its own: it derives them from the Unix mode (others' bits
become Everyone). Those parts are shown on Windows only; the access list
judgement itself is a unit test."""

import os
import select
import subprocess
import time
import unittest

from winsupport import (_ESCAPE, IDENTITY_LINES, RUN_TIMEOUT, Site, Standin, _required,
                        log_messages, wine_env, winpath)

KEY = "Wk3y-Zq81-%Odd\"Chars\"-Vt5"  # % and " could never pass through the wrapper
TRIPLE = "x86_64-w64-mingw32"
REFUSED = "Error reading API key file: "


def key_exe():
    return os.path.join(os.path.dirname(_required("OSTRELAY_EXE")), "ostrelay-key.exe")


def run_key(*args, stdin=b""):
    return subprocess.run(["wine", key_exe(), *args], input=stdin, capture_output=True,
                          env=wine_env(), timeout=RUN_TIMEOUT)


class KeyFileTest(unittest.TestCase):
    def site(self, standin_url):
        site = Site(self, settings="cloud.service-url=%s\ncloud.api-key-file=api-key\n" % standin_url)
        site.write("meta.json", "{}", base=site.root)
        site.write("data.bin", "content", base=site.root)
        return site

    def deliver(self, site):
        return site.run('"%s" -metadata meta.json -input data.bin' % winpath(site.exe))

    def assertDelivered(self, site, r, standin):
        messages = log_messages(r.stderr)
        self.assertEqual(r.returncode, 0, messages)
        key_file = winpath(os.path.join(site.dir, "api-key"))
        self.assertEqual(messages[1:], IDENTITY_LINES + [
            "Using the API key from file " + key_file,
            "Successfully uploaded file data.bin to VQT UK"])
        self.assertEqual(len(standin.deliveries()), 1)
        self.assertNotIn(KEY.encode(), r.stderr)

    def test_set_from_a_pipe_then_deliver(self):
        standin = Standin(self, None, "--api-key", KEY, "--require-key")
        site = self.site(standin.url)
        path = os.path.join(site.dir, "api-key")
        r = run_key("set", winpath(path), stdin=(KEY + "\r\n").encode())
        self.assertEqual((r.returncode, r.stdout), (0, b""), r.stderr)
        self.assertEqual(log_messages(r.stderr), [
            "API key written to %s, readable by SYSTEM, Administrators and NETWORK SERVICE"
            % winpath(path)])
        with open(path, "rb") as f:
            blob = f.read()
        self.assertNotIn(KEY.encode(), blob)
        self.assertEqual(sorted(os.listdir(site.dir)), ["api-key", "ostrelay.exe",
                                                        "ostrelay.properties", "vqt-uk.id"])
        r = run_key("check", winpath(path))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(log_messages(r.stderr), [
            "API key file %s can be read by this account and its protection passes" % winpath(path)])
        self.assertDelivered(site, self.deliver(site), standin)

    def test_set_at_a_terminal_shows_nothing(self):
        """Through script(1), whose pseudo-terminal Wine turns into a console."""
        standin = Standin(self, None, "--api-key", KEY, "--require-key")
        site = self.site(standin.url)
        path = os.path.join(site.dir, "api-key")
        command = "wine %s set '%s' 'NT AUTHORITY\\NETWORK SERVICE'" % (key_exe(), winpath(path))
        proc = subprocess.Popen(["script", "-qec", command, "/dev/null"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=wine_env())
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        shown = b""
        deadline = time.monotonic() + RUN_TIMEOUT
        # Wine's console draws on the terminal with control sequences.
        while b"API key:" not in _ESCAPE.sub(b"", shown) and time.monotonic() < deadline:
            if select.select([proc.stdout], [], [], 0.2)[0]:
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                shown += chunk
        self.assertIn(b"API key:", _ESCAPE.sub(b"", shown))
        time.sleep(0.5)
        proc.stdin.write((KEY + "\r").encode())
        proc.stdin.flush()
        rest, _ = proc.communicate(timeout=RUN_TIMEOUT)
        shown += rest
        self.assertEqual(proc.returncode, 0, shown)
        self.assertNotIn(KEY.encode(), shown)
        self.assertIn(b"API key written to", _ESCAPE.sub(b"", shown).replace(b"\r", b""))
        self.assertDelivered(site, self.deliver(site), standin)

    def test_refusals_send_nothing(self):
        """Each case: how the written file is spoiled, and the reason."""
        def damaged(blob):
            # A byte of the ciphertext, near the end (Wine's format leaves
            # the description unguarded; Windows guards the whole blob).
            at = len(blob) - 20
            return blob[:at] + bytes([blob[at] ^ 0xFF]) + blob[at + 1:]

        not_blob = "it is not a DPAPI-protected key file; write it with ostrelay-key set"
        cases = [
            ("damaged", damaged, 0o600, "it does not decrypt"),
            ("truncated", lambda blob: blob[:len(blob) // 2], 0o600, "it does not decrypt"),
            ("plain text", lambda blob: KEY.encode() + b"\r\n", 0o600, not_blob),
            ("empty", lambda blob: b"", 0o600, not_blob),
            ("larger than 64 KiB", lambda blob: blob + b"\0" * 65536, 0o600,
             "it is larger than 65536 bytes"),
            ("readable by Everyone", lambda blob: blob, 0o644,
             "its access list lets Everyone read it"),
        ]
        standin = Standin(self, None, "--api-key", KEY, "--require-key")
        for what, spoil, mode, reason in cases:
            with self.subTest(what):
                site = self.site(standin.url)
                path = os.path.join(site.dir, "api-key")
                r = run_key("set", winpath(path), stdin=KEY.encode())
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(path, "rb") as f:
                    blob = f.read()
                with open(path, "wb") as f:
                    f.write(spoil(blob))
                os.chmod(path, mode)
                r = self.deliver(site)
                messages = log_messages(r.stderr)
                self.assertEqual(r.returncode, 1, messages)
                self.assertEqual(len(messages), 5, messages)
                self.assertTrue(messages[-1].startswith(REFUSED + winpath(path) + ": " + reason),
                                messages[-1])
                self.assertNotIn(KEY.encode(), r.stderr)
                r = run_key("check", winpath(path))
                self.assertEqual(r.returncode, 1)
                self.assertEqual(log_messages(r.stderr), messages[-1:])
        self.assertEqual(standin.deliveries(), [])
        self.assertNotIn("job", standin.log())

    def test_settings_that_others_may_change_send_nothing(self):
        """With the key in a file, the settings file and the program's folder
        are checked before the key file is read. Wine derives an access list
        from the Unix mode: others' write bit becomes a change right for
        Everyone, which the run refuses. (Owners and the other groups are
        shown by the unit table of the judgement.)"""
        standin = Standin(self, None, "--api-key", KEY, "--require-key")
        for what, name, mode in [("the settings file", "ostrelay.properties", 0o666),
                                 ("the program's folder", None, 0o777)]:
            with self.subTest(what):
                site = self.site(standin.url)
                path = os.path.join(site.dir, "api-key")
                r = run_key("set", winpath(path), stdin=KEY.encode())
                self.assertEqual(r.returncode, 0, r.stderr)
                os.chmod(os.path.join(site.dir, name) if name else site.dir, mode)
                r = self.deliver(site)
                messages = log_messages(r.stderr)
                self.assertEqual(r.returncode, 1, messages)
                self.assertEqual(len(messages), 5, messages)
                self.assertTrue(messages[-1].startswith(REFUSED + what + " "), messages[-1])
                self.assertTrue(messages[-1].endswith(
                    " may be changed by another account: its access list lets Everyone change it"),
                    messages[-1])
                self.assertNotIn(KEY.encode(), r.stderr)
        self.assertEqual(standin.deliveries(), [])
        self.assertNotIn("job", standin.log())

    def test_unknown_account_writes_nothing(self):
        site = Site(self)
        path = os.path.join(site.dir, "api-key")
        r = run_key("set", winpath(path), "NOSUCHDOMAIN\\nobody-here", stdin=KEY.encode())
        self.assertEqual(r.returncode, 1)
        messages = log_messages(r.stderr)
        self.assertEqual(len(messages), 1)
        self.assertTrue(messages[0].startswith(
            "Error writing API key file: account NOSUCHDOMAIN\\nobody-here: "), messages)
        self.assertFalse(os.path.exists(path))

    def test_usage(self):
        for args in [(), ("-help",), ("set",), ("check", "a", "b"), (KEY,)]:
            with self.subTest(args=args):
                r = run_key(*args)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                text = r.stderr.decode("utf-8").replace("\r\n", "\n")
                self.assertRegex(text, r"(?m)^Usage of .*ostrelay-key(\.exe)?:\n  check FILE\n")
                self.assertIn("  set FILE [ACCOUNT]\n    \tWrite the API key, read from standard "
                              "input, to FILE: encrypted for this machine, readable by SYSTEM, "
                              "Administrators and ACCOUNT only (default NETWORK SERVICE)\n", text)
                self.assertNotIn(KEY, text)

    def test_crypt32_is_a_delay_import(self):
        for exe in [_required("OSTRELAY_EXE"), key_exe()]:
            with self.subTest(os.path.basename(exe)):
                try:
                    normal = subprocess.run([TRIPLE + "-objdump", "-p", exe], capture_output=True,
                                            check=True).stdout.decode().lower()
                    symbols = subprocess.run([TRIPLE + "-nm", exe], capture_output=True,
                                             check=True).stdout.decode()
                except FileNotFoundError:
                    self.skipTest("the mingw-w64 binutils are not installed")
                self.assertNotIn("dll name: crypt32.dll", normal)
                self.assertIn("__DELAY_IMPORT_DESCRIPTOR_libcrypt32_delay_a", symbols)


if __name__ == "__main__":
    unittest.main()
