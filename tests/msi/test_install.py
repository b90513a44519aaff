"""The MSI under Wine's msiexec: an install with the site properties that the
installed exe then delivers with, an upgrade (also from the MSI of an
earlier commit, whose task's -key moves into the key file), a repair and an
uninstall that keep the site's files, the key file written from TASK_KEY or
KEY_FILE, kept by later installs and repairs and rolled back by a failed
install, no run without a key, the LastRun key, the install folder, the
sites file, the values refused at install time, the scheduled task and the
Event Log source of the task's launcher.

What Wine cannot show: it logs every property in clear, MsiHiddenProperties
included (the table check covers that row); its RemoveExistingProducts does
not set UPGRADINGPRODUCTCODE, so under Wine an upgrade removes the task and
the key file that Windows keeps (the cases below remove the old version as
Windows does); its msiexec /f fails before it starts (the repair runs as
REINSTALL=ALL); its schtasks stores only part of the task (no trigger,
principal or action), so the filled XML itself is checked in test_script;
it keeps no access lists and runs everything as one administrator, so the
data folder's, the install folder's, the LastRun key's and the key file's
protection and the task account's rights are not exercised (msica's own
tests judge the access lists); its Task Scheduler gives a task's XML
without its actions and keeps none when a task is registered again, so the
0.1.0 task is put in place as Windows stores it, and the arguments kept by
the new registration are checked by msica's unit tests; its event log is
not read here (the install log carries the same lines).
"""

import json
import os
import re
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ET

from msisupport import (NEWER_VERSION, RUN_TIMEOUT, SOURCE_KEY, VERSION, Packages, Prefix, built,
                        earlier_tree, exe_or_none, missing_tools, msi_table, winpath)
from support.standin import Standin

PREFIX = None
LOG_LINE = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)")
EARLIER_COMMIT = "d4a6390"  # the last commit whose task kit had the batch wrapper
EARLIER_VERSION = "0.9.0"

# Values that the settings syntax would read differently if written as they
# are: a backslash, a "#" first, a leading blank, a trailing blank and a
# character outside ASCII.
SEGMENT_ID = "#SEG\\7"
CUSTOMER_ID = " CUST-42"
POSTCODE = "AB1 2CD\u00e9 "
# A key that the old batch wrapper could not carry (msiexec's own quoting
# of a '"' is not Wine's to judge).
KEY = "k3y%PATH%x;y'z"
KEY_FILE_SETTING = b"cloud.api-key-file=C:\\\\ProgramData\\\\ostrelay\\\\api-key\r\n"


def setUpModule():
    global PREFIX
    missing = missing_tools("wixl", "msibuild", "msiinfo", "faketime", "wine", "wineserver")
    if missing:
        raise unittest.SkipTest("the MSI tests under Wine need %s (scripts/setup installs them)"
                                % ", ".join(missing))
    if exe_or_none() is None or not os.path.exists(os.environ.get("OSTRELAY_RECORD", "")):
        raise unittest.SkipTest("OSTRELAY_EXE and OSTRELAY_RECORD must name the built exe (with "
                                "ostrelay-task.exe, ostrelay-key.exe and ostrelay-msica.dll beside "
                                "it) and record.exe (scripts/build-windows sets them)")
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


def task_properties(work):
    return ["TASK_INPUT=" + winpath(os.path.join(work, "data.bin")),
            "TASK_METADATA=" + winpath(os.path.join(work, "meta.json")), "TASK_START=02:30"]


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
        shutil.rmtree(self.data_dir(), ignore_errors=True)

    def data_dir(self, *parts):
        return PREFIX.drive_c("ProgramData", "ostrelay", *parts)

    def install(self, msi, *properties, status=0, extra_env=None):
        code, log = PREFIX.msiexec("/i", winpath(msi), *properties, extra_env=extra_env)
        self.assertEqual(code, status % 256, log[-3000:])  # Wine gives the status mod 256
        return log

    def uninstall(self, msi, *properties):
        code, text = PREFIX.msiexec("/x", winpath(msi), *properties)
        self.assertEqual(code, 0, text[-2000:])

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def work(self):
        work = os.path.join(PREFIX.dir, "work")
        os.makedirs(work, exist_ok=True)
        return work

    def run_launcher(self, *args, extra_env=None):
        """The installed task launcher, as the task starts it."""
        return PREFIX.run(["wine", "C:\\Program Files\\ostrelay\\ostrelay-task.exe"] + list(args),
                          extra_env=extra_env, cwd=self.work())

    def deliver_args(self, key="k3y"):
        work = self.work()
        for name, content in (("data.bin", b"payload\r\n\x00"), ("meta.json", b'{"k": 1}')):
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        return (["-key", key] if key is not None else []) + [
            "-metadata", winpath(os.path.join(work, "meta.json")),
            "-input", winpath(os.path.join(work, "data.bin"))]

    def log_messages(self):
        with open(PREFIX.logs("ostrelay.log"), "rb") as f:
            text = f.read().decode("utf-8")
        return [m.group(1) for m in map(LOG_LINE.fullmatch, text.split("\n")) if m]

    def identity_messages(self):
        messages = self.log_messages()
        first = [i for i, m in enumerate(messages) if m.startswith("Segment ID: ")][-1]
        return messages[first:first + 3]

    def arp_entries(self):
        """The values of every ostrelay entry under Uninstall, as reg prints them."""
        code, text = PREFIX.reg_query(r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall")
        entries = []
        for key in re.findall(r"^(HKEY_LOCAL_MACHINE\\.*\\Uninstall\\\{[^}]+\})\s*$", text, re.M):
            code, values = PREFIX.reg_query(key)
            if re.search(r"DisplayName\s+REG_SZ\s+ostrelay\s*$", values, re.M):
                self.assertRegex(values, r"Publisher\s+REG_SZ\s+VQT UK")
                entries.append(values)
        return entries

    def arp_versions(self):
        """DisplayVersion of every ostrelay entry under Uninstall."""
        return [re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", v).group(1) for v in self.arp_entries()]

    def task_file(self):
        return PREFIX.drive_c("windows", "system32", "tasks", "ostrelay")

    def task_text(self):
        """The task's file as Wine's Task Scheduler keeps it; empty when none."""
        if not os.path.exists(self.task_file()):
            return ""
        data = self.read(self.task_file())
        return data.decode("utf-16" if data[:2] in (b"\xff\xfe", b"\xfe\xff") else "utf-8-sig",
                           "replace")

    def task_arguments(self):
        """The Exec action's arguments of the registered task (empty when
        Wine keeps none)."""
        found = re.search(r"<Arguments>(.*?)</Arguments>", self.task_text(), re.S)
        return found.group(1) if found else ""

    def plant_task(self, arguments):
        """The task "ostrelay" as Task Scheduler stores one that the earlier
        kit registered: the batch wrapper with arguments, as NETWORK SERVICE."""
        xml = ('<?xml version="1.0" encoding="UTF-16"?>\r\n'
               '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">'
               '<RegistrationInfo><Description>Delivers</Description></RegistrationInfo>'
               '<Triggers><CalendarTrigger><StartBoundary>2025-01-01T02:30:00</StartBoundary>'
               '<Enabled>true</Enabled><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>'
               '</CalendarTrigger></Triggers>'
               '<Principals><Principal id="Author"><UserId>S-1-5-20</UserId>'
               '<LogonType>ServiceAccount</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal>'
               '</Principals><Settings><Enabled>true</Enabled>'
               '<ExecutionTimeLimit>PT4H</ExecutionTimeLimit></Settings>'
               '<Actions Context="Author"><Exec>'
               '<Command>"C:\\Program Files\\ostrelay\\ostrelay-task.cmd"</Command>'
               '<Arguments>%s</Arguments>'
               '<WorkingDirectory>C:\\Program Files\\ostrelay</WorkingDirectory>'
               '</Exec></Actions></Task>\r\n') % arguments.replace("&", "&amp;").replace(
                   '"', "&quot;").replace("<", "&lt;")
        os.makedirs(os.path.dirname(self.task_file()), exist_ok=True)
        with open(self.task_file(), "wb") as f:
            f.write(b"\xff\xfe" + xml.encode("utf-16-le"))

    def replace_schtasks(self, record=None):
        """Puts record.exe in place of schtasks.exe and gives the environment
        that makes Wine start it instead of its own: without a record file it
        fails every call, with one it records them there and succeeds."""
        tool = PREFIX.drive_c("windows", "system32", "schtasks.exe")
        saved = tool + ".saved"
        shutil.copyfile(tool, saved)
        self.addCleanup(os.replace, saved, tool)
        shutil.copyfile(os.environ["OSTRELAY_RECORD"], tool)
        env = {"WINEDLLOVERRIDES": PREFIX.env["WINEDLLOVERRIDES"] + ";schtasks.exe=n"}
        if record:
            env["OSTRELAY_RECORD_FILE"] = winpath(record)
        return env


class InstallUpgradeUninstallTest(MsiTest):
    def test_install_deliver_upgrade_repair_uninstall(self):
        standin = Standin(self)
        self.install(self.old, *site_properties(standin.url))
        installed = sorted(os.listdir(PREFIX.install_dir()))
        for name in ("ostrelay.exe", "ostrelay-task.exe", "ostrelay-key.exe", "ostrelay-task.xml",
                     "OPERATING.md", "CHANGELOG.md", "THIRD-PARTY-NOTICES.txt", "vqt-uk.id.example",
                     "ostrelay.properties.example", "vqt-uk.id", "ostrelay.properties"):
            self.assertIn(name, installed)
        self.assertNotIn("ostrelay-msica.dll", installed)
        identity = self.read(PREFIX.install_dir("vqt-uk.id"))
        settings = self.read(PREFIX.install_dir("ostrelay.properties"))
        self.assertNotIn(b"api-key", settings, "no key route was asked for")

        # The installed exe reads back exactly the given values.
        r = self.run_launcher(*self.deliver_args())
        self.assertEqual(r.returncode, 0, self.log_messages())
        self.assertEqual(self.identity_messages(), ["Segment ID: " + SEGMENT_ID,
                                                    "Customer ID: " + CUSTOMER_ID,
                                                    "Postcode: " + POSTCODE])
        self.assertTrue(self.log_messages()[-1].startswith("Successfully uploaded file "),
                        self.log_messages())
        self.assertEqual(len(standin.jobs()), 1)
        job_dir = [d for d in os.listdir(standin.out_dir)
                   if os.path.isdir(os.path.join(standin.out_dir, d))][0]
        with open(os.path.join(standin.out_dir, job_dir, "job.json"), encoding="utf-8") as f:
            job = json.load(f)
        self.assertEqual(job["segment-id"], SEGMENT_ID)
        log = self.read(PREFIX.logs("ostrelay.log"))

        self.assertEqual(self.arp_versions(), [VERSION])
        # Apps & Features shows where it is installed.
        self.assertRegex(self.arp_entries()[0],
                         r"(?m)^\s*InstallLocation\s+REG_SZ\s+C:\\Program Files\\ostrelay\\?\s*$")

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
        self.uninstall(self.new)
        left = sorted(os.listdir(PREFIX.install_dir()))
        self.assertEqual(left, ["ostrelay.properties", "vqt-uk.id"])
        self.assertEqual(self.read(PREFIX.install_dir("vqt-uk.id")), identity)
        self.assertEqual(self.read(PREFIX.logs("ostrelay.log")), log)
        self.assertNotEqual(PREFIX.reg_query(SOURCE_KEY)[0], 0, "the event source outlived the uninstall")
        self.assertEqual(self.arp_versions(), [])

    def test_existing_site_file_left_alone(self):
        # Absent properties: a file the administrator wrote stays as it is.
        os.makedirs(PREFIX.install_dir(), exist_ok=True)
        own = b"segment-id=1\r\ncustomer-id=2\r\npostcode=3\r\n"
        with open(PREFIX.install_dir("vqt-uk.id"), "wb") as f:
            f.write(own)
        self.install(self.old)
        self.assertEqual(self.read(PREFIX.install_dir("vqt-uk.id")), own)
        self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay.properties")))

    def test_proxy_properties(self):
        self.install(self.old, "PROXY_SOURCE=system", "PROXY_AUTH=integrated")
        settings = self.read(PREFIX.install_dir("ostrelay.properties"))
        self.assertIn(b"proxy.source=system\r\n", settings)
        self.assertIn(b"proxy.auth=integrated\r\n", settings)
        self.assertNotIn(b"cloud.service-url", settings)


class UpgradeFromEarlierCommitTest(MsiTest):
    """The MSI that the packaging kit of an earlier commit makes (built here
    from that commit's packaging/ with today's exe: what an upgrade keeps is
    decided by the packages' tables and actions, not by the exe), replaced by
    today's."""

    def test_upgrade_keeps_everything(self):
        tree = earlier_tree(EARLIER_COMMIT)
        if tree is None:
            self.skipTest("git cannot give commit %s here" % EARLIER_COMMIT)
        earlier = Packages.build(EARLIER_VERSION, exe=os.environ["OSTRELAY_EXE"], tree=tree)
        standin = Standin(self, None, "--api-key", "k3y")
        work = self.work()
        self.install(earlier, *site_properties(standin.url), *task_properties(work), "TASK_KEY=k3y")
        self.addCleanup(PREFIX.msiexec, "/x", winpath(earlier))
        r = PREFIX.run(["wine", "cmd", "/c", "C:\\Program Files\\ostrelay\\ostrelay-task.cmd"]
                       + self.deliver_args(), cwd=work)
        self.assertEqual(r.returncode, 0, self.log_messages())
        identity = self.read(PREFIX.install_dir("vqt-uk.id"))
        settings = self.read(PREFIX.install_dir("ostrelay.properties"))
        log = self.read(PREFIX.logs("ostrelay.log"))

        # The earlier version's removal as Windows runs it for an upgrade
        # (UPGRADINGPRODUCTCODE set: the task stays), then the new one.
        # Wine's schtasks keeps no action: the task is then put in place as
        # Windows keeps the one that the earlier kit registered.
        if "-key" not in self.task_arguments():
            self.plant_task(r'-input "%s" -metadata "%s" -key "k3y"' % (
                winpath(os.path.join(work, "data.bin")), winpath(os.path.join(work, "meta.json"))))
        self.assertIn("-key", self.task_arguments())
        PREFIX.msiexec("/x", winpath(earlier), "UPGRADINGPRODUCTCODE={0}")
        upgrade_log = self.install(self.old)
        self.assertEqual(self.arp_versions(), [VERSION])
        self.assertEqual(self.read(PREFIX.install_dir("vqt-uk.id")), identity)
        self.assertEqual(self.read(PREFIX.logs("ostrelay.log")), log)
        # The key left the task's command line for the key file, which the
        # settings now name; nothing else in them changed.
        self.assertEqual(self.read(PREFIX.install_dir("ostrelay.properties")),
                         settings + KEY_FILE_SETTING)
        key_file = self.read(self.data_dir("api-key"))
        self.assertNotIn(b"k3y", key_file)
        self.assertIn("ostrelay: moved the API key from the task's command line into "
                      "C:\\ProgramData\\ostrelay\\api-key", upgrade_log)
        # Wine's Task Scheduler keeps no action of the task registered
        # again; Windows keeps its other arguments (msica's unit tests
        # check the XML that is registered).
        self.assertNotIn("-key", self.task_arguments())
        self.assertNotIn("k3y", self.task_text())
        installed = os.listdir(PREFIX.install_dir())
        self.assertIn("ostrelay-task.exe", installed)
        # The task as the earlier kit registered it (its Command the .cmd,
        # with -key) still delivers: the .cmd hands on to the launcher.
        r = PREFIX.run(["wine", "cmd", "/c", "C:\\Program Files\\ostrelay\\ostrelay-task.cmd"]
                       + self.deliver_args(), cwd=work)
        self.assertEqual(r.returncode, 0, self.log_messages())
        self.assertEqual(len(standin.jobs()), 2)
        self.assertRegex(self.read(PREFIX.logs("ostrelay.log")).decode("utf-8", "replace"),
                         r"ostrelay-task \S+, run 1 of")
        # And so do the same arguments given to the launcher itself, and
        # the task's arguments now, without -key: the key comes from the file.
        r = self.run_launcher(*self.deliver_args())
        self.assertEqual(r.returncode, 0, self.log_messages())
        self.assertEqual(len(standin.jobs()), 3)
        r = self.run_launcher(*self.deliver_args(key=None))
        self.assertEqual(r.returncode, 0, self.log_messages())
        self.assertEqual(len(standin.jobs()), 4)
        self.assertIn("Using the API key from file C:\\ProgramData\\ostrelay\\api-key",
                      self.log_messages())


class KeyFileTest(MsiTest):
    def test_key_file_written_used_kept_and_removed(self):
        standin = Standin(self, None, "--api-key", KEY)
        work = self.work()
        self.install(self.old, *site_properties(standin.url), *task_properties(work), "TASK_KEY=" + KEY)
        key_file = self.data_dir("api-key")
        self.assertTrue(os.path.exists(key_file))
        stored = self.read(key_file)
        self.assertNotIn(KEY.encode(), stored, "the key file holds the key in clear")
        self.assertIn(KEY_FILE_SETTING, self.read(PREFIX.install_dir("ostrelay.properties")))
        # The registered task passes no key.
        self.assertTrue(os.path.exists(self.task_file()))
        self.assertNotIn(KEY, self.read(self.task_file()).decode("utf-8-sig", "replace"))
        self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay-task.site.xml")))

        # This account reads and decrypts it; ostrelay-key never shows it.
        r = PREFIX.run(["wine", "C:\\Program Files\\ostrelay\\ostrelay-key.exe", "check",
                        "C:\\ProgramData\\ostrelay\\api-key"], output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(KEY.encode(), r.stdout + r.stderr)

        # The task's arguments deliver with the key from the file.
        r = self.run_launcher(*self.deliver_args(key=None))
        self.assertEqual(r.returncode, 0, self.log_messages())
        self.assertEqual(len(standin.jobs()), 1)
        self.assertNotIn(KEY.encode(), self.read(PREFIX.logs("ostrelay.log")))

        # An upgrade without TASK_KEY keeps the file: the old version's
        # removal as Windows runs it (UPGRADINGPRODUCTCODE set), then the
        # new one. A repair keeps it too.
        self.uninstall(self.old, "UPGRADINGPRODUCTCODE={0}")
        self.assertEqual(self.read(key_file), stored)
        self.install(self.new)
        self.assertEqual(self.read(key_file), stored)
        code, text = PREFIX.msiexec("/i", product_code(self.new), "REINSTALL=ALL", "REINSTALLMODE=amus")
        self.assertEqual(code, 0, text[-2000:])
        self.assertEqual(self.read(key_file), stored)

        # The uninstall removes it and leaves the settings that name it.
        self.uninstall(self.new)
        self.assertEqual([f for f in os.listdir(self.data_dir()) if f.startswith("api-key")], [])
        self.assertIn(KEY_FILE_SETTING, self.read(PREFIX.install_dir("ostrelay.properties")))

    def test_key_alone_names_the_file(self):
        # Without a task (ostrelay-key set later, or a task made by hand).
        self.install(self.old, "TASK_KEY=" + KEY)
        self.assertTrue(os.path.exists(self.data_dir("api-key")))
        self.assertEqual(self.read(PREFIX.install_dir("ostrelay.properties")),
                         b"[ostrelay]\r\n" + KEY_FILE_SETTING)
        self.assertFalse(os.path.exists(self.task_file()))

    def test_failed_install_rolls_the_key_file_back(self):
        # schtasks fails: RegisterTask stops the install after the key file
        # was written. A first install leaves no file; one that replaced a
        # file puts the earlier one back.
        env = self.replace_schtasks()
        work = self.work()
        properties = task_properties(work) + ["TASK_KEY=" + KEY]
        self.install(self.old, *properties, status=1603, extra_env=env)
        self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay.exe")))
        self.assertEqual([f for f in os.listdir(self.data_dir()) if f.startswith("api-key")]
                         if os.path.isdir(self.data_dir()) else [], [])

        os.makedirs(self.data_dir(), exist_ok=True)
        earlier = b"an earlier key file"
        with open(self.data_dir("api-key"), "wb") as f:
            f.write(earlier)
        self.install(self.old, *properties, status=1603, extra_env=env)
        self.assertEqual(self.read(self.data_dir("api-key")), earlier)
        self.assertEqual([f for f in os.listdir(self.data_dir()) if f.startswith("api-key")], ["api-key"])


class KeySourcesTest(MsiTest):
    """KEY_FILE, a key file that an install, upgrade or repair keeps, and a
    task registered with no key source at all."""

    def key_source(self, content, name="api-key.txt"):
        """A key file beside the MSI, named by KEY_FILE without a folder."""
        path = os.path.join(os.path.dirname(self.old), name)
        with open(path, "wb") as f:
            f.write(content)
        self.addCleanup(lambda: os.path.exists(path) and os.remove(path))
        return name

    def rotate(self, key):
        """ostrelay-key set, as an administrator rotates the key by hand."""
        env = dict(PREFIX.env)
        r = subprocess.run(["wine", "C:\\Program Files\\ostrelay\\ostrelay-key.exe", "set",
                            "C:\\ProgramData\\ostrelay\\api-key"], env=env, cwd=PREFIX.dir,
                           input=key.encode() + b"\n", stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_key_from_key_file_kept_by_repair_and_reinstall(self):
        standin = Standin(self, None, "--api-key", KEY)
        work = self.work()
        source = self.key_source("\ufeff{}\r\n".format(KEY).encode("utf-16-le"))  # Excel's "Unicode text"
        log = self.install(self.old, *site_properties(standin.url), *task_properties(work),
                           "KEY_FILE=" + source)
        self.assertNotIn(KEY, log)
        self.assertIn("ostrelay: wrote C:\\ProgramData\\ostrelay\\api-key from KEY_FILE", log)
        key_file = self.data_dir("api-key")
        self.assertNotIn(KEY.encode(), self.read(key_file))
        self.assertIn(KEY_FILE_SETTING, self.read(PREFIX.install_dir("ostrelay.properties")))
        r = self.run_launcher(*self.deliver_args(key=None))
        self.assertEqual(r.returncode, 0, self.log_messages())
        self.assertEqual(len(standin.jobs()), 1)

        # A rotated key outlives a repair that re-applies KEY_FILE or
        # TASK_KEY (as a cached transform does) and a re-install with them.
        self.rotate("rotated-key")
        rotated = self.read(key_file)
        self.assertNotEqual(rotated, b"")
        kept = "ostrelay: kept the key file C:\\ProgramData\\ostrelay\\api-key as it is"
        for name, properties in (("KEY_FILE", ["KEY_FILE=" + source]),
                                 ("TASK_KEY", ["TASK_KEY=old-key"])):
            with self.subTest(repair=name):
                code, text = PREFIX.msiexec("/i", product_code(self.old), "REINSTALL=ALL",
                                            "REINSTALLMODE=amus", *properties)
                self.assertEqual(code, 0, text[-2000:])
                self.assertEqual(self.read(key_file), rotated)
                self.assertIn(kept, text)
            with self.subTest(reinstall=name):
                self.uninstall(self.old, "UPGRADINGPRODUCTCODE={0}")
                text = self.install(self.new, *task_properties(work), *properties)
                self.assertEqual(self.read(key_file), rotated)
                self.assertIn(kept, text)
                self.uninstall(self.new, "UPGRADINGPRODUCTCODE={0}")
                self.install(self.old)

    def test_key_file_encodings(self):
        for name, content in (("UTF-8", KEY.encode() + b"\n"),
                              ("UTF-8 with a byte-order mark", b"\xef\xbb\xbf" + KEY.encode()),
                              ("UTF-16 big endian", "\ufeff{}".format(KEY).encode("utf-16-be"))):
            with self.subTest(name):
                self.clean_prefix()
                standin = Standin(self, None, "--api-key", KEY)
                self.install(self.old, "SERVICE_URL=" + standin.url, "SEGMENT_ID=1", "CUSTOMER_ID=2",
                             "POSTCODE=3", "KEY_FILE=" + self.key_source(content))
                r = self.run_launcher(*self.deliver_args(key=None))
                self.assertEqual(r.returncode, 0, self.log_messages())
                self.assertEqual(len(standin.jobs()), 1)

    def test_bad_key_file_fails_the_install(self):
        cases = [("two lines", self.key_source(b"secret-one\nsecret-two\n", "two.txt")),
                 ("empty", self.key_source(b"", "empty.txt")),
                 ("missing", "no-such-key.txt")]
        for name, source in cases:
            with self.subTest(name):
                self.clean_prefix()
                log = self.install(self.old, "KEY_FILE=" + source, status=1603)
                self.assertIn("ostrelay: KEY_FILE", log)
                self.assertIn(source, log)
                self.assertNotIn("secret-", log)
                self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay.exe")))
                self.assertFalse(os.path.exists(self.data_dir("api-key")))
        with self.subTest("both TASK_KEY and KEY_FILE"):
            self.clean_prefix()
            log = self.install(self.old, "TASK_KEY=k", "KEY_FILE=x.txt", status=1603)
            self.assertIn("ostrelay: Give TASK_KEY or KEY_FILE, not both.", log)

    def test_no_key_source_no_run_now(self):
        record = os.path.join(PREFIX.dir, "schtasks.txt")
        self.addCleanup(lambda: os.path.exists(record) and os.remove(record))
        env = self.replace_schtasks(record)
        log = self.install(self.old, *task_properties(self.work()), "TASK_RUN_NOW=1", extra_env=env)
        self.assertIn("ostrelay: the task has no API key yet: run ostrelay-key import ", log)
        calls = self.read(record).decode("utf-8").splitlines()
        self.assertEqual(len(calls), 1, calls)
        self.assertIn("/Create", calls[0])
        # A key file in place is a key source: the next install runs it.
        self.rotate("later-key")
        os.remove(record)
        log = self.install(self.old, *task_properties(self.work()), "TASK_RUN_NOW=1", extra_env=env)
        self.assertNotIn("has no API key yet", log)
        self.assertIn("/Run /TN ostrelay", self.read(record).decode("utf-8"))


class LastRunAndInstallFolderTest(MsiTest):
    LAST_RUN = r"HKLM\SOFTWARE\VQT UK\ostrelay\LastRun"

    def test_last_run_key_made_and_removed(self):
        log = self.install(self.old)
        self.assertEqual(PREFIX.reg_query(self.LAST_RUN)[0], 0, log[-2000:])
        # What the launcher records goes with the uninstall, whatever its names.
        r = PREFIX.run(["wine", "reg", "add", self.LAST_RUN, "/v", "AnyName", "/t", "REG_SZ", "/d",
                        "x", "/f"])
        self.assertEqual(r.returncode, 0)
        self.uninstall(self.old, "UPGRADINGPRODUCTCODE={0}")
        self.assertEqual(PREFIX.reg_query(self.LAST_RUN, "AnyName")[0], 0,
                         "the upgrade's removal took the record")
        self.install(self.old)
        self.uninstall(self.old)
        self.assertNotEqual(PREFIX.reg_query(self.LAST_RUN)[0], 0, "the uninstall left LastRun")

    def test_install_folder_locked_wherever_it_is(self):
        folder = PREFIX.drive_c("ostrelay")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        log = self.install(self.old, "INSTALLDIR=C:\\ostrelay\\")
        self.assertTrue(os.path.exists(os.path.join(folder, "ostrelay.exe")))
        self.assertIn("ostrelay: C:\\ostrelay made: owned by Administrators; SYSTEM and "
                      "Administrators full control, Users and NT AUTHORITY\\NETWORK SERVICE read "
                      "and execute", log)
        self.uninstall(self.old)


class SitesFileTest(MsiTest):
    HEADER = "computer,segment-id,customer-id,postcode,service-url,proxy.source,proxy.auth\r\n"

    def computer(self):
        r = PREFIX.run(["wine", "cmd", "/c", "echo", "%COMPUTERNAME%"], output=True)
        name = r.stdout.decode("utf-8").strip()
        self.assertTrue(name and "%" not in name, name)
        return name

    def sites_file(self, text, name="sites.csv", folder=None):
        path = os.path.join(folder or self.work(), name)
        with open(path, "wb") as f:
            f.write(text.encode("utf-8"))
        self.addCleanup(lambda: os.path.exists(path) and os.remove(path))
        return path

    def test_row_picked_explicit_properties_win(self):
        # The file beside the MSI, named without a folder; the computer's
        # name in other letter case; one cell left to an explicit property.
        me = self.computer().lower()
        self.sites_file(self.HEADER + "OTHER-PC,1,2,3,,,\r\n"
                        + '%s,SEG 9,"CUST,9",AB1 2CD,http://127.0.0.1:9,system,integrated\r\n' % me
                        + "THIRD,4,5,6,,environment,basic\r\n",
                        folder=os.path.dirname(self.old))
        self.install(self.old, "SITES_FILE=sites.csv", "POSTCODE=ZZ9 9ZZ", "PROXY_AUTH=basic")
        self.assertEqual(self.read(PREFIX.install_dir("vqt-uk.id")),
                         b"[ostrelay]\r\nsegment-id=SEG 9\r\ncustomer-id=CUST,9\r\npostcode=ZZ9 9ZZ\r\n")
        settings = self.read(PREFIX.install_dir("ostrelay.properties"))
        for line in (b"cloud.service-url=http://127.0.0.1:9\r\n", b"proxy.source=system\r\n",
                     b"proxy.auth=basic\r\n"):
            self.assertIn(line, settings)

    def test_bad_files_refused(self):
        me = self.computer()
        row = "%s,1,2,3,,,\r\n" % me
        cases = [
            ("no row", self.HEADER + "OTHER-PC,1,2,3,,,\r\n", None),
            ("duplicate row", self.HEADER + row + "OTHER,4,5,6,,,\r\n" + row.lower(), 4),
            ("malformed", self.HEADER + '%s,"1,2,3,,,\r\n' % me, 2),
            ("no computer column", "segment-id,customer-id,postcode\r\n1,2,3\r\n", 1),
        ]
        for name, text, line in cases:
            with self.subTest(name):
                self.clean_prefix()
                path = self.sites_file(text)
                log = self.install(self.old, "SITES_FILE=" + winpath(path), status=1603)
                refusal = [entry for entry in log.split("\n") if "ostrelay: SITES_FILE" in entry]
                self.assertTrue(refusal, log[-3000:])
                self.assertIn(winpath(path), refusal[0])
                if line is not None:
                    self.assertRegex(refusal[0], r"\bline %d\b" % line)
                self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay.exe")))
                self.assertFalse(os.path.exists(PREFIX.install_dir("vqt-uk.id")))

        with self.subTest("missing file"):
            self.clean_prefix()
            log = self.install(self.old, "SITES_FILE=C:\\no\\such\\sites.csv", status=1603)
            self.assertIn("ostrelay: SITES_FILE", log)
            self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay.exe")))

        with self.subTest("a value ostrelay refuses"):
            self.clean_prefix()
            path = self.sites_file(self.HEADER + "%s,1,2,3,,bogus,\r\n" % me)
            log = self.install(self.old, "SITES_FILE=" + winpath(path), status=1603)
            self.assertIn("ostrelay: PROXY_SOURCE must be environment or system.", log)


class RefusedValuesTest(MsiTest):
    def test_refused(self):
        task = ["TASK_INPUT=C:\\in.bin", "TASK_METADATA=C:\\m.json", "TASK_START=02:30"]
        site = ["SEGMENT_ID=1", "CUSTOMER_ID=2", "POSTCODE=3"]
        cases = [
            ("reference", ["SEGMENT_ID=${x}", "CUSTOMER_ID=2", "POSTCODE=3"],
             "SEGMENT_ID holds a dollar sign followed by an opening brace"),
            ("site values apart", ["SEGMENT_ID=1"], "SEGMENT_ID, CUSTOMER_ID and POSTCODE go together"),
            ("task values apart", site + task[:2], "TASK_INPUT, TASK_METADATA and TASK_START go together"),
            ("start time", site + task[:2] + ["TASK_START=25:00"], "TASK_START must be a time of day"),
            ("percent in input", site + ["TASK_INPUT=C:\\a%b"] + task[1:], "TASK_INPUT may not hold"),
            ("control character in key", site + ["TASK_KEY=a\tb"], "TASK_KEY holds a control character."),
            ("account", site + task + ["TASK_ACCOUNT=SITE\\bob"], "TASK_ACCOUNT must name a group managed"),
            ("proxy source", ["PROXY_SOURCE=System"], "PROXY_SOURCE must be environment or system."),
            ("proxy auth", ["PROXY_AUTH=ntlm"], "PROXY_AUTH must be basic or integrated."),
            ("random delay", task + ["TASK_RANDOM_DELAY=10 minutes"],
             "TASK_RANDOM_DELAY must be a duration such as PT10M"),
            ("run now", ["TASK_RUN_NOW=yes"], "TASK_RUN_NOW must be 1, or left out."),
        ]
        for name, properties, message in cases:
            with self.subTest(name):
                self.clean_prefix()
                log = self.install(self.old, *properties, status=1603)
                self.assertIn("ostrelay: " + message, log)
                self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay.exe")))
                self.assertFalse(os.path.exists(PREFIX.install_dir("vqt-uk.id")))
                self.assertFalse(os.path.exists(self.data_dir("api-key")))

    def test_tab_is_escaped_not_refused(self):
        self.install(self.old, "SEGMENT_ID=a\tb", "CUSTOMER_ID=2", "POSTCODE=3")
        self.assertIn(b"segment-id=a\\u0009b\r\n", self.read(PREFIX.install_dir("vqt-uk.id")))


class TaskTest(MsiTest):
    def test_task_registered_kept_by_upgrade_removed_by_uninstall(self):
        self.install(self.old, "TASK_INPUT=C:\\Exports\\in & <out>.bin",
                     "TASK_METADATA=C:\\Exports\\m.json", "TASK_KEY=k3y'x", "TASK_START=02:30")
        self.assertTrue(os.path.exists(self.task_file()))
        stored = self.read(self.task_file()).decode("utf-8-sig")
        # Wine keeps the description, which carries the input path: the
        # escaped XML was read back as the given text.
        self.assertIn("Delivers C:\\Exports\\in & <out>.bin to VQT UK", stored)
        self.assertNotIn("k3y'x", stored)
        self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay-task.site.xml")),
                         "the filled template was left behind")
        # Windows removes the old version during an upgrade with
        # UPGRADINGPRODUCTCODE set; Wine's RemoveExistingProducts does not
        # set it, so that removal is made here as Windows makes it.
        self.uninstall(self.old, "UPGRADINGPRODUCTCODE={0}")
        self.assertTrue(os.path.exists(self.task_file()), "the upgrade's removal took the task")
        self.assertFalse(os.path.exists(PREFIX.install_dir("ostrelay.exe")))
        self.install(self.old)
        self.uninstall(self.old)
        self.assertFalse(os.path.exists(self.task_file()), "the uninstall left the task")

    def test_schtasks_calls(self):
        # schtasks recorded: the task is created from the filled XML with
        # the random delay, then, with TASK_RUN_NOW=1 and a key, started
        # once after the install succeeded.
        record = os.path.join(PREFIX.dir, "schtasks.txt")
        self.addCleanup(lambda: os.path.exists(record) and os.remove(record))
        env = self.replace_schtasks(record)
        code, log = PREFIX.msiexec("/i", winpath(self.old), *task_properties(self.work()),
                                   "TASK_RANDOM_DELAY=PT45M", "TASK_RUN_NOW=1", "TASK_KEY=k3y",
                                   extra_env=env)
        self.assertEqual(code, 0, log[-3000:])
        calls = [re.sub(r'^.*?schtasks\.exe"?\s*', "", line)
                 for line in self.read(record).decode("utf-8").splitlines()]
        self.assertEqual(len(calls), 2, calls)
        self.assertRegex(calls[0], r'^/Create /XML ".*ostrelay-task\.site\.xml" /TN ostrelay /F')
        self.assertEqual(calls[1].rstrip(), "/Run /TN ostrelay")
        filled = ET.fromstring(self.read(record + ".xml"))  # UTF-16, as its declaration says
        ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
        self.assertEqual(filled.find("t:Triggers/t:CalendarTrigger/t:RandomDelay", ns).text, "PT45M")
        self.assertNotIn("-key", filled.find("t:Actions/t:Exec/t:Arguments", ns).text)
        self.assertNotIn("{{", ET.tostring(filled, encoding="unicode"))


class EventSourceTest(MsiTest):
    def test_event_source_names_the_launcher(self):
        self.install(self.old)
        code, text = PREFIX.reg_query(SOURCE_KEY, "EventMessageFile")
        self.assertEqual(code, 0, text)
        self.assertRegex(text, r"EventMessageFile\s+REG_EXPAND_SZ\s+C:\\Program Files\\ostrelay\\"
                               r"ostrelay-task\.exe\s*$")
        code, text = PREFIX.reg_query(SOURCE_KEY, "TypesSupported")
        self.assertRegex(text, r"TypesSupported\s+REG_DWORD\s+0x7\b")
        # The launcher passes the exe's status on: 2 for a wrong command line.
        r = self.run_launcher("-nosuch")
        self.assertEqual(r.returncode, 2)
        self.uninstall(self.old)
        self.assertNotEqual(PREFIX.reg_query(SOURCE_KEY)[0], 0, "the event source outlived the uninstall")


if __name__ == "__main__":
    unittest.main()
