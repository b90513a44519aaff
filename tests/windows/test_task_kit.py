"""The scheduled-task kit of packaging/windows: ostrelay-task.cmd run by
Wine's cmd from another folder, as Task Scheduler would run it, against the
stand-in cloud; and the Task Scheduler template's shape."""

import os
import re
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ET

from winsupport import (IDENTITY_LINES, LOG_LINE, ROOT, RUN_TIMEOUT, Site, Standin, free_port,
                        wine_env, winpath)

KIT = os.path.join(ROOT, "packaging", "windows")
WRAPPER = os.path.join(KIT, "ostrelay-task.cmd")
TEMPLATE = os.path.join(KIT, "ostrelay-task.xml")
GUIDE = os.path.join(ROOT, "OPERATING.md")
TASK_NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}


class WrapperTest(unittest.TestCase):
    def setUp(self):
        # A blank in the folder name: the wrapper must quote its own path.
        self.standin = Standin(self)
        self.site = Site(self, subdir="ostrelay site",
                         settings="cloud.service-url=%s\n" % self.standin.url)
        shutil.copyfile(WRAPPER, os.path.join(self.site.dir, "ostrelay-task.cmd"))
        self.site.write("data.bin", b"payload\r\n\x00", base=self.site.root)
        self.site.write("meta.json", b'{"k": 1}', base=self.site.root)
        # The wrapper logs under %ProgramData%, which Wine keeps in the
        # prefix; a run of this suite starts without the folder, so that the
        # wrapper must create it.
        logs = os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData", "ostrelay")
        shutil.rmtree(logs, ignore_errors=True)
        self.addCleanup(shutil.rmtree, logs, ignore_errors=True)
        self.log = os.path.join(logs, "logs", "ostrelay.log")

    def run_task(self, *args):
        """Runs the wrapper as a task action would, from the temporary root
        (not the exe's folder), with absolute file arguments."""
        return subprocess.run(
            ["wine", "cmd", "/c", winpath(os.path.join(self.site.dir, "ostrelay-task.cmd"))]
            + list(args),
            cwd=self.site.root, env=wine_env(), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)

    def deliver_args(self):
        return ["-key", "k3y", "-metadata", winpath(self.site.path("meta.json")),
                "-input", winpath(self.site.path("data.bin"))]

    def log_lines(self):
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8").split("\n")

    def test_runs_and_logs(self):
        # Each case runs after the previous one into the same log: the log is
        # appended to, and the task's status is ostrelay's own.
        input_path = winpath(self.site.path("data.bin"))
        cases = [
            ("delivered", self.deliver_args(), 0,
             "Successfully uploaded file %s to VQT UK" % input_path),
            ("no service", self.deliver_args(), 1,
             'Error getting upload details from cloud service: Post "http://127.0.0.1:%d'
             '/api/job/create": ' % free_port()),
            ("bad option", ["-nosuch"], 2, None),
        ]
        seen = 0
        for name, args, status, last in cases:
            with self.subTest(name):
                if name == "no service":
                    port = int(re.search(r":(\d+)/api", last).group(1))
                    self.site.write("ostrelay.properties",
                                    "cloud.service-url=http://127.0.0.1:%d\n" % port)
                r = self.run_task(*args)
                self.assertEqual(r.returncode, status, r.stderr.decode("utf-8", "replace"))
                self.assertNotIn(b"ostrelay", r.stderr.lower(), "log lines leaked to the console")
                lines = self.log_lines()
                self.assertEqual(lines[-1], "", "the log does not end with a line feed")
                new = lines[seen:-1]
                seen = len(lines) - 1
                if last is None:  # the parser's message and usage, no time stamps
                    self.assertEqual(new[0], "flag provided but not defined: -nosuch")
                    self.assertTrue(new[1].startswith("Usage of "), new)
                    continue
                messages = []
                for line in new:
                    m = LOG_LINE.fullmatch(line)
                    self.assertTrue(m, "not a log line: %r" % line)
                    messages.append(m.group(1))
                self.assertEqual(messages[0], "Directory of binary: " + winpath(self.site.dir))
                self.assertEqual(messages[1:4], IDENTITY_LINES)
                self.assertTrue(messages[-1].startswith(last), messages[-1])
        self.assertEqual(len(self.standin.jobs()), 1)

    def test_wrapper_has_crlf_line_ends(self):
        with open(WRAPPER, "rb") as f:
            content = f.read()
        self.assertTrue(content.endswith(b"\r\n"))
        self.assertNotRegex(content, rb"(?<!\r)\n", "a line ends in a bare line feed")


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
            ("t:Actions/t:Exec/t:Command", '"{{INSTALL_DIR}}\\ostrelay-task.cmd"'),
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
