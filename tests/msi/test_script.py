"""The MSI's custom actions (packaging/windows/ostrelay-msi.js) run by Wine's
own JScript engine through cscript, with Windows Installer's Session and the
schtasks run replaced by recorders: the escaping of site values, read back
by the real exe; the filled task XML, parsed; and the command lines that the
deferred actions run."""

import os
import re
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET

from msisupport import KIT, Prefix, exe_or_none, missing_tools, winpath

SCRIPT = os.path.join(KIT, "ostrelay-msi.js")
TEMPLATE = os.path.join(KIT, "ostrelay-task.xml")
TASK_NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
LOG_LINE = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)")
PREFIX = None

# Harness appended to the script: WScript.Arguments(0) names the case,
# (1) the input file and (2) the output file, both UTF-16. Values travel
# escape()d, one per line.
HARNESS = r'''
var fso = new ActiveXObject("Scripting.FileSystemObject");
function readLines(path) {
  var f = fso.OpenTextFile(path, 1, false, -1), text = f.ReadAll(); f.Close();
  var lines = text.split("\n"), out = [];
  for (var i = 0; i < lines.length; i++) if (lines[i] != "") out.push(unescape(lines[i]));
  return out;
}
function writeText(path, text) { var f = fso.CreateTextFile(path, true, true); f.Write(text); f.Close(); }
var commands = [];
function run(command) {
  commands.push(command);
  var filled = /\/XML "([^"]+)"/.exec(command);
  if (filled) fso.CopyFile(filled[1], WScript.Arguments(2) + ".xml");
  return 0;
}
var Session = { data: "", Property: function (name) { return name == "CustomActionData" ? this.data : ""; } };
var mode = WScript.Arguments(0), input = readLines(WScript.Arguments(1)), output = [];
if (mode == "escape") {
  for (var i = 0; i < input.length; i++) {
    var why = [""], v = settingsValue(input[i], why);
    output.push(v == null ? "REFUSED " + why[0] : "OK " + v);
  }
} else if (mode == "fill") {
  var t = fso.OpenTextFile(input[0], 1, false, 0), template = t.ReadAll(); t.Close();
  writeText(WScript.Arguments(2) + ".xml", filledTask(template, input[1], input[2], input[3], input[4], input[5], input.length > 6 ? input[6] : ""));
} else if (mode == "register") {
  Session.data = input[0];
  output.push("status " + RegisterTask());
  output.push("left " + fso.FileExists(input[1]));
  Session.data = "";
  RemoveTask();
  output.push("run " + RunTask());
} else if (mode == "delay") {
  for (var i = 0; i < input.length; i++) output.push(input[i] + " " + isDelay(input[i]));
}
for (var i = 0; i < commands.length; i++) output.push("command " + commands[i]);
var lines = [];
for (var i = 0; i < output.length; i++) lines.push(escape(output[i]));
writeText(WScript.Arguments(2), lines.join("\n") + "\n");
'''


def setUpModule():
    global PREFIX
    missing = missing_tools("wine", "wineserver")
    if missing:
        raise unittest.SkipTest("the script tests need %s (scripts/setup installs Wine)"
                                % ", ".join(missing))
    PREFIX = Prefix()


def tearDownModule():
    if PREFIX is not None:
        PREFIX.stop()


def js_escape(text):
    """JScript's escape() for the characters used here (ASCII and BMP)."""
    out = []
    units = text.encode("utf-16-le")
    for i in range(0, len(units), 2):
        code = units[i] | units[i + 1] << 8
        ch = chr(code)
        if ch.isascii() and (ch.isalnum() or ch in "@*_+-./"):
            out.append(ch)
        elif code < 256:
            out.append("%%%02X" % code)
        else:
            out.append("%%u%04X" % code)
    return "".join(out)


def js_unescape(text):
    units = re.sub(r"%u([0-9A-Fa-f]{4})|%([0-9A-Fa-f]{2})",
                   lambda m: chr(int(m.group(1) or m.group(2), 16)), text)
    return units.encode("utf-16-le", "surrogatepass").decode("utf-16-le")


class ScriptTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ostrelay-msi-js-", dir=PREFIX.dir)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        with open(SCRIPT, encoding="utf-8") as f:
            script = f.read()
        self.js = os.path.join(self.dir, "harness.js")
        with open(self.js, "w", encoding="utf-8") as f:
            f.write(script + HARNESS)

    def call(self, mode, values):
        source = os.path.join(self.dir, "in.txt")
        result = os.path.join(self.dir, "out.txt")
        with open(source, "wb") as f:
            f.write(("\n".join(js_escape(v) for v in values) + "\n").encode("utf-16"))
        r = PREFIX.run(["wine", "cscript", "//nologo", winpath(self.js), mode, winpath(source),
                        winpath(result)], output=True)
        self.assertEqual(r.returncode, 0, r.stdout.decode("utf-8", "replace"))
        with open(result, "rb") as f:
            lines = f.read().decode("utf-16").split("\n")
        return [js_unescape(line) for line in lines if line]

    def test_site_values_read_back_exactly(self):
        # Each value is written as the script escapes it; the exe must log
        # exactly the given text back.
        values = ["plain", "a\\b", " lead", "trail ", "#hash", "!bang", "tab\tin", "caf\u00e9",
                  "\u20ac 5", "a=b:c", "==x", "\\", "x\\u0041", "a\fb", "  "]
        escaped = self.call("escape", values)
        self.assertEqual(len(escaped), len(values))
        for value, result in zip(values, escaped):
            self.assertTrue(result.startswith("OK "), (value, result))
            self.assertTrue(result.isascii(), result)
        if exe_or_none() is None:
            self.skipTest("OSTRELAY_EXE is not set: the read-back needs the exe")
        site = os.path.join(self.dir, "site")
        os.makedirs(site)
        shutil.copyfile(exe_or_none(), os.path.join(site, "ostrelay.exe"))
        # A loopback port that nothing listens on: the run ends after the
        # identity lines, and nothing leaves this machine.
        with open(os.path.join(site, "ostrelay.properties"), "w") as f:
            f.write("cloud.service-url=http://127.0.0.1:9\n")
        for i in range(0, len(values), 3):
            group = (values[i:i + 3] + ["x", "x"])[:3]
            lines = (escaped[i:i + 3] + ["OK x", "OK x"])[:3]
            with open(os.path.join(site, "vqt-uk.id"), "wb") as f:
                f.write(("[ostrelay]\r\nsegment-id=%s\r\ncustomer-id=%s\r\npostcode=%s\r\n"
                         % tuple(line[3:] for line in lines)).encode("ascii"))
            r = PREFIX.run(["wine", winpath(os.path.join(site, "ostrelay.exe")), "-key", "k",
                            "-metadata", "NUL", "-input", "NUL"], output=True)
            messages = [LOG_LINE.fullmatch(line).group(1)
                        for line in r.stderr.decode("utf-8").split("\n")[:-1]]
            with self.subTest(group=group):
                self.assertEqual(messages[1:4], ["Segment ID: " + group[0], "Customer ID: " + group[1],
                                                 "Postcode: " + group[2]])

    def test_refused_values(self):
        cases = [("${x}", "dollar sign followed by an opening brace"),
                 ("a${", "dollar sign followed by an opening brace"),
                 ("line\nbreak", "control character"), ("nul\x01", "control character"),
                 ("del\x7f", "control character"), ("\U0001F600", "beyond U+FFFF")]
        got = self.call("escape", [v for v, _ in cases])
        for (value, why), result in zip(cases, got):
            with self.subTest(value=value):
                self.assertTrue(result.startswith("REFUSED "), result)
                self.assertIn(why, result)

    def filled(self, values):
        self.call("fill", [winpath(TEMPLATE)] + values)
        with open(os.path.join(self.dir, "out.txt.xml"), "rb") as f:
            return ET.fromstring(f.read().decode("utf-16").encode("utf-8"))

    def test_filled_task(self):
        values = {"dir": "C:\\Program Files\\ostrelay\\", "input": "D:\\Ex & <ports>\\a'b.bin",
                  "metadata": "D:\\m \"x\".json", "start": "02:30:00",
                  "account": "NT AUTHORITY\\NETWORK SERVICE", "delay": "PT1H30M"}
        task = self.filled([values["dir"], values["input"], values["metadata"], values["start"],
                            values["account"], values["delay"]])

        def text(path):
            return task.find(path, TASK_NS).text
        d = "C:\\Program Files\\ostrelay"
        self.assertEqual(text("t:Actions/t:Exec/t:WorkingDirectory"), d)
        self.assertTrue(text("t:Actions/t:Exec/t:Command").startswith('"%s\\ostrelay-task.' % d),
                        text("t:Actions/t:Exec/t:Command"))
        # The task passes no key: ostrelay reads it from the key file.
        arguments = text("t:Actions/t:Exec/t:Arguments")
        self.assertEqual(arguments, '-input "%s" -metadata "%s"' % (values["input"], values["metadata"]))
        self.assertNotIn("-key", ET.tostring(task, encoding="unicode"))
        self.assertEqual(text("t:Triggers/t:CalendarTrigger/t:StartBoundary"), "2025-01-01T02:30:00")
        self.assertEqual(text("t:Triggers/t:CalendarTrigger/t:RandomDelay"), "PT1H30M")
        self.assertEqual(text("t:Principals/t:Principal/t:UserId"), values["account"])
        self.assertEqual(text("t:Principals/t:Principal/t:LogonType"), "ServiceAccount")
        self.assertEqual(text("t:Principals/t:Principal/t:RunLevel"), "LeastPrivilege")
        self.assertNotIn("{{", ET.tostring(task, encoding="unicode"))

    def test_random_delay(self):
        # The template's own delay spreads sites over ten minutes; an empty
        # or zero TASK_RANDOM_DELAY takes the element out.
        with open(TEMPLATE, encoding="utf-8") as f:
            template = ET.fromstring(f.read().encode("utf-8"))
        self.assertEqual(template.find("t:Triggers/t:CalendarTrigger/t:RandomDelay", TASK_NS).text, "PT10M")
        for none in ("", "PT0S", "P0DT0H0M"):
            with self.subTest(none=none):
                task = self.filled(["C:\\o", "i", "m", "02:30:00", "NT AUTHORITY\\NETWORK SERVICE", none])
                trigger = task.find("t:Triggers/t:CalendarTrigger", TASK_NS)
                self.assertIsNone(trigger.find("t:RandomDelay", TASK_NS))
                self.assertIsNotNone(trigger.find("t:ScheduleByDay", TASK_NS))
        cases = [("PT10M", True), ("PT0S", True), ("P1D", True), ("P1DT2H", True), ("PT1H30M15S", True),
                 ("PT", False), ("P", False), ("P1DT", False), ("10M", False), ("PT10m", False),
                 ("PT-1M", False), ("PT1.5H", False)]
        got = self.call("delay", [v for v, _ in cases])
        self.assertEqual(got, ["%s %s" % (v, str(ok).lower()) for v, ok in cases])

    def test_group_managed_account_logs_on_by_password_type(self):
        task = self.filled(["C:\\o", "i", "m", "02:30:00", "SITE\\svc-relay$", "PT10M"])
        self.assertEqual(task.find("t:Principals/t:Principal/t:UserId", TASK_NS).text, "SITE\\svc-relay$")
        self.assertEqual(task.find("t:Principals/t:Principal/t:LogonType", TASK_NS).text, "Password")

    def test_command_lines(self):
        # RegisterTask fills the installed UTF-16 template, runs schtasks on
        # the filled copy and deletes it; RemoveTask deletes the task; RunTask
        # starts it and never fails the install.
        install = os.path.join(self.dir, "Program Files", "ostrelay")
        os.makedirs(install)
        with open(TEMPLATE, encoding="utf-8") as f:
            template = f.read().replace('encoding="UTF-8"', 'encoding="UTF-16"')
        with open(os.path.join(install, "ostrelay-task.xml"), "wb") as f:
            f.write(template.replace("\n", "\r\n").encode("utf-16"))
        fields = ["D:\\in.bin", "D:\\m.json", "02:30:00", "NT AUTHORITY\\NETWORK SERVICE", "PT20M"]
        data = ";".join(js_escape(v) for v in fields) + ";" + winpath(install) + "\\"
        filled = winpath(os.path.join(install, "ostrelay-task.site.xml"))
        got = self.call("register", [data, filled])
        schtasks = '"C:\\windows\\system32\\schtasks.exe"'
        self.assertEqual(got, ["status 1", "left false", "run 1",
                               'command %s /Create /XML "%s" /TN ostrelay /F' % (schtasks, filled),
                               "command %s /Delete /TN ostrelay /F" % schtasks,
                               "command %s /Run /TN ostrelay" % schtasks])
        with open(os.path.join(self.dir, "out.txt.xml"), "rb") as f:
            task = ET.fromstring(f.read())  # UTF-16, as its declaration says
        self.assertEqual(task.find("t:Actions/t:Exec/t:Arguments", TASK_NS).text,
                         '-input "D:\\in.bin" -metadata "D:\\m.json"')
        self.assertEqual(task.find("t:Triggers/t:CalendarTrigger/t:RandomDelay", TASK_NS).text, "PT20M")


if __name__ == "__main__":
    unittest.main()
