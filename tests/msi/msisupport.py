"""Building the MSI for the tests and running Windows Installer under Wine.

scripts/build-windows runs this suite after tests/windows, with OSTRELAY_EXE
(the built exe; the launcher ostrelay-task.exe, ostrelay-key.exe and the
installer's action DLL ostrelay-msica.dll are taken from its folder),
OSTRELAY_LAUNCH and OSTRELAY_RECORD (tests/msi/record.c built for Windows:
it appends its command line to the file named by OSTRELAY_RECORD_FILE). The
MSIs are built once per run with the release's own steps
(packaging/windows/stage and make-msi) from the working tree.

Installs go into a Wine prefix of this suite's own, made afresh in a
temporary folder and removed at the end, never into the prefix that the
other Windows suites share. Without wixl, msitools, faketime or Wine the
cases skip and say which tool is missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from support.standin import ROOT  # noqa: E402
from support.winehelper import run as run_helper  # noqa: E402

KIT = os.path.join(ROOT, "packaging", "windows")
VERSION = "0.9.1"          # the first package
NEWER_VERSION = "0.9.2"    # the upgrade
UPGRADE_CODE = "{5A0E6B1C-2F7D-4C3E-9B8A-6D1F0E4C7A21}"
RUN_TIMEOUT = 180
SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ostrelay"


def missing_tools(*tools):
    """The names among tools that are not on PATH."""
    return [t for t in tools if shutil.which(t) is None]


COMPANIONS = ("ostrelay-task.exe", "ostrelay-key.exe", "ostrelay-msica.dll")


def exe_or_none():
    """The built exe when it and its companions are there, else None."""
    exe = os.environ.get("OSTRELAY_EXE")
    if not exe or not os.path.exists(exe):
        return None
    folder = os.path.dirname(os.path.abspath(exe))
    if any(not os.path.exists(os.path.join(folder, f)) for f in COMPANIONS):
        return None
    return exe


def built(name):
    """A file of the Windows build, beside OSTRELAY_EXE."""
    return os.path.join(os.path.dirname(os.path.abspath(os.environ["OSTRELAY_EXE"])), name)


class Packages:
    """The MSIs of one suite run, built on first use into a temporary folder."""

    _dir = None

    @classmethod
    def folder(cls):
        if cls._dir is None:
            cls._dir = tempfile.mkdtemp(prefix="ostrelay-msi-test-")
        return cls._dir

    @classmethod
    def cleanup(cls):
        if cls._dir is not None:
            shutil.rmtree(cls._dir, ignore_errors=True)
            cls._dir = None

    @classmethod
    def build(cls, version, exe=None, epoch="1765000000", tag="", tree=None):
        """The path of the MSI for version, built from the working tree (or
        an earlier source tree named by tree) with exe and its companions beside it
        (placeholder files when None: enough for the table checks); another
        tag builds another copy."""
        name = "ostrelay-%s-%s%s" % (version, "exe" if exe else "stub", tag)
        out = os.path.join(cls.folder(), name + ".msi")
        if os.path.exists(out):
            return out
        stage = os.path.join(cls.folder(), "stage-" + name)
        tree = tree or ROOT
        kit = os.path.join(tree, "packaging", "windows")
        if exe is None:
            stub = os.path.join(cls.folder(), "stub")
            os.makedirs(stub, exist_ok=True)
            for f in ("ostrelay.exe",) + COMPANIONS:
                with open(os.path.join(stub, f), "wb") as out_file:
                    out_file.write(b"MZ placeholder " + f.encode())
            exe = os.path.join(stub, "ostrelay.exe")
        actions = os.path.join(os.path.dirname(os.path.abspath(exe)), "ostrelay-msica.dll")
        notices = os.path.join(cls.folder(), "notices.txt")
        with open(notices, "w") as f:
            f.write("third-party notices (test build)\n")
        env = dict(os.environ, SOURCE_DATE_EPOCH=epoch)
        make_msi = ["bash", os.path.join(kit, "make-msi"), stage, version, out]
        if tree == ROOT:
            make_msi.append(actions)  # an earlier tree's make-msi had no action DLL
        for command in (["bash", os.path.join(kit, "stage"), tree, exe, notices, stage], make_msi):
            r = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
            if r.returncode != 0:
                raise AssertionError("%s failed:\n%s" % (command[1], r.stdout.decode("utf-8", "replace")))
        return out


def earlier_tree(commit):
    """The packaging kit and documents of an earlier commit, extracted by git
    archive into the suite's folder; None when git cannot give them."""
    dest = os.path.join(Packages.folder(), "tree-" + commit)
    if os.path.isdir(dest):
        return dest
    os.makedirs(dest)
    archive = subprocess.run(["git", "-C", ROOT, "archive", commit, "packaging", "OPERATING.md",
                              "CHANGELOG.md"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if archive.returncode != 0:
        return None
    subprocess.run(["tar", "-x", "-C", dest], input=archive.stdout, check=True)
    return dest


def msi_table(msi, table):
    """The rows of one table as dicts, by msiinfo export."""
    r = subprocess.run(["msiinfo", "export", msi, table], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=True, timeout=60)
    lines = r.stdout.decode("utf-8").replace("\r\n", "\n").split("\n")
    names = lines[0].split("\t")
    rows = []
    for line in lines[3:]:
        if line:
            rows.append(dict(zip(names, line.split("\t"))))
    return rows


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A Wine prefix of its own: created on start, removed by stop()."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ostrelay-msi-wine-")
        self.env = {k: v for k, v in os.environ.items()
                    if k.upper() not in ("HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY",
                                         "REQUEST_METHOD")}
        self.env.update(WINEPREFIX=self.dir, WINEDEBUG="-all", LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.run(["wine", "wineboot", "--init"])
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=RUN_TIMEOUT)
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=RUN_TIMEOUT)
        # The session's services start here, with no handles of ours.
        self.run(["wine", "cmd", "/c", "exit"])

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL,
                       timeout=RUN_TIMEOUT)
        shutil.rmtree(self.dir, ignore_errors=True)

    def run(self, args, extra_env=None, cwd=None, output=False):
        """Runs args in the prefix. Without output, the standard handles are
        the null device: a service that a program starts on first use
        (msiexec's, the task scheduler) inherits them and would hold a pipe
        open after the program has ended."""
        env = dict(self.env, **(extra_env or {}))
        sink = subprocess.PIPE if output else subprocess.DEVNULL
        # Wine's own programs (reg, cmd, wineboot) are tried once more when
        # they fail as Wine does under load (support.winehelper).
        return run_helper(args, env=env, cwd=cwd or self.dir, stdin=subprocess.DEVNULL,
                          stdout=sink, stderr=sink, timeout=RUN_TIMEOUT)

    def drive_c(self, *parts):
        return os.path.join(self.dir, "drive_c", *parts)

    def install_dir(self, *parts):
        return self.drive_c("Program Files", "ostrelay", *parts)

    def logs(self, *parts):
        return self.drive_c("ProgramData", "ostrelay", "logs", *parts)

    def msiexec(self, *args, extra_env=None):
        """Runs msiexec quietly with a verbose log; gives (status, log text)."""
        log = os.path.join(self.dir, "msiexec.log")
        if os.path.exists(log):
            os.remove(log)
        r = self.run(["wine", "msiexec"] + list(args) + ["/qn", "/l*v", winpath(log)],
                     extra_env=extra_env)
        text = ""
        if os.path.exists(log):
            with open(log, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        return r.returncode, text

    def reg_query(self, key, value=None):
        args = ["wine", "reg", "query", key] + (["/v", value] if value else [])
        r = self.run(args, output=True)
        return r.returncode, r.stdout.decode("utf-8", "replace")
