"""Running the native ostrelay binary (OSTRELAY_BIN) from a temporary
directory that holds its identity and settings files.

  Site   the temporary directory, a copy of the binary, its files, and run()
         to start it with given arguments, cwd and env.
  Run    the outcome: exit status, standard output, and the log messages with
         their time stamps checked; max_rss (KiB) after run_measured().

Children never see proxy variables unless a test sets them, and run with a
fixed time zone east of UTC so that the log time stamps prove local time.
"""

import calendar
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

from support.identity import CUSTOMER_ID, IDENTITY, POSTCODE, SEGMENT_ID

# Variables the shared HTTP client reads; children get none of them unless a
# test passes them explicitly.
CLIENT_VARIABLES = (
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
    "ALL_PROXY", "all_proxy", "REQUEST_METHOD",
)

# POSIX zone text for UTC+05:30; needs no zone database.
CHILD_TZ = "OST-05:30"
CHILD_UTC_OFFSET = 5 * 3600 + 30 * 60

RUN_TIMEOUT = 30  # seconds for one run of the binary
STAMP = re.compile(r"(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) ")


def binary(variable="OSTRELAY_BIN"):
    """The path of a built binary that the environment names."""
    path = os.environ.get(variable)
    if not path or not os.path.isfile(path):
        raise AssertionError(
            "%s must name a built ostrelay binary (ctest sets it); got %r" % (variable, path))
    return path


def identity_lines(directory, segment=SEGMENT_ID, customer=CUSTOMER_ID, postcode=POSTCODE):
    """The first log messages of every run that gets past the identity file."""
    return [
        "Directory of binary: " + directory,
        "Segment ID: " + segment,
        "Customer ID: " + customer,
        "Postcode: " + postcode,
    ]


def child_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in CLIENT_VARIABLES}
    env["TZ"] = CHILD_TZ
    env.update(extra or {})
    return env


class Run:
    """The outcome of one run: exit status, standard output and standard error."""

    def __init__(self, args, status, stdout, stderr, started, ended):
        self.args = args
        self.status = status
        self.stdout = stdout
        self.stderr = stderr.decode("utf-8", "surrogateescape")
        self._window = (int(started) - 1, int(ended) + 1)

    def __repr__(self):
        return "Run(%r, status=%d)\n--- stderr ---\n%s" % (self.args, self.status, self.stderr)

    @property
    def log(self):
        """The log messages, time stamps checked and stripped. A line without a
        time stamp continues the message before it (multi-line error texts)."""
        if self.stderr and not self.stderr.endswith("\n"):
            raise AssertionError("stderr does not end with a line feed:\n" + self.stderr)
        messages = []
        for line in self.stderr.split("\n")[:-1]:
            match = STAMP.match(line)
            if match is None:
                if not messages:
                    raise AssertionError("stderr does not start with a log line:\n" + self.stderr)
                messages[-1] += "\n" + line
                continue
            self._check_stamp(match, line)
            messages.append(line[match.end():])
        return messages

    def _check_stamp(self, match, line):
        fields = [int(x) for x in match.groups()]
        try:
            local = calendar.timegm(tuple(fields) + (0, 0, 0))
        except ValueError:
            raise AssertionError("impossible time stamp in: " + line)
        utc = local - CHILD_UTC_OFFSET
        low, high = self._window
        if not low <= utc <= high:
            raise AssertionError("time stamp is not the local time of the run: " + line)


class Site:
    """A temporary directory holding a copy of the binary that the variable
    build names, and its files."""

    def __init__(self, test, identity=IDENTITY, settings=None, build="OSTRELAY_BIN"):
        self.test = test
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="ostrelay-e2e-"))
        test.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.exe = os.path.join(self.dir, "ostrelay")
        shutil.copy2(binary(build), self.exe)
        if identity is not None:
            self.write("vqt-uk.id", identity)
        if settings is not None:
            self.write("ostrelay.properties", settings)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        return path

    def run(self, *args, cwd=None, argv0=None, env=None, executable="", timeout=RUN_TIMEOUT):
        """Runs the copy with args. argv0 is the program argument (default: the
        copy's absolute path); executable="" runs the copy, None looks argv0
        up on the PATH of env."""
        argv = [self.exe if argv0 is None else argv0, *args]
        started = time.time()
        try:
            done = subprocess.run(
                argv,
                executable=self.exe if executable == "" else executable,
                cwd=cwd or self.dir,
                env=child_env(env),
                stdin=subprocess.DEVNULL,
                capture_output=True,
                timeout=timeout,
            )
        except subprocess.TimeoutExpired as expired:
            raise AssertionError(
                "ostrelay %r ran longer than %ds; stderr so far:\n%s"
                % (args, timeout, (expired.stderr or b"").decode("utf-8", "replace"))
            )
        run = Run(argv, done.returncode, done.stdout, done.stderr, started, time.time())
        self.test.assertEqual(run.stdout, b"", "standard output must stay empty")
        return run

    def run_measured(self, *args, env=None, timeout=RUN_TIMEOUT, rss_limit=1 << 20):
        """Like run, and the Run carries max_rss: the child's peak resident
        set size in KiB. A child that grows past rss_limit KiB is killed and
        the test fails, before it can starve the machine."""
        argv = [self.exe, *args]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            started = time.time()
            proc = subprocess.Popen(argv, cwd=self.dir, env=child_env(env),
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            done = threading.Event()
            why = []
            watch = threading.Thread(target=_watch, args=(proc, done, timeout, rss_limit, why))
            watch.start()
            _, status, usage = os.wait4(proc.pid, 0)
            done.set()
            watch.join()
            proc.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            run = Run(argv, proc.returncode, out.read(), err.read(), started, time.time())
        if why:
            raise AssertionError("ostrelay %r %s; stderr so far:\n%s" % (args, why[0], run.stderr))
        run.max_rss = usage.ru_maxrss
        self.test.assertEqual(run.stdout, b"", "standard output must stay empty")
        return run


def _resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            match = re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M)
    except OSError:
        return 0
    return int(match.group(1)) if match else 0


def _watch(proc, done, timeout, rss_limit, why):
    """Kills proc when it runs past timeout seconds or grows past rss_limit
    KiB, saying why."""
    deadline = time.monotonic() + timeout
    while not done.wait(0.05):
        if time.monotonic() > deadline:
            why.append("ran longer than %ds" % timeout)
        elif _resident_kib(proc.pid) > rss_limit:
            why.append("grew past %d MiB of resident memory" % (rss_limit >> 10))
        else:
            continue
        proc.kill()
        return
