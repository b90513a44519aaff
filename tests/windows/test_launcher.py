"""ostrelay-task.exe, the scheduled task's launcher, under Wine: the arguments
it passes on, its log and the log's rotation, its events and its retries,
the record of its last run and --status.

scripts/build-windows builds two launchers beside OSTRELAY_EXE: the shipped
one (ostrelay-task.exe) and a test build (task-test/ostrelay-task.exe) in
which a second of task.retry-delay lasts 20 ms and each event is also
written, formatted from the launcher's own message table, to the file that
OSTRELAY_TASK_EVENTS names. Wine keeps no event log: its ReportEventW only
traces its arguments, which the shipped launcher's test reads.

OSTRELAY_HOLD (tests/windows/hold.c) holds a file open as a log viewer
does; OSTRELAY_CHILD (tests/windows/child.c) stands in for the exe. Their
cases skip, saying so, when scripts/build-windows has not built them.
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


RECORD_KEY = r"HKLM\SOFTWARE\VQT UK\ostrelay\LastRun"
UTC_TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"


def helper(test, name):
    """The helper program that the variable name gives, or a skip."""
    value = os.environ.get(name)
    if not value or not os.path.isfile(value):
        test.skipTest("%s is not set to a built helper (scripts/build-windows builds it)" % name)
    return value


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

    def test_an_install_folder_that_others_may_change_starts_nothing(self):
        # Wine keeps no access lists: it makes the Unix account the owner of
        # every file (the launcher trusts that one account there) and gives
        # Everyone what the mode gives others. Others' write bit on the
        # folder is then a change right for Everyone.
        site = LauncherSite(self, test_build=True)
        os.chmod(site.dir, 0o777)
        r = site.run_task(site.deliver_arguments())
        self.assertEqual(r.returncode, 1)
        events = site.event_list()
        self.assertEqual([e[:2] for e in events], [("102", "Error")])
        folder = re.escape(winpath(site.dir))
        line = (r"Not starting ostrelay\.exe: %s: its access list lets Everyone change it; "
                r"to mend it, run as an administrator: icacls \"%s\" /setowner .+" % (folder, folder))
        self.assertRegex(events[0][2], r"ostrelay ended with status 1: %s\Z" % line)
        messages = site.log_messages()
        self.assertTrue(START_LINE.fullmatch(messages[0]), messages[0])
        self.assertRegex(messages[1], line + r"\Z")
        self.assertEqual(len(messages), 2, "the exe was started")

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


def wine_reg(*args):
    """Runs Wine's reg; when Wine fails to start it (no output at all, as
    it now and then does under load), once more, with a line saying so."""
    for attempt in (1, 2):
        r = subprocess.run(["wine", "reg"] + list(args), env=wine_env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        if r.returncode == 0 or r.stdout or r.stderr or attempt == 2:
            return r
        print("wine reg %s: no output and status %d; trying once more"
              % (" ".join(args), r.returncode))
    return r


def read(path):
    with open(path, "rb") as f:
        return f.read()


def forget_record():
    wine_reg("delete", RECORD_KEY, "/f")
    if wine_reg("query", RECORD_KEY).returncode == 0:
        raise AssertionError("%s is still there after reg delete" % RECORD_KEY)


class HeldRotationTest(unittest.TestCase):
    """A file of the rotation that another program holds open (or a folder in
    its place) puts the whole rotation off: nothing moves, nothing is lost,
    the run appends and says which file is in the way; the next run rotates."""

    def test_a_held_file_puts_the_rotation_off(self):
        hold = helper(self, "OSTRELAY_HOLD")
        cases = [
            # (name, the file in the way, held or a folder, the old files
            # left in .2 to .5 after the rotation that follows)
            ("the log held open", "ostrelay.log", "held", [1, 2, 3, 4]),
            (".3 held open", "ostrelay.log.3", "held", [1, 2, 3, 4]),
            (".5 held open", "ostrelay.log.5", "held", [1, 2, 3, 4]),
            ("a folder named .1", "ostrelay.log.1", "folder", [2, 3, 4, 5]),
        ]
        filler = b"2026/12/16 02:30:00 " + b"x" * 99 + b"\n"
        full = filler * ((1 << 20) // len(filler) + 1)
        for name, in_way, how, older in cases:
            with self.subTest(name):
                site = LauncherSite(self)
                os.makedirs(logs_folder())
                with open(site.log, "wb") as f:
                    f.write(full)
                for n in range(1, 6):
                    with open("%s.%d" % (site.log, n), "wb") as f:
                        f.write(b"old %d\n" % n)
                path = os.path.join(logs_folder(), in_way)
                holder = None
                if how == "folder":
                    os.remove(path)
                    os.mkdir(path)
                else:
                    holder = subprocess.Popen(["wine", hold, winpath(path)], env=wine_env(),
                                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                    self.addCleanup(holder.stdout.close)
                    self.addCleanup(holder.wait, RUN_TIMEOUT)
                    self.addCleanup(holder.stdin.close)
                    self.assertTrue(holder.stdout.readline().startswith(b"held"))
                before = {n: read("%s.%d" % (site.log, n))
                          for n in range(1, 6) if os.path.isfile("%s.%d" % (site.log, n))}

                self.assertEqual(site.run_task("-nosuch").returncode, 2)
                for n, content in before.items():
                    with open("%s.%d" % (site.log, n), "rb") as f:
                        self.assertEqual(f.read(), content, ".%d changed" % n)
                with open(site.log, "rb") as f:
                    grown = f.read()
                self.assertTrue(grown.startswith(full))
                messages = split_log(grown[len(full):])
                self.assertTrue(START_LINE.fullmatch(messages[0]), messages[0])
                windows = "C:\\ProgramData\\ostrelay\\logs\\" + in_way
                said = "Log not rotated, this run appends to it: "
                if how == "folder":
                    self.assertEqual(messages[1], said + windows + " is a folder")
                else:
                    self.assertTrue(messages[1].startswith(said + "open " + windows + ": "),
                                    messages[1])
                self.assertEqual(messages[2], "flag provided but not defined: -nosuch")

                # Let go, the next run rotates.
                if holder:
                    holder.stdin.close()
                    holder.wait(RUN_TIMEOUT)
                else:
                    os.rmdir(path)
                site.run_task("-nosuch")
                with open(site.log + ".1", "rb") as f:
                    self.assertEqual(f.read(), grown)
                kept = [read("%s.%d" % (site.log, n)) for n in range(2, 6)]
                self.assertEqual(kept, [b"old %d\n" % n for n in older])
                self.assertTrue(START_LINE.fullmatch(site.log_messages()[0]))


class ChildTest(unittest.TestCase):
    """The launcher over a stand-in for the exe (tests/windows/child.c),
    which writes what it is told and hands over the class it is told."""

    def site(self, settings=None):
        child = helper(self, "OSTRELAY_CHILD")
        site = LauncherSite(self, test_build=True, settings=settings)
        shutil.copyfile(child, site.exe)
        return site

    def test_its_own_lines_start_on_a_new_line(self):
        site = self.site()
        self.assertEqual(site.run_task('5 "half a line"').returncode, 5)
        with open(site.log, "rb") as f:
            text = f.read().decode("utf-8")
        self.assertRegex(text, r"\nhalf a line\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
                               r"ostrelay.exe ended with exit code 0x00000005\n\Z")
        self.assertEqual(site.event_list(),
                         [("102", "Error", "ostrelay ended with status 0x00000005: half a line")])

    def test_the_event_carries_the_last_logged_line(self):
        site = self.site()
        output = r"2026/12/18 03:00:00 Error reading identity file: x\ncustomer-id=${segment-id}\n"
        self.assertEqual(site.run_task('1 "%s"' % output).returncode, 1)
        self.assertEqual(site.event_list(), [
            ("101", "Error", "ostrelay ended with status 1: Error reading identity file: x")])

    def test_the_class_handed_over_decides_a_retry(self):
        cases = [
            # (name, the class the child hands over, a class left from before,
            # the events)
            ("a passing class", "connect", None, ["103", "101"]),
            ("a busy service", "service-busy", None, ["103", "101"]),
            ("a final class", "service-refused", None, ["101"]),
            ("no class at all", None, None, ["101"]),
            ("a text that is no class", "Couldn't connect to server", None, ["101"]),
            ("a class left by an earlier run", None, "connect", ["101"]),
        ]
        for name, cause, leftover, events in cases:
            with self.subTest(name):
                site = self.site("task.retries=1\ntask.retry-delay=60\n")
                if leftover:
                    os.makedirs(logs_folder())
                    with open(os.path.join(logs_folder(), "ostrelay.cause"), "w") as f:
                        f.write(leftover + "\n")
                line = r"2026/12/18 03:00:00 Error getting upload details\n"
                arguments = '1 "%s"' % line + (' "%s"' % cause if cause else "")
                self.assertEqual(site.run_task(arguments).returncode, 1, site.log_messages())
                self.assertEqual([e[0] for e in site.event_list()], events)
                starts = sum(1 for m in site.log_messages() if START_LINE.fullmatch(m))
                self.assertEqual(starts, len(events))


class StatusTest(unittest.TestCase):
    """The record of the last run under HKLM and `ostrelay-task --status`."""

    def setUp(self):
        forget_record()
        self.addCleanup(forget_record)

    def status(self, site, arguments="--status"):
        r = site.run_task(arguments)
        self.assertEqual(r.stderr, b"")
        return r.returncode, r.stdout.decode("utf-8")

    def test_nothing_recorded(self):
        site = LauncherSite(self)
        self.assertEqual(self.status(site), (2, "no run recorded\n"))

    def test_after_a_failure(self):
        site = LauncherSite(self)
        missing = winpath(site.path("missing.json"))
        self.assertEqual(site.run_task("-key k3y -input x -metadata %s" % missing).returncode, 1)
        status, out = self.status(site)
        self.assertEqual(status, 1)
        self.assertRegex(out, r"last success never; last run (%s) status 1: %s[^\n]+\n\Z" % (
            UTC_TIME, re.escape("Error reading metadata file %s: open %s: " % (missing, missing))))
        when = calendar.timegm(time.strptime(re.search(UTC_TIME, out).group(0),
                                             "%Y-%m-%dT%H:%M:%SZ"))
        self.assertLess(abs(when - time.time()), 120)
        self.assertNotIn("k3y", out)
        # The values and their types, as the installer and monitoring read them.
        query = wine_reg("query", RECORD_KEY).stdout.decode("utf-8", "replace")
        for value in [r"Time\s+REG_SZ\s+" + UTC_TIME, r"Status\s+REG_DWORD\s+0x1\b",
                      r"Line\s+REG_SZ\s+Error reading metadata file"]:
            self.assertRegex(query, value)
        self.assertNotIn("LastSuccess", query)

    def test_after_a_success(self):
        standin = Standin(self)
        site = LauncherSite(self, settings="cloud.service-url=%s\n" % standin.url)
        self.assertEqual(site.run_task(site.deliver_arguments()).returncode, 0)
        status, out = self.status(site)
        self.assertEqual(status, 0, out)
        uploaded = re.escape("Successfully uploaded file %s to VQT UK"
                             % winpath(site.path("data.bin")))
        self.assertRegex(out, r"last success (%s) \(0 h ago\); last run \1 status 0: %s\n\Z"
                         % (UTC_TIME, uploaded))
        success = re.match(r"last success (\S+)", out).group(1)

        # A failure after it keeps the success, which is still recent.
        self.assertEqual(site.run_task("-nosuch").returncode, 2)
        status, out = self.status(site, "--status 26")
        self.assertEqual(status, 0, out)
        self.assertRegex(out, r"last success %s \(0 h ago\); last run %s status 2: flag provided "
                              r"but not defined: -nosuch\n\Z" % (success, UTC_TIME))

    def test_status_elsewhere_is_passed_on(self):
        site = LauncherSite(self)
        self.assertEqual(site.run_task("-nosuch --status").returncode, 2)
        self.assertIn("flag provided but not defined: -nosuch", site.log_messages())


if __name__ == "__main__":
    unittest.main()
