"""The scheduled-task kit: ostrelay-task.exe beside ostrelay.exe in a folder
with a blank in its name, started from another folder as Task Scheduler
starts it, against the stand-in cloud; and the Task Scheduler template's
shape. The launcher's own behaviour is in test_launcher.py."""

import os
import re
import unittest
import xml.etree.ElementTree as ET

from winsupport import IDENTITY_LINES, ROOT, Standin, free_port, winpath
from test_launcher import START_LINE, LauncherSite

KIT = os.path.join(ROOT, "packaging", "windows")
TEMPLATE = os.path.join(KIT, "ostrelay-task.xml")
GUIDE = os.path.join(ROOT, "OPERATING.md")
TASK_NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}


class KitTest(unittest.TestCase):
    def setUp(self):
        # A blank in the folder name: the launcher must quote the exe's path.
        self.standin = Standin(self)
        self.site = LauncherSite(self, subdir="ostrelay site",
                                 settings="cloud.service-url=%s\n" % self.standin.url)

    def test_runs_and_logs(self):
        # Each case runs after the previous one into the same log: the log is
        # appended to, and the task's status is ostrelay's own.
        input_path = winpath(self.site.path("data.bin"))
        port = free_port()
        cases = [
            ("delivered", self.site.deliver_arguments(), 0,
             "Successfully uploaded file %s to VQT UK" % input_path),
            ("no service", self.site.deliver_arguments(), 1,
             'Error getting upload details from cloud service: Post "http://127.0.0.1:%d'
             '/api/job/create": ' % port),
            ("bad option", "-nosuch", 2, None),
        ]
        seen = 0
        for name, args, status, last in cases:
            with self.subTest(name):
                if name == "no service":
                    self.site.write("ostrelay.properties",
                                    "cloud.service-url=http://127.0.0.1:%d\ntask.retries=0\n"
                                    % port)
                r = self.site.run_task(args)
                self.assertEqual(r.returncode, status, r.stderr.decode("utf-8", "replace"))
                self.assertEqual((r.stdout, r.stderr), (b"", b""), "the launcher wrote to the console")
                with open(self.site.log, "rb") as f:
                    lines = f.read().decode("utf-8").split("\n")
                self.assertEqual(lines[-1], "", "the log does not end with a line feed")
                new = lines[seen:-1]
                seen = len(lines) - 1
                self.assertTrue(START_LINE.fullmatch(new[0][20:]), new[0])
                if last is None:  # the parser's message and usage, no time stamps
                    self.assertEqual(new[1], "flag provided but not defined: -nosuch")
                    self.assertTrue(new[2].startswith("Usage of "), new)
                    continue
                messages = [line[20:] for line in new[1:]]
                self.assertEqual(messages[0], "Directory of binary: " + winpath(self.site.dir))
                self.assertEqual(messages[1:4], IDENTITY_LINES)
                self.assertTrue(messages[-1].startswith(last), messages[-1])
        self.assertEqual(len(self.standin.jobs()), 1)


class TemplateTest(unittest.TestCase):
    def setUp(self):
        self.task = ET.parse(TEMPLATE).getroot()  # fails when not well-formed
        with open(TEMPLATE, encoding="utf-8") as f:
            self.text = f.read()

    def value(self, path):
        node = self.task.find(path, TASK_NS)
        self.assertIsNotNone(node, path)
        return node.text

    def test_settings(self):
        cases = [
            ("t:Settings/t:MultipleInstancesPolicy", "IgnoreNew"),
            ("t:Settings/t:StartWhenAvailable", "true"),
            ("t:Settings/t:ExecutionTimeLimit", "PT4H"),
            ("t:Settings/t:Enabled", "true"),
            ("t:Principals/t:Principal/t:RunLevel", "LeastPrivilege"),
            ("t:Triggers/t:CalendarTrigger/t:ScheduleByDay/t:DaysInterval", "1"),
            ("t:Actions/t:Exec/t:Command", '"{{INSTALL_DIR}}\\ostrelay-task.exe"'),
            ("t:Actions/t:Exec/t:WorkingDirectory", "{{INSTALL_DIR}}"),
        ]
        for path, expected in cases:
            with self.subTest(path):
                self.assertEqual(self.value(path), expected)
        self.assertEqual(self.task.find("t:Actions", TASK_NS).get("Context"),
                         self.task.find("t:Principals/t:Principal", TASK_NS).get("id"))

    def test_arguments_carry_the_files_and_no_key(self):
        # The key comes from the key file; none goes on the command line.
        arguments = self.value("t:Actions/t:Exec/t:Arguments")
        self.assertEqual(re.findall(r"-(\w+) \"\{\{(\w+)\}\}\"", arguments),
                         [("input", "INPUT_FILE"), ("metadata", "METADATA_FILE")])
        self.assertNotIn("-key", arguments)

    def test_placeholders_are_explained(self):
        # Every placeholder is listed in the template's own header and in the
        # guide's table, so that an administrator can fill in each one.
        header = self.text[:self.text.index("<Task ")]
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read()
        used = set(re.findall(r"\{\{[A-Z_]+\}\}", self.text[len(header):]))
        self.assertGreaterEqual(len(used), 5)
        for placeholder in sorted(used):
            with self.subTest(placeholder):
                self.assertRegex(header, r"\n\s*" + re.escape(placeholder) + r"\s")
                self.assertIn("| `%s` |" % placeholder, guide)


if __name__ == "__main__":
    unittest.main()
