"""The MSI under Wine's msiexec: an install with the site properties that the
installed exe then delivers with, an upgrade, a repair and an uninstall that
keep the site's files, the values refused at install time, the scheduled
task and the Event Log source that the task wrapper writes to.

What Wine cannot show: it logs every property in clear, MsiHiddenProperties
included (the table check covers that row); its RemoveExistingProducts does
not set UPGRADINGPRODUCTCODE, so under Wine an upgrade removes the task that
Windows keeps (the case below removes the old version as Windows does); its
msiexec /f fails before it starts (the repair runs as REINSTALL=ALL); its
schtasks stores only part of
the task (no trigger, principal or action), so the filled XML itself is
checked in test_script; it has no eventcreate.exe, so a recorder stands in
for it; it runs everything as one administrator, so the task account's
rights are not exercised.
"""

import json
import os
import re
import shutil
import unittest

from msisupport import (KIT, NEWER_VERSION, SOURCE_KEY, VERSION, Packages, Prefix, exe_or_none,
                        missing_tools, msi_table, winpath)
from support.standin import Standin

PREFIX = None
LOG_LINE = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)")

# Values that the settings syntax would read differently if written as they
# are: a backslash, a "#" first, a leading blank, a trailing blank and a
# character outside ASCII.
SEGMENT_ID = "#SEG\\7"
CUSTOMER_ID = " CUST-42"
POSTCODE = "AB1 2CD\u00e9 "


def setUpModule():
    global PREFIX
    missing = missing_tools("wixl", "msibuild", "msiinfo", "faketime", "wine", "wineserver")
    if missing:
        raise unittest.SkipTest("the MSI tests under Wine need %s (scripts/setup installs them)"
                                % ", ".join(missing))
    if exe_or_none() is None or not os.path.exists(os.environ.get("OSTRELAY_RECORD", "")):
        raise unittest.SkipTest("OSTRELAY_EXE and OSTRELAY_RECORD must name the built exe and "
                                "record.exe (scripts/build-windows sets them)")
    PREFIX = Prefix()


def tearDownModule():
    if PREFIX is not None:
        PREFIX.stop()
    Packages.cleanup()


def product_code(msi):
    return {r["Property"]: r["Value"] for r in msi_table(msi, "Property")}["ProductCode"]


def site_properties(url):
    return ["SEGMENT_ID=" + SEGMENT_ID, "CUSTOMER_ID=" + CUSTOMER_ID, "POSTCODE=" + POSTCODE,
            "SERVICE_URL=" + url]


class MsiTest(unittest.TestCase):
    def setUp(self):
        self.old = Packages.build(VERSION, exe=exe_or_none())
        self.new = Packages.build(NEWER_VERSION, exe=exe_or_none())
        self.addCleanup(self.clean_prefix)

    def clean_prefix(self):
        # Whatever a case left: both versions removed, site files and logs gone.
        for msi in (self.new, self.old):
            PREFIX.msiexec("/x", winpath(msi))
        shutil.rmtree(PREFIX.install_dir(), ignore_errors=True)
        shutil.rmtree(PREFIX.drive_c("ProgramData", "ostrelay"), ignore_errors=True)

    def install(self, msi, *properties, status=0):
        code, log = PREFIX.msiexec("/i", winpath(msi), *properties)
        self.assertEqual(code, status % 256, log[-3000:])  # Wine gives the status mod 256
        return log

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def run_wrapper(self, *args, extra_env=None):
        work = os.path.join(PREFIX.dir, "work")
        os.makedirs(work, exist_ok=True)
        return PREFIX.run(["wine", "cmd", "/c", "C:\\Program Files\\ostrelay\\ostrelay-task.cmd"]
                          + list(args), extra_env=extra_env, cwd=work)

    def deliver_args(self):
        work = os.path.join(PREFIX.dir, "work")
        os.makedirs(work, exist_ok=True)
        for name, content in (("data.bin", b"payload\r\n\x00"), ("meta.json", b'{"k": 1}')):
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        return ["-key", "k3y", "-metadata", winpath(os.path.join(work, "meta.json")),
                "-input", winpath(os.path.join(work, "data.bin"))]

    def log_messages(self):
        with open(PREFIX.logs("ostrelay.log"), "rb") as f:
            text = f.read().decode("utf-8")
        return [m.group(1) for m in map(LOG_LINE.fullmatch, text.split("\n")) if m]


class InstallUpgradeUninstallTest(MsiTest):
    def test_install_deliver_upgrade_repair_uninstall(self):
        standin = Standin(self)
        self.install(self.old, *site_properties(standin.url))
        installed = sorted(os.listdir(PREFIX.install_dir()))
        for name in ("ostrelay.exe", "ostrelay-task.cmd", "ostrelay-task.xml", "OPERATING.md",
                     "CHANGELOG.md", "THIRD-PARTY-NOTICES.txt", "vqt-uk.id.example",
                     "ostrelay.properties.example", "vqt-uk.id", "ostrelay.properties"):
            self.assertIn(name, installed)
        identity = self.read(PREFIX.install_dir("vqt-uk.id"))
        settings = self.read(PREFIX.install_dir("ostrelay.properties"))

        # The installed exe reads back exactly the given values.
        r = self.run_wrapper(*self.deliver_args())
        self.assertEqual(r.returncode, 0, self.log_messages())
        messages = self.log_messages()
        self.assertEqual(messages[1:4], ["Segment ID: " + SEGMENT_ID, "Customer ID: " + CUSTOMER_ID,
                                         "Postcode: " + POSTCODE])
        self.assertTrue(messages[-1].startswith("Successfully uploaded file "), messages)
        self.assertEqual(len(standin.jobs()), 1)
        job_dir = [d for d in os.listdir(standin.out_dir)
                   if os.path.isdir(os.path.join(standin.out_dir, d))][0]
        with open(os.path.join(standin.out_dir, job_dir, "job.json"), encoding="utf-8") as f:
            job = json.load(f)
        self.assertEqual(job["segment-id"], SEGMENT_ID)
        log = self.read(PREFIX.logs("ostrelay.log"))

        self.assertEqual(self.arp_versions(), [VERSION])

        # An upgrade without the properties replaces the program and keeps
        # the site's files and the log.
        self.install(self.new)
        self.assertEqual(self.read(PREFIX.install_dir("vqt-uk.id")), identity)
        self.assertEqual(self.read(PREFIX.install_dir("ostrelay.properties")), settings)
        self.assertEqual(self.read(PREFIX.logs("ostrelay.log")), log)
        self.assertTrue(os.path.exists(PREFIX.install_dir("ostrelay.exe")))
        versions = self.arp_versions()
        self.assertEqual(versions, [NEWER_VERSION], "Apps & Features should list the new version only")

        # A repair without the properties keeps them too. Wine's msiexec /f
        # fails before it starts; REINSTALL is what /fa stands for.
        code, text = PREFIX.msiexec("/i", product_code(self.new), "REINSTALL=ALL",
                                    "REINSTALLMODE=amus")
        self.assertEqual(code, 0, text[-2000:])
        self.assertEqual(self.read(PREFIX.install_dir("vqt-uk.id")), identity)

        # An uninstall removes the program and leaves the site's files.
        code, text = PREFIX.msiexec("/x", winpath(self.new))
        self.assertEqual(code, 0, text[-2000:])
        left = sorted(os.listdir(PREFIX.install_dir()))
        self.assertEqual(left, ["ostrelay.properties", "vqt-uk.id"])
        self.assertEqual(self.read(PREFIX.install_dir("vqt-uk.id")), identity)
        self.assertEqual(self.read(PREFIX.logs("ostrelay.log")), log)
        self.assertNotEqual(PREFIX.reg_query(SOURCE_KEY)[0], 0, "the event source outlived the uninstall")
        self.assertEqual(self.arp_versions(), [])

    def arp_versions(self):
        """DisplayVersion of every ostrelay entry under Uninstall."""
        code, text = PREFIX.reg_query(r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall")
        versions = []
        for key in re.findall(r"^(HKEY_LOCAL_MACHINE\\.*\\Uninstall\\\{[^}]+\})\s*$", text, re.M):
            code, values = PREFIX.reg_query(key)
            if re.search(r"DisplayName\s+REG_SZ\s+ostrelay\s*$", values, re.M):
                self.assertRegex(values, r"Publisher\s+REG_SZ\s+VQT UK")
                versions.append(re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", values).group(1))
        return versions

    def test_existing_site_file_left_alone(self):
        # Absent properties: a file the administrator wrote stays as it is.
        os.makedirs(PREFIX.install_dir(), exist_ok=True)
        own = b"segment-id=1\r\ncustomer-id=2\r\npostcode=3\r\n"
        with open(PREFIX.install_dir("vqt-uk.id"), "wb") as f:
            f.write(own)
        self.install(self.old)
        self.assertEqual(self.read(PREFIX.install_dir("vqt-uk.id")), own)
        self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay.properties")))


class RefusedValuesTest(MsiTest):
    def test_refused(self):
        task = ["TASK_INPUT=C:\\in.bin", "TASK_METADATA=C:\\m.json", "TASK_KEY=k", "TASK_START=02:30"]
        site = ["SEGMENT_ID=1", "CUSTOMER_ID=2", "POSTCODE=3"]
        cases = [
            ("reference", ["SEGMENT_ID=${x}", "CUSTOMER_ID=2", "POSTCODE=3"],
             "SEGMENT_ID holds a dollar sign followed by an opening brace"),
            ("site values apart", ["SEGMENT_ID=1"], "SEGMENT_ID, CUSTOMER_ID and POSTCODE go together"),
            ("task values apart", site + task[:2], "TASK_INPUT, TASK_METADATA, TASK_KEY and TASK_START go together"),
            ("start time", site + task[:3] + ["TASK_START=25:00"], "TASK_START must be a time of day"),
            ("percent in key", site + task[:2] + ["TASK_KEY=a%b", "TASK_START=02:30"],
             "TASK_KEY may not hold"),
            ("account", site + task + ["TASK_ACCOUNT=SITE\\bob"], "TASK_ACCOUNT must name a group managed"),
        ]
        for name, properties, message in cases:
            with self.subTest(name):
                self.clean_prefix()
                log = self.install(self.old, *properties, status=1603)
                self.assertIn("ostrelay: " + message, log)
                self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay.exe")))
                self.assertFalse(os.path.exists(PREFIX.install_dir("vqt-uk.id")))

    def test_tab_is_escaped_not_refused(self):
        self.install(self.old, "SEGMENT_ID=a\tb", "CUSTOMER_ID=2", "POSTCODE=3")
        self.assertIn(b"segment-id=a\\u0009b\r\n", self.read(PREFIX.install_dir("vqt-uk.id")))


class TaskTest(MsiTest):
    def task_file(self):
        return PREFIX.drive_c("windows", "system32", "tasks", "ostrelay")

    def test_task_registered_kept_by_upgrade_removed_by_uninstall(self):
        self.install(self.old, "TASK_INPUT=C:\\Exports\\in & <out>.bin",
                     "TASK_METADATA=C:\\Exports\\m.json", "TASK_KEY=k3y'x", "TASK_START=02:30")
        self.assertTrue(os.path.exists(self.task_file()))
        stored = self.read(self.task_file()).decode("utf-8-sig")
        # Wine keeps the description, which carries the input path: the
        # escaped XML was read back as the given text.
        self.assertIn("Delivers C:\\Exports\\in & <out>.bin to VQT UK", stored)
        self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay-task.site.xml")),
                         "the filled template (with the key) was left behind")
        # Windows removes the old version during an upgrade with
        # UPGRADINGPRODUCTCODE set; Wine's RemoveExistingProducts does not
        # set it, so that removal is made here as Windows makes it.
        code, text = PREFIX.msiexec("/x", winpath(self.old), "UPGRADINGPRODUCTCODE={0}")
        self.assertEqual(code, 0, text[-2000:])
        self.assertTrue(os.path.exists(self.task_file()), "the upgrade's removal took the task")
        self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay.exe")))
        self.install(self.old)
        code, text = PREFIX.msiexec("/x", winpath(self.old))
        self.assertEqual(code, 0, text[-2000:])
        self.assertFalse(os.path.exists(self.task_file()), "the uninstall left the task")


class EventTest(MsiTest):
    def test_failed_runs_write_events(self):
        record = os.path.join(PREFIX.dir, "eventcreate.txt")
        tool = PREFIX.drive_c("windows", "system32", "eventcreate.exe")
        shutil.copyfile(os.environ["OSTRELAY_RECORD"], tool)
        self.addCleanup(os.remove, tool)
        env = {"OSTRELAY_RECORD_FILE": winpath(record)}

        def recorded():
            if not os.path.exists(record):
                return []
            return self.read(record).decode("utf-8").splitlines()

        standin = Standin(self)
        self.install(self.old, *site_properties(standin.url))
        deliver = self.deliver_args()
        missing = deliver[:-1] + [deliver[-1] + ".missing"]
        cases = [("delivered", deliver, 0, None), ("input missing", missing, 1, "101"),
                 ("bad option", ["-nosuch"], 2, "102")]
        for name, args, status, event_id in cases:
            with self.subTest(name):
                before = len(recorded())
                r = self.run_wrapper(*args, extra_env=env)
                self.assertEqual(r.returncode, status)
                lines = recorded()[before:]
                if event_id is None:
                    self.assertEqual(lines, [])
                    continue
                self.assertEqual(len(lines), 1, lines)
                with open(PREFIX.logs("ostrelay.log"), "rb") as f:
                    last = f.read().decode("utf-8").rstrip("\n").split("\n")[-1]
                expected = ('/L APPLICATION /SO ostrelay /T ERROR /ID %s /D "ostrelay ended with '
                            'status %d: %s"' % (event_id, status, last.replace('"', "'")))
                self.assertTrue(lines[0].rstrip(" ").endswith(expected), (lines[0], expected))

        # Without the source (a zip install, or after the uninstall) the
        # wrapper skips the event and keeps the status.
        code, text = PREFIX.msiexec("/x", winpath(self.old))
        self.assertEqual(code, 0, text[-2000:])
        shutil.copyfile(os.environ["OSTRELAY_EXE"], PREFIX.install_dir("ostrelay.exe"))
        shutil.copyfile(os.path.join(KIT, "ostrelay-task.cmd"), PREFIX.install_dir("ostrelay-task.cmd"))
        before = len(recorded())
        r = self.run_wrapper("-nosuch", extra_env=env)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(recorded()[before:], [])


if __name__ == "__main__":
    unittest.main()
