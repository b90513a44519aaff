"""DLL search under Wine. bcrypt.dll, crypt32.dll and secur32.dll are not
KnownDLLs: Windows would take a file of that name from the exe's folder
before the one in System32. Neither may any DLL that is loaded by name
while the program runs: under Wine, secur32 loads its security packages
(kerberos.dll, msv1_0.dll) that way when the TLS client starts, which shows
whether the process limits the search to System32 at all.

Wine prefers its own DLLs unless told otherwise, so these runs tell it to
prefer a DLL file found by the search ("n,b"), as Windows does, and plant a
DLL under all these names beside the exe and in the current directory. The
planted DLL ends the process with status 57 as it loads; the exe must run on
with the system's DLLs."""

import os
import re
import shutil
import unittest

from winsupport import IDENTITY_LINES, Site, Standin, free_port, log_messages, winpath

PLANTED_NAMES = ("bcrypt", "crypt32", "secur32", "kerberos", "msv1_0")


def plant(site):
    planted = os.environ.get("OSTRELAY_PLANTED_DLL")
    if not planted or not os.path.exists(planted):
        raise unittest.SkipTest("OSTRELAY_PLANTED_DLL names no file (scripts/build-windows builds "
                                "tests/windows/planted.c and sets it)")
    for folder in (site.dir, site.root):
        for name in PLANTED_NAMES:
            shutil.copyfile(planted, os.path.join(folder, name + ".dll"))


def native_first():
    """The Wine setting under which a DLL file found by the search wins."""
    overrides = [o for o in os.environ.get("WINEDLLOVERRIDES", "").split(";") if o]
    return ";".join(overrides + [",".join(PLANTED_NAMES) + "=n,b"])


class DllSearchTest(unittest.TestCase):
    def run_planted(self, settings, extra=""):
        site = Site(self, settings=settings)
        plant(site)
        site.write("m.json", "{}", base=site.root)
        site.write("in.bin", b"payload", base=site.root)
        r = site.run('"%s" -metadata m.json -input in.bin -key k%s' % (winpath(site.exe), extra),
                     env={"WINEDLLOVERRIDES": native_first()})
        self.assertNotIn(b"planted DLL loaded", r.stderr)
        return r, log_messages(r.stderr)

    def test_failing_https_delivery_uses_the_system_dlls(self):
        # The TLS client starts up (secur32 and its packages) before the
        # connection is refused.
        port = free_port()
        r, messages = self.run_planted("cloud.service-url=https://127.0.0.1:%d\n" % port)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(messages[1:4], IDENTITY_LINES)
        self.assertRegex(messages[4], "^Error getting upload details from cloud service: Post "
                         + re.escape('"https://127.0.0.1:%d/api/job/create": ' % port))

    def test_delivery_uses_the_system_dlls(self):
        standin = Standin(self)
        r, messages = self.run_planted("cloud.service-url=%s\n" % standin.url)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(messages[-1], "Successfully uploaded file in.bin to VQT UK")
        self.assertEqual([delivered for _, delivered in standin.jobs()], [b"payload"])


if __name__ == "__main__":
    unittest.main()
