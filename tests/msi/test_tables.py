"""The MSI's tables, read with msitools: what Windows Installer will do with
the package, checked without running it."""

import hashlib
import unittest

from msisupport import (NEWER_VERSION, UPGRADE_CODE, VERSION, Packages, missing_tools, msi_table)

TOOLS = ("wixl", "msibuild", "msiinfo", "faketime")
FILES = ["ostrelay.exe", "ostrelay-task.exe", "ostrelay-key.exe", "ostrelay-task.cmd", "ostrelay-task.xml", "vqt-uk.id.example",
         "ostrelay.properties.example", "OPERATING.md", "CHANGELOG.md", "THIRD-PARTY-NOTICES.txt"]
PUBLIC = ["SITES_FILE", "SEGMENT_ID", "CUSTOMER_ID", "POSTCODE", "SERVICE_URL", "PROXY_SOURCE",
          "PROXY_AUTH", "TASK_INPUT", "TASK_METADATA", "TASK_KEY", "TASK_START", "TASK_ACCOUNT",
          "TASK_RANDOM_DELAY", "TASK_RUN_NOW", "KEY_FILE"]


def setUpModule():
    missing = missing_tools(*TOOLS)
    if missing:
        raise unittest.SkipTest("MSI table checks need %s (scripts/setup installs wixl, msitools, "
                                "faketime)" % ", ".join(missing))


def tearDownModule():
    Packages.cleanup()


class TablesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.msi = Packages.build(VERSION)

    def table(self, name, key):
        return {row[key]: row for row in msi_table(self.msi, name)}

    def test_properties(self):
        props = {k: v["Value"] for k, v in self.table("Property", "Property").items()}
        cases = [("ProductName", "ostrelay"), ("Manufacturer", "VQT UK"),
                 ("ProductVersion", VERSION), ("UpgradeCode", UPGRADE_CODE), ("ALLUSERS", "1"),
                 ("TASK_RANDOM_DELAY", "PT10M")]
        for name, value in cases:
            with self.subTest(name):
                self.assertEqual(props.get(name), value)
        secure = props["SecureCustomProperties"].split(";")
        hidden = props["MsiHiddenProperties"].split(";")
        for name in PUBLIC:
            with self.subTest(secure=name):
                self.assertIn(name, secure)
        # The key and the property that carries it to the deferred action
        # that writes the key file; the task's data carries no key.
        self.assertEqual(sorted(hidden), ["TASK_KEY", "WriteKeyFile"])

    def test_files_go_to_program_files(self):
        files = self.table("File", "File")
        self.assertEqual(sorted(f["FileName"].split("|")[-1] for f in files.values()), sorted(FILES))
        components = self.table("Component", "Component")
        for f in files.values():
            self.assertEqual(components[f["Component_"]]["Directory_"], "INSTALLDIR")
        dirs = self.table("Directory", "Directory")
        self.assertEqual(dirs["INSTALLDIR"]["Directory_Parent"], "ProgramFiles64Folder")
        self.assertEqual(dirs["INSTALLDIR"]["DefaultDir"].split("|")[-1], "ostrelay")

    def test_site_files_written_only_with_their_properties(self):
        # Each IniFile row sits on a component whose condition is the escaped
        # property, transitive (64) so that a repair without the properties
        # leaves the file alone; RemoveIniValues is never sequenced, so an
        # uninstall leaves it too.
        components = self.table("Component", "Component")
        ini = self.table("IniFile", "IniFile")
        cases = [("SegmentId", "vqt-uk.id", "segment-id", "SiteIdentity", "OSTRELAY_INI_SEGMENT_ID"),
                 ("CustomerId", "vqt-uk.id", "customer-id", "SiteIdentity", "OSTRELAY_INI_SEGMENT_ID"),
                 ("Postcode", "vqt-uk.id", "postcode", "SiteIdentity", "OSTRELAY_INI_SEGMENT_ID"),
                 ("ServiceUrl", "ostrelay.properties", "cloud.service-url", "SiteSettings",
                  "OSTRELAY_INI_SERVICE_URL"),
                 ("ProxySource", "ostrelay.properties", "proxy.source", "ProxySource",
                  "OSTRELAY_INI_PROXY_SOURCE"),
                 ("ProxyAuth", "ostrelay.properties", "proxy.auth", "ProxyAuth", "OSTRELAY_INI_PROXY_AUTH"),
                 ("ApiKeyFile", "ostrelay.properties", "cloud.api-key-file", "ApiKeyFile",
                  "OSTRELAY_INI_API_KEY_FILE")]
        for row, file, key, component, condition in cases:
            with self.subTest(row):
                r = ini[row]
                self.assertEqual(r["FileName"].split("|")[-1], file)
                self.assertEqual((r["DirProperty"], r["Key"], r["Action"], r["Component_"]),
                                 ("INSTALLDIR", key, "0", component))
                self.assertRegex(r["Value"], r"^\[OSTRELAY_INI_[A-Z_]+\]$")
                c = components[component]
                self.assertEqual(c["Condition"], condition)
                self.assertTrue(int(c["Attributes"]) & 64, "not transitive")
        sequence = self.table("InstallExecuteSequence", "Action")
        self.assertIn("WriteIniValues", sequence)
        self.assertNotIn("RemoveIniValues", sequence)

    def test_sequence(self):
        seq = {k: int(v["Sequence"]) for k, v in self.table("InstallExecuteSequence", "Action").items()}
        cond = {k: v["Condition"] for k, v in self.table("InstallExecuteSequence", "Action").items()}
        # The check runs before costing decides the components; its refusal
        # right after; the old version goes before the new one is installed.
        self.assertLess(seq["CostInitialize"], seq["CheckSiteValues"])
        self.assertLess(seq["CheckSiteValues"], seq["RefuseSiteValues"])
        self.assertLess(seq["RefuseSiteValues"], seq["CostFinalize"])
        self.assertLess(seq["AppSearch"], seq["ReadSitesFile"])
        self.assertLess(seq["ReadSitesFile"], seq["CheckSiteValues"])
        self.assertLess(seq["AppSearch"], seq["FindKeySources"])
        self.assertLess(seq["FindKeySources"], seq["CheckSiteValues"])
        for name in ("SetRegisterTaskData", "SetWriteKeyFileData", "SetWriteKeyFileFromFileData",
                     "SetMoveTaskKeyData", "SetInstallFolderData", "SetPrepareDataFolderData",
                     "SetARPINSTALLLOCATION"):
            with self.subTest(name):
                self.assertLess(seq["CostFinalize"], seq[name])
                self.assertLess(seq[name], seq["InstallValidate"])
        self.assertLess(seq["InstallValidate"], seq["RemoveExistingProducts"])
        self.assertLess(seq["RemoveExistingProducts"], seq["InstallInitialize"])
        # The data folder exists with its DACL before the key file goes into
        # it; each rollback action comes before the action it undoes; the
        # access check's event needs the source, registered by then.
        # The old task's -key moves after TASK_KEY or KEY_FILE had their
        # chance (a key file then wins) and before RegisterTask replaces
        # the task; the install folder is locked before any file goes in.
        order = ["CreateFolders", "PrepareDataFolder", "WriteKeyFileRollback", "WriteKeyFile",
                 "WriteKeyFileCommit", "MoveTaskKeyRollback", "MoveTaskKey", "MoveTaskKeyCommit",
                 "SecureInstallFolder", "InstallFiles", "RegisterTaskRollback", "RegisterTask",
                 "WriteRegistryValues", "RunTask", "InstallFinalize", "CheckTaskAccess"]
        for first, then in zip(order, order[1:]):
            with self.subTest(order=(first, then)):
                self.assertLess(seq[first], seq[then])
        self.assertEqual(cond["RefuseSiteValues"], "OSTRELAY_REFUSED")
        self.assertIn("SITES_FILE", cond["ReadSitesFile"])
        self.assertIn('TASK_RUN_NOW="1"', cond["RunTask"])
        self.assertIn("NOT OSTRELAY_NO_KEY", cond["RunTask"])
        self.assertIn("TASK_KEY", cond["SetWriteKeyFileData"])
        self.assertIn("KEY_FILE AND NOT TASK_KEY", cond["SetWriteKeyFileFromFileData"])
        self.assertIn("OSTRELAY_TASK_HAS_KEY", cond["SetMoveTaskKeyData"])
        # A repair (Installed) never writes the key file.
        for name in ("SetWriteKeyFileData", "SetWriteKeyFileFromFileData", "SetMoveTaskKeyData"):
            with self.subTest(repair=name):
                self.assertIn("NOT Installed", cond[name])
        for name in ("WriteKeyFileRollback", "WriteKeyFile", "WriteKeyFileCommit"):
            with self.subTest(condition=name):
                self.assertEqual(cond[name], "WriteKeyFile")
        for name in ("MoveTaskKeyRollback", "MoveTaskKey", "MoveTaskKeyCommit"):
            with self.subTest(condition=name):
                self.assertEqual(cond[name], "MoveTaskKey")
        self.assertEqual(cond["SecureInstallFolder"], "SecureInstallFolder")
        self.assertIn("OSTRELAY_TASK", cond["CheckTaskAccess"])
        self.assertIn("OSTRELAY_NO_KEY", cond["CheckTaskAccess"])
        # The task, the key file and the LastRun key go on uninstall, not
        # when an upgrade removes the old version.
        for name in ("RemoveTask", "RemoveKeyFile", "RemoveLastRun"):
            with self.subTest(name):
                self.assertIn('REMOVE~="ALL"', cond[name])
                self.assertIn("NOT UPGRADINGPRODUCTCODE", cond[name])

    def test_custom_action_types(self):
        actions = self.table("CustomAction", "Action")
        # 5 JScript from the Binary table, 1 a DLL's entry point (the low
        # bits: 7); 64 return ignored; 256 rollback; 512 commit; 1024
        # deferred; 2048 as LocalSystem; 8192 data hidden from the log. 19:
        # error.
        script, dll = ("OstrelayScript", 5), ("OstrelayActions", 1)
        cases = [("CheckSiteValues", script, 0, 1024 | 256 | 64),
                 ("RegisterTask", script, 1024 | 2048, 256 | 512 | 64),
                 ("RegisterTaskRollback", script, 256 | 1024 | 2048, 512),
                 ("RemoveTask", script, 1024 | 2048, 256 | 512),
                 ("RunTask", script, 512 | 1024 | 2048 | 64, 256),
                 ("ReadSitesFile", dll, 0, 1024 | 256 | 64),
                 ("PrepareDataFolder", dll, 1024 | 2048, 256 | 512 | 64),
                 ("WriteKeyFile", dll, 1024 | 2048 | 8192, 256 | 512 | 64),
                 ("WriteKeyFileRollback", dll, 256 | 1024 | 2048, 512),
                 ("WriteKeyFileCommit", dll, 512 | 1024 | 2048 | 64, 256),
                 ("RemoveKeyFile", dll, 1024 | 2048, 256 | 512),
                 ("RemoveLastRun", dll, 1024 | 2048 | 64, 256 | 512),
                 ("FindKeySources", dll, 0, 1024 | 256 | 64),
                 ("MoveTaskKey", dll, 1024 | 2048, 256 | 512 | 64),
                 ("MoveTaskKeyRollback", dll, 256 | 1024 | 2048, 512),
                 ("MoveTaskKeyCommit", dll, 512 | 1024 | 2048 | 64, 256),
                 ("SecureInstallFolder", dll, 1024 | 2048, 256 | 512 | 64),
                 ("CheckTaskAccess", dll, 64, 1024 | 256 | 512)]
        for name, (binary, kind), must, must_not in cases:
            with self.subTest(name):
                t = int(actions[name]["Type"])
                self.assertEqual(t & 7, kind, t)
                self.assertEqual(t & must, must, t)
                self.assertEqual(t & must_not, 0, t)
                self.assertEqual(actions[name]["Source"], binary)
        # Only the key file's action carries the key, and its data is hidden.
        for name, action in actions.items():
            with self.subTest(data=name):
                if "[TASK_KEY]" in action["Target"]:
                    self.assertEqual(action["Source"], "WriteKeyFile")
        self.assertEqual(actions["RefuseSiteValues"]["Type"], "19")
        self.assertEqual(actions["RefuseSiteValues"]["Target"], "[OSTRELAY_REFUSED]")
        self.assertEqual(actions["SetRegisterTaskData"]["Source"], "RegisterTask")
        # KEY_FILE reaches the action as a path; the moved key is read by
        # the action itself.
        self.assertEqual(actions["SetWriteKeyFileFromFileData"]["Target"],
                         "[OSTRELAY_ACCOUNT];file;[OSTRELAY_KEY_FILE_PATH]")
        self.assertEqual(actions["SetMoveTaskKeyData"]["Target"], "[OSTRELAY_ACCOUNT]")
        self.assertEqual(actions["SetInstallFolderData"]["Target"], "[OSTRELAY_ACCOUNT];[INSTALLDIR]")
        self.assertEqual((actions["SetARPINSTALLLOCATION"]["Source"],
                          actions["SetARPINSTALLLOCATION"]["Target"]), ("ARPINSTALLLOCATION", "[INSTALLDIR]"))

    def test_event_source(self):
        rows = {r["Name"]: r for r in msi_table(self.msi, "Registry")}
        key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ostrelay"
        # The launcher's own message table, as REG_EXPAND_SZ ("#%").
        cases = [("EventMessageFile", "#%[INSTALLDIR]ostrelay-task.exe"), ("TypesSupported", "#7")]
        for name, value in cases:
            with self.subTest(name):
                self.assertEqual(rows[name]["Root"], "2")  # HKLM
                self.assertEqual(rows[name]["Key"].rstrip("\\"), key)
                self.assertEqual(rows[name]["Value"], value)

    def test_task_account_remembered(self):
        # The account of the last install comes back through AppSearch, so
        # that an upgrade without TASK_ACCOUNT keeps the data folder's access.
        rows = {r["Name"]: r for r in msi_table(self.msi, "Registry")}
        self.assertEqual((rows["TaskAccount"]["Key"].rstrip("\\"), rows["TaskAccount"]["Value"]),
                         ("SOFTWARE\\VQT UK\\ostrelay", "[OSTRELAY_KNOWN_ACCOUNT]"))
        search = {r["Property"]: r["Signature_"] for r in msi_table(self.msi, "AppSearch")}
        locator = {r["Signature_"]: r for r in msi_table(self.msi, "RegLocator")}
        found = locator[search["OSTRELAY_SAVED_ACCOUNT"]]
        self.assertEqual((found["Root"], found["Key"], found["Name"]),
                         ("2", "SOFTWARE\\VQT UK\\ostrelay", "TaskAccount"))
        self.assertTrue(int(found["Type"]) & 16, "not the 64-bit view")

    def test_upgrade(self):
        rows = msi_table(self.msi, "Upgrade")
        self.assertEqual({r["UpgradeCode"] for r in rows}, {UPGRADE_CODE})
        older = [r for r in rows if r["ActionProperty"] == "WIX_UPGRADE_DETECTED"]
        self.assertEqual(len(older), 1)
        self.assertEqual(older[0]["VersionMax"], VERSION)

    def test_codes_and_reproducibility(self):
        # The same inputs give the same bytes; a new version is another
        # product of the same upgrade family.
        again = Packages.build(VERSION, tag="-again")
        with open(self.msi, "rb") as a, open(again, "rb") as b:
            self.assertEqual(hashlib.sha256(a.read()).hexdigest(), hashlib.sha256(b.read()).hexdigest())
        newer = Packages.build(NEWER_VERSION)

        def codes(msi):
            props = {r["Property"]: r["Value"] for r in msi_table(msi, "Property")}
            return props["ProductCode"], props["UpgradeCode"]
        old_product, old_upgrade = codes(self.msi)
        new_product, new_upgrade = codes(newer)
        self.assertNotEqual(old_product, new_product)
        self.assertEqual(old_upgrade, new_upgrade)


if __name__ == "__main__":
    unittest.main()
