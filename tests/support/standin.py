"""The stand-in cloud (tools/standin/standin.py) on a free loopback port,
writing into a temporary directory, stopped when the test ends."""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STANDIN = os.path.join(ROOT, "tools", "standin", "standin.py")
PROXY_VARIABLES = ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                   "no_proxy", "ALL_PROXY", "all_proxy", "REQUEST_METHOD")


class Standin:
    """out_dir receives a folder per job (made when not given); url and port
    say where it listens."""

    def __init__(self, test, out_dir=None, *options):
        if out_dir is None:
            out_dir = tempfile.mkdtemp(prefix="ostrelay-standin-")
            test.addCleanup(shutil.rmtree, out_dir, ignore_errors=True)
        self.out_dir = out_dir
        self.log_path = os.path.join(out_dir, "standin.log")
        os.makedirs(out_dir, exist_ok=True)
        self._log = open(self.log_path, "wb")
        env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        self.proc = subprocess.Popen(
            [sys.executable, STANDIN, "--port", "0", "--dir", out_dir, *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self._log, env=env)
        test.addCleanup(self.stop)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline().decode() if ready else ""
        match = re.search(r"listening on (http://127\.0\.0\.1:(\d+))", line)
        if not match:
            raise AssertionError("the stand-in did not start: %r\n%s" % (line, self.log()))
        self.url = match.group(1)
        self.port = int(match.group(2))

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _folders(self):
        for job in sorted(os.listdir(self.out_dir)):
            folder = os.path.join(self.out_dir, job)
            if os.path.isdir(folder):
                yield folder

    def deliveries(self):
        """Paths of the delivered files, by job folder."""
        return [os.path.join(folder, n) for folder in self._folders()
                for n in sorted(os.listdir(folder))
                if n not in ("metadata", "job.json") and not n.endswith(".part")]

    def jobs(self):
        """Per job folder: the metadata it was created with and the delivered
        file named name (None while nothing was delivered)."""
        found = []
        for folder in self._folders():
            with open(os.path.join(folder, "metadata"), "rb") as f:
                metadata = f.read()
            delivered = None
            files = [n for n in sorted(os.listdir(folder))
                     if n not in ("metadata", "job.json") and not n.endswith(".part")]
            if files:
                with open(os.path.join(folder, files[0]), "rb") as f:
                    delivered = f.read()
            found.append((metadata, delivered))
        return found

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self._log.close()
