"""DLL search under Wine. bcrypt.dll, crypt32.dll and secur32.dll are not
KnownDLLs: Windows would take a file of that name from the exe's folder
before the one in System32. Wine prefers its own DLLs unless told otherwise,
so these runs tell it to prefer a DLL file found by the search ("n,b"), as
Windows does, and plant a DLL under the three names beside the exe and in
the current directory. The planted DLL ends the process with status 57 as
it loads; the exe must run on with the system's DLLs."""

import os
import re
import shutil
import unittest

import winsupport
from winsupport import IDENTITY_LINES, Site, Standin, closed_port, log_messages, winpath

SYSTEM_DLLS = ("bcrypt.dll", "crypt32.dll", "secur32.dll")


def plant(site):
    planted = os.environ.get("OSTRELAY_PLANTED_DLL")
    if not planted or not os.path.exists(planted):
        raise unittest.SkipTest("OSTRELAY_PLANTED_DLL names no file (scripts/build-windows builds "
                                "tests/windows/planted.c and sets it)")
    for folder in (site.dir, site.root):
        for name in SYSTEM_DLLS:
            shutil.copyfile(planted, os.path.join(folder, name))


def native_first():
    """The Wine setting under which a DLL file found by the search wins."""
    overrides = [o for o in os.environ.get("WINEDLLOVERRIDES", "").split(";") if o]
    return ";".join(overrides + ["bcrypt,crypt32,secur32=n,b"])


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
        # The TLS client starts up (secur32 and the certificate store) before
        # the connection is refused.
        port = closed_port()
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
