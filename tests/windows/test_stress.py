"""Failing deliveries under CPU load: every run must end with its log lines
and status 1, whatever standard error is. The runs go through launch.exe as
in the other tests, two at a time, while busy loops keep both cores
occupied, with standard error as a pipe, as a file and as a console (a
pseudo-terminal, for which Wine gives the program a console). Half of the
runs fail before any network work (no identity file), half after the HTTP
client has started (a refused connection).

OSTRELAY_STRESS_RUNS sets the number of runs per kind of standard error
(default 50)."""

import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

import winsupport
from winsupport import IDENTITY_LINES, SYSTEM_TEXT, Site, free_port, launch, log_messages, winpath

RUNS = int(os.environ.get("OSTRELAY_STRESS_RUNS", "50"))
LOAD_SECONDS = 600  # the busy loops end by themselves after this at the latest
BUSY_LOOP = "import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end: pass\n"


def run_with_pipe(site, command_line):
    r = site.run(command_line)
    return r.returncode, r.stderr


def run_with_file(site, command_line):
    with tempfile.TemporaryFile(dir=site.root) as err:
        status = subprocess.run(launch(command_line), cwd=site.root,
                                env=winsupport.wine_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err,
                                timeout=winsupport.RUN_TIMEOUT).returncode
        err.seek(0)
        return status, err.read()


def run_with_console(site, command_line):
    return winsupport.run_on_terminal(site, command_line)


class StressTest(unittest.TestCase):
    def setUp(self):
        self.busy = [subprocess.Popen([sys.executable, "-c", BUSY_LOOP % LOAD_SECONDS])
                     for _ in range(2)]
        self.addCleanup(self.stop_busy_loops)
        port = free_port()
        self.no_identity = Site(self, identity=None)
        self.refused = Site(self, settings="cloud.service-url=http://127.0.0.1:%d\n" % port)
        self.refused.write("m.json", "{}", base=self.refused.root)
        self.refused_error = ("^Error getting upload details from cloud service: Post "
                              + re.escape('"http://127.0.0.1:%d/api/job/create": ' % port))

    def stop_busy_loops(self):
        for proc in self.busy:
            proc.send_signal(signal.SIGKILL)
            proc.wait()

    def check(self, site, status, stderr):
        """The faults of one run, as texts (none when it is right)."""
        if status != 1:
            return ["status %d, stderr %r" % (status, stderr)]
        try:
            messages = log_messages(stderr)
        except (AssertionError, UnicodeDecodeError) as err:
            return ["%s; stderr %r" % (err, stderr)]
        if not messages or messages[0] != "Directory of binary: " + winpath(site.dir):
            return ["first line missing: %r" % stderr]
        if site is self.no_identity:
            expected = ("^Error opening properties file: open "
                        + re.escape(winpath(site.dir) + "\\vqt-uk.id") + ": " + SYSTEM_TEXT + "$")
            count = 2
        else:
            if messages[1:4] != IDENTITY_LINES:
                return ["identity lines missing: %r" % stderr]
            expected, count = self.refused_error, 5
        if len(messages) != count or not re.search(expected, messages[-1]):
            return ["last line wrong or lines missing: %r" % stderr]
        return []

    def stress(self, runner):
        def one(i):
            site = self.no_identity if i % 2 == 0 else self.refused
            args = "" if site is self.no_identity else " -metadata m.json -key k -input x"
            status, stderr = runner(site, '"%s"%s' % (winpath(site.exe), args))
            return ["run %d: %s" % (i, fault) for fault in self.check(site, status, stderr)]

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            faults = [f for run_faults in pool.map(one, range(RUNS)) for f in run_faults]
        self.assertEqual(faults, [], "%d of %d runs lost output or status" % (len(faults), RUNS))

    def test_stderr_as_a_pipe(self):
        self.stress(run_with_pipe)

    def test_stderr_as_a_file(self):
        self.stress(run_with_file)

    def test_stderr_as_a_console(self):
        self.stress(run_with_console)


if __name__ == "__main__":
    unittest.main()
