"""ostrelay-task.exe, the scheduled task's launcher, under Wine: the arguments
it passes on, its log and the log's rotation, its events and its retries.

scripts/build-windows builds two launchers beside OSTRELAY_EXE: the shipped
one (ostrelay-task.exe) and a test build (task-test/ostrelay-task.exe) in
which a second of task.retry-delay lasts 20 ms and each event is also
written, formatted from the launcher's own message table, to the file that
OSTRELAY_TASK_EVENTS names. Wine keeps no event log: its ReportEventW only
traces its arguments, which the shipped launcher's test reads.
"""

import calendar
import http.client
import os
import re
import shutil
import subprocess
import threading
import time
import unittest

from winsupport import (IDENTITY_LINES, LOG_LINE, RUN_TIMEOUT, Site, Standin, _required,
                        free_port, wine_env, winpath)
from support.messages import reply  # noqa: E402
from support.server import Server  # noqa: E402
from support.version import version  # noqa: E402

START_LINE = re.compile(r"ostrelay-task (\S+), run (\d) of (\d), local time is UTC[+-]\d\d:\d\d")
EVENT = re.compile(r"(\d+) (Information|Warning|Error) (.*)")
DURATION = r"(\d+m)?\d+s"
REFUSED = r"Failed to connect to 127\.0\.0\.1 port %d after \d+ ms: Couldn't connect to server"


def launcher(test_build=False):
    exe_dir = os.path.dirname(_required("OSTRELAY_EXE"))
    parts = ["task-test"] if test_build else []
    path = os.path.join(exe_dir, *parts, "ostrelay-task.exe")
    if not os.path.isfile(path):
        raise AssertionError("%s is missing: scripts/build-windows builds it" % path)
    return path


def logs_folder():
    """%ProgramData%\\ostrelay\\logs of the Wine prefix."""
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData", "ostrelay", "logs")


def split_log(data):
    """The log's lines, each without its time stamp; lines without one (the
    usage text after a command-line mistake) stay whole."""
    text = data.decode("utf-8")
    assert text.endswith("\n"), "the log does not end with a line feed: %r" % text[-200:]
    return [m.group(1) if m else line
            for line, m in ((line, LOG_LINE.fullmatch(line)) for line in text[:-1].split("\n"))]


class LauncherSite(Site):
    """A site folder holding ostrelay.exe and the launcher beside it, with
    %ProgramData%\\ostrelay removed before and after the test, so that the
    launcher makes its log folder itself."""

    def __init__(self, test, test_build=False, **options):
        super().__init__(test, **options)
        self.launcher = os.path.join(self.dir, "ostrelay-task.exe")
        shutil.copyfile(launcher(test_build), self.launcher)
        top = os.path.dirname(logs_folder())
        shutil.rmtree(top, ignore_errors=True)
        test.addCleanup(shutil.rmtree, top, ignore_errors=True)
        self.log = os.path.join(logs_folder(), "ostrelay.log")
        self.events = self.path("events.txt")
        self.write("data.bin", b"payload\r\n\x00", base=self.root)
        self.write("meta.json", b'{"k": 1}', base=self.root)

    def task_line(self, arguments):
        """The command line Task Scheduler would make: the launcher quoted,
        then the task's Arguments text as written."""
        return '"%s" %s' % (winpath(self.launcher), arguments)

    def start(self, arguments, env=None):
        """Starts the launcher from the root (not the exe's folder)."""
        extra = {"OSTRELAY_TASK_EVENTS": winpath(self.events)}
        extra.update(env or {})
        return subprocess.Popen(
            ["wine", _required("OSTRELAY_LAUNCH"), winpath(self.launcher), self.task_line(arguments)],
            cwd=self.root, env=wine_env(extra), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_task(self, arguments, env=None):
        proc = self.start(arguments, env)
        out, err = proc.communicate(timeout=RUN_TIMEOUT * 3)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)

    def deliver_arguments(self, key="k3y"):
        return '-key "%s" -metadata "%s" -input "%s"' % (
            key.replace('"', '\\"'), winpath(self.path("meta.json")), winpath(self.path("data.bin")))

    def log_messages(self):
        with open(self.log, "rb") as f:
            return split_log(f.read())

    def event_list(self):
        """(id, level, text) of each event the test build wrote."""
        if not os.path.exists(self.events):
            return []
        with open(self.events, "rb") as f:
            lines = f.read().decode("utf-8").splitlines()
        return [EVENT.fullmatch(line).groups() for line in lines]


class ArgumentsTest(unittest.TestCase):
    """What ostrelay.exe receives is exactly what the task was given: it
    names the -metadata value in its error line, byte for byte."""

    def test_awkward_arguments_pass_byte_exactly(self):
        site = LauncherSite(self)
        cases = [
            # (the task's text for the value, the value)
            (r'"D:\50% off\m.json"', r"D:\50% off\m.json"),
            ("%PATH%", "%PATH%"),
            (r'"say \"hi\" ^& bye"', 'say "hi" ^& bye'),
            ("a^b&c|d<e>f", "a^b&c|d<e>f"),
            ('"  two  blanks  "', "  two  blanks  "),
            ('"caf\u00e9 \u20ac \U0001f4e6"', "caf\u00e9 \u20ac \U0001f4e6"),
            (r'"C:\with blank\\"', "C:\\with blank\\"),
            (r'a\\\"b', r'a\"b'),
            ('""', ""),
        ]
        for text, value in cases:
            with self.subTest(value):
                r = site.run_task("-key k3y -input x -metadata %s" % text)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual((r.stdout, r.stderr), (b"", b""), "the launcher wrote to the console")
                last = site.log_messages()[-1]
                prefix = "Error reading metadata file %s: open %s: " % (value, value)
                self.assertTrue(last.startswith(prefix), "%r does not start with %r" % (last, prefix))

    def test_a_key_with_percent_and_quote_delivers(self):
        key = 'k%3"y^&'
        standin = Standin(self, None, "--api-key", key)
        site = LauncherSite(self, settings="cloud.service-url=%s\n" % standin.url)
        r = site.run_task(site.deliver_arguments(key))
        self.assertEqual(r.returncode, 0, site.log_messages())
        self.assertEqual(len(standin.jobs()), 1)
        self.assertNotIn(key, "\n".join(site.log_messages()))


class LogTest(unittest.TestCase):
    def test_each_run_starts_with_the_version_and_the_offset(self):
        site = LauncherSite(self)
        site.run_task("-nosuch")
        site.run_task("-key k3y -input x -metadata nothing.json")
        messages = site.log_messages()
        starts = [i for i, m in enumerate(messages) if START_LINE.fullmatch(m)]
        self.assertEqual(len(starts), 2, messages)
        self.assertEqual(starts[0], 0)
        self.assertEqual(START_LINE.fullmatch(messages[0]).groups(), (version(), "1", "3"))
        after = messages[starts[1] + 1:]
        self.assertEqual(after[0], "Directory of binary: " + winpath(site.dir))
        self.assertEqual(after[1:4], IDENTITY_LINES)

    def test_the_offset_is_that_of_the_time_zone(self):
        # Wine takes the time zone from TZ. December: no summer time.
        site = LauncherSite(self)
        for zone, offset, minutes in [("Asia/Kolkata", "+05:30", 330),
                                      ("America/New_York", "-05:00", -300), ("UTC", "+00:00", 0)]:
            with self.subTest(zone):
                if os.path.exists(site.log):
                    os.remove(site.log)
                before = time.time()
                site.run_task("-nosuch", env={"TZ": zone})
                with open(site.log, "rb") as f:
                    first = f.read().decode("utf-8").split("\n")[0]
                self.assertTrue(first.endswith("local time is UTC" + offset), first)
                stamp = calendar.timegm(time.strptime(first[:19], "%Y/%m/%d %H:%M:%S"))
                self.assertLess(abs(stamp - minutes * 60 - before), 120, first)

    def test_rotates_at_one_mebibyte_keeping_five(self):
        site = LauncherSite(self)
        os.makedirs(logs_folder())
        filler = b"2026/12/16 02:30:00 " + b"x" * 99 + b"\n"  # 120 bytes a line
        below = filler * ((1 << 20) // len(filler))  # just under the bound
        with open(site.log, "wb") as f:
            f.write(below)
        for n in range(1, 6):
            with open("%s.%d" % (site.log, n), "wb") as f:
                f.write(b"old %d\n" % n)

        # Below the bound, the log grows past it.
        site.run_task("-nosuch")
        with open(site.log, "rb") as f:
            grown = f.read()
        self.assertTrue(grown.startswith(below))
        self.assertGreaterEqual(len(grown), 1 << 20)

        # At the bound, the next run starts a new log; each older file moves
        # up one and the oldest goes.
        site.run_task("-nosuch")
        with open(site.log + ".1", "rb") as f:
            self.assertEqual(f.read(), grown)
        for n in range(2, 6):
            with open("%s.%d" % (site.log, n), "rb") as f:
                self.assertEqual(f.read(), b"old %d\n" % (n - 1))
        self.assertFalse(os.path.exists(site.log + ".6"))
        messages = site.log_messages()
        self.assertTrue(START_LINE.fullmatch(messages[0]), messages[0])
        self.assertEqual(messages[1], "flag provided but not defined: -nosuch")


class EventTest(unittest.TestCase):
    def test_events_and_their_texts(self):
        standin = Standin(self)
        site = LauncherSite(self, test_build=True,
                            settings="cloud.service-url=%s\n" % standin.url)
        input_path = winpath(site.path("data.bin"))

        self.assertEqual(site.run_task(site.deliver_arguments()).returncode, 0)
        self.assertEqual(site.run_task("-nosuch").returncode, 2)
        # A 100 KiB line, then the run's own last line.
        long = "x" * (100 * 1024)
        site.write("vqt-uk.id", "segment-id=1\ncustomer-id=2\npostcode=%s\n" % long)
        missing = winpath(site.path("missing.json"))
        self.assertEqual(site.run_task("-key k -input x -metadata %s" % missing).returncode, 1)
        # A crash: a status outside 0 to 2 (launch.exe stands in for the exe
        # and ends with 125 on a bad command line).
        shutil.copyfile(_required("OSTRELAY_LAUNCH"), site.exe)
        self.assertEqual(site.run_task("-x").returncode, 125)

        events = site.event_list()
        self.assertEqual([e[:2] for e in events], [("100", "Information"), ("102", "Error"),
                                                   ("101", "Error"), ("102", "Error")])
        self.assertRegex(events[0][2], r"ostrelay delivered in %s: %s\Z" % (
            DURATION, re.escape("Successfully uploaded file %s to VQT UK" % input_path)))
        self.assertEqual(events[1][2],
                         "ostrelay ended with status 2: flag provided but not defined: -nosuch")
        self.assertRegex(events[2][2], "ostrelay ended with status 1: " + re.escape(
            "Error reading metadata file %s: open %s: " % (missing, missing)) + r"[^\n]+\Z")
        self.assertEqual(events[3][2], "ostrelay ended with status 0x0000007D: "
                                       "usage: launch.exe APPLICATION COMMAND-LINE")
        self.assertIn("ostrelay.exe ended with exit code 0x0000007D", site.log_messages())

    def test_the_shipped_launcher_reports_through_reporteventw(self):
        # Wine's ReportEventW writes its arguments to the debug channels; the
        # event type and number, and the strings line by line.
        site = LauncherSite(self)
        r = site.run_task("-nosuch", env={"WINEDEBUG": "fixme+advapi,err+eventlog"})
        self.assertEqual(r.returncode, 2)
        err = r.stderr.decode("utf-8", "replace")
        self.assertRegex(err, r"ReportEventW \([^,]*,0x0001,0x0000,0x00000066,")
        self.assertIn('"flag provided but not defined: -nosuch"', err)
        self.assertFalse(os.path.exists(site.events))


def serve_on(port, test, after):
    """Starts the stand-in on port once after() holds, from a thread."""
    started = {}

    def run():
        deadline = time.monotonic() + RUN_TIMEOUT
        while not after() and time.monotonic() < deadline:
            time.sleep(0.05)
        started["standin"] = Standin(test, None, "--port", str(port))

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, started


class RetryTest(unittest.TestCase):
    def test_a_refused_connection_is_tried_again(self):
        port = free_port()
        # 300 s of delay are 6 s in the test build: time enough to start the
        # stand-in on the port that refused the first try.
        site = LauncherSite(self, test_build=True, settings=(
            "cloud.service-url=http://127.0.0.1:%d\ntask.retry-delay=300\n" % port))
        proc = site.start(site.deliver_arguments())

        def first_failed():
            try:
                return any(m.startswith("Trying again") for m in site.log_messages())
            except (OSError, AssertionError, UnicodeDecodeError):
                return False

        thread, started = serve_on(port, self, first_failed)
        proc.communicate(timeout=RUN_TIMEOUT * 3)
        thread.join(RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 0, site.log_messages())
        self.assertEqual(len(started["standin"].jobs()), 1)
        events = site.event_list()
        self.assertEqual([e[:2] for e in events], [("103", "Warning"), ("100", "Information")])
        self.assertRegex(events[0][2], r"ostrelay ended with status 1 and tries again in 5m0s "
                                       r"\(run 2 of 3\): Error getting upload details from cloud "
                                       r"service: Post \"http://127\.0\.0\.1:%d/api/job/create\": %s\Z"
                         % (port, REFUSED % port))
        messages = site.log_messages()
        self.assertEqual([START_LINE.fullmatch(m).group(2) for m in messages if START_LINE.fullmatch(m)],
                         ["1", "2"])
        self.assertIn("Trying again in 5m0s (run 2 of 3)", messages)

    def test_a_busy_service_is_tried_again(self):
        standin = Standin(self)

        def forward(request):
            conn = http.client.HTTPConnection("127.0.0.1", standin.port, timeout=30)
            head = request.head.decode("latin-1").rstrip("\r\n").split("\r\n")
            method, target, _ = head[0].split(" ", 2)
            fields = dict(line.split(": ", 1) for line in head[1:])
            conn.request(method, target, body=request.body, headers=fields)
            answer = conn.getresponse()
            body = answer.read()
            conn.close()
            return reply(answer.status, body, [("Content-Type", answer.getheader("Content-Type"))])

        front = Server(self, [reply(503, "busy"), forward])
        site = LauncherSite(self, test_build=True, settings=(
            "cloud.service-url=%s\ntask.retry-delay=60\n" % front.base))
        r = site.run_task(site.deliver_arguments())
        self.assertEqual(r.returncode, 0, site.log_messages())
        self.assertEqual(len(standin.jobs()), 1)
        events = site.event_list()
        self.assertEqual([e[:2] for e in events], [("103", "Warning"), ("100", "Information")])
        self.assertEqual(events[0][2],
                         "ostrelay ended with status 1 and tries again in 1m0s (run 2 of 3): "
                         "Error getting upload details from cloud service: received 503 response "
                         "from VQT service, but expected 200")

    def test_a_refused_key_is_not_tried_again(self):
        standin = Standin(self, None, "--api-key", "right")
        site = LauncherSite(self, test_build=True, settings=(
            "cloud.service-url=%s\ntask.retry-delay=60\n" % standin.url))
        r = site.run_task(site.deliver_arguments("wrong"))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(site.event_list(), [(
            "101", "Error", "ostrelay ended with status 1: Error getting upload details from cloud "
                            "service: received 401 response from VQT service, but expected 200")])
        self.assertEqual(sum(1 for m in site.log_messages() if START_LINE.fullmatch(m)), 1)

    def test_tries_end_after_task_retries(self):
        port = free_port()
        site = LauncherSite(self, test_build=True, settings=(
            "cloud.service-url=http://127.0.0.1:%d\ntask.retries=1\ntask.retry-delay=60\n" % port))
        r = site.run_task(site.deliver_arguments())
        self.assertEqual(r.returncode, 1)
        events = site.event_list()
        self.assertEqual([e[:2] for e in events], [("103", "Warning"), ("101", "Error")])
        self.assertRegex(events[1][2], r"ostrelay ended with status 1: .*: %s\Z" % (REFUSED % port))
        starts = [START_LINE.fullmatch(m).groups()[1:] for m in site.log_messages()
                  if START_LINE.fullmatch(m)]
        self.assertEqual(starts, [("1", "2"), ("2", "2")])

    def test_a_bad_value_is_logged_and_the_default_used(self):
        site = LauncherSite(self, test_build=True, settings="task.retries=9\n")
        site.run_task("-nosuch")
        messages = site.log_messages()
        self.assertEqual(START_LINE.fullmatch(messages[0]).groups()[1:], ("1", "3"))
        self.assertEqual(messages[1], 'Invalid value "9" for property task.retries in file %s, '
                                      "accepted values: 0 to 5; using 2"
                         % winpath(os.path.join(site.dir, "ostrelay.properties")))


if __name__ == "__main__":
    unittest.main()
