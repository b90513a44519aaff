"""The sites file (SITES_FILE) under Wine's msiexec: one table of files, each
installed on this computer (its NetBIOS name as Wine gives it, its DNS names
set in the suite's own Wine prefix, where GetComputerNameExW reads them),
with what the install takes from it or the refusal that stops it before
anything is written. (Wine's msiexec takes a property name on the command
line in capitals, so ComputerName cannot be set there.)

The reader's finer cases (every fault, every encoding, the checker's
findings) are msica's unit table; these show that the installed DLL reads
the same way, logs what it skipped and ignored, and that the values reach
vqt-uk.id and ostrelay.properties as the file gives them.
"""

import os
import unittest

import test_install
from msisupport import winpath
from test_install import MsiTest

HOST = "shop-leeds-central-01"
DOMAIN = "corp.example"
TCPIP = r"HKLM\System\CurrentControlSet\Services\Tcpip\Parameters"
HEADER = "computer,segment-id,customer-id,postcode,service-url"
IDENTITY = b"[ostrelay]\r\nsegment-id=7\r\ncustomer-id=8\r\npostcode=LS1 4AB\r\n"


def setUpModule():
    test_install.setUpModule()


def tearDownModule():
    test_install.tearDownModule()


def utf16(text, little):
    return (b"\xff\xfe" if little else b"\xfe\xff") + text.encode("utf-16-le" if little else "utf-16-be")


def rows(*lines):
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


class SitesFileCasesTest(MsiTest):
    def set_dns_name(self):
        prefix = test_install.PREFIX
        for name, value in (("Hostname", HOST), ("NV Hostname", HOST), ("Domain", DOMAIN),
                            ("NV Domain", DOMAIN)):
            r = prefix.run(["wine", "reg", "add", TCPIP, "/v", name, "/d", value, "/f"])
            self.assertEqual(r.returncode, 0, "reg add %s" % name)

    def netbios(self):
        r = test_install.PREFIX.run(["wine", "cmd", "/c", "echo", "%COMPUTERNAME%"], output=True)
        name = r.stdout.decode("utf-8").strip()
        self.assertTrue(name and "%" not in name and not name.lower().startswith(HOST), name)
        return name

    def test_cases(self):
        self.set_dns_name()
        netbios = self.netbios()
        mine = "%s,7,8,LS1 4AB," % netbios
        # (name, file bytes, [(file, bytes) expected] or the refusal's text
        # and line, lines the install log must hold)
        cases = [
            ("other computers' unreadable rows are skipped and counted",
             rows(HEADER, "LEEDS-02,3,4,Leeds, LS1 4AB,", ",5,6,7,") + b"YORK,1,2,\xa3,\r\n" + rows(mine),
             IDENTITY, None, ["skipped 3 lines of other computers that cannot be read"]),
            ("unknown and empty columns are ignored and named",
             rows("computer,asset-tag,segment-id,customer-id,postcode,", netbios + ",A-1,7,8,LS1 4AB,"),
             IDENTITY, None,
             ['ignored the columns that ostrelay does not use: "asset-tag" and an empty header cell']),
            ("semicolons, blanks around unquoted cells dropped, the full DNS name",
             rows("computer ; segment-id ; customer-id ; postcode ; service-url",
                  " %s.%s ; 7 ;\t8\t; LS1 4AB ; http://127.0.0.1:9 " % (HOST.upper(), DOMAIN)),
             IDENTITY, None, ["is the row for %s.%s" % (HOST.upper(), DOMAIN)]),
            ("tabs, UTF-16LE, the DNS name's first label",
             utf16("computer\tsegment-id\tcustomer-id\tpostcode\r\n%s\t7\t8\tLS1 4AB\r\n" % HOST, True),
             IDENTITY, None, []),
            ("UTF-16BE, a quoted cell keeps its blanks",
             utf16('computer;segment-id;customer-id;postcode\r\n%s;7;8;" LS1 4AB "\r\n' % netbios, False),
             b"[ostrelay]\r\nsegment-id=7\r\ncustomer-id=8\r\npostcode=\\u0020LS1 4AB\\u0020\r\n",
             None, []),
            ("UTF-8 with a byte-order mark", b"\xef\xbb\xbf" + rows(HEADER, mine), IDENTITY, None, []),
            ("an unclosed quote stops it", rows(HEADER, 'OTHER,1,2,"3,', mine), None, 2, []),
            ("this computer's row with a cell too many", rows(HEADER, mine + ","), None, 2, []),
            ("a second row for this computer", rows(HEADER, mine, "OTHER,1,2,3,", mine.lower()),
             None, 4, []),
            ("no computer column", rows("segment-id,customer-id,postcode", "7,8,9"), None, 1, []),
            ("a service address that ostrelay cannot read",
             rows(HEADER, '%s,7,8,9," http://127.0.0.1:9"' % netbios), None, 2,
             ["is not an address ostrelay can read (first path segment in URL cannot contain colon)"]),
        ]
        for name, data, identity, refused_line, logged in cases:
            with self.subTest(name):
                self.clean_prefix()
                path = os.path.join(self.work(), "sites.csv")
                with open(path, "wb") as f:
                    f.write(data)
                log = self.install(self.old, "SITES_FILE=" + winpath(path),
                                   status=0 if refused_line is None else 1603)
                for line in logged:
                    self.assertIn(line, log)
                if refused_line is not None:
                    refusal = [e for e in log.split("\n") if "ostrelay: SITES_FILE" in e]
                    self.assertTrue(refusal, log[-3000:])
                    self.assertIn(winpath(path) + ", line %d: " % refused_line, refusal[-1])
                    self.assertFalse(os.path.exists(test_install.PREFIX.install_dir("ostrelay.exe")))
                    self.assertFalse(os.path.exists(test_install.PREFIX.install_dir("vqt-uk.id")))
                    continue
                self.assertEqual(self.read(test_install.PREFIX.install_dir("vqt-uk.id")), identity)
                if b"http://127.0.0.1:9" in data:
                    self.assertIn(b"cloud.service-url=http://127.0.0.1:9\r\n",
                                  self.read(test_install.PREFIX.install_dir("ostrelay.properties")))


if __name__ == "__main__":
    unittest.main()
