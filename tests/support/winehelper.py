"""Wine's own programs as test steps (reg, cmd, wineboot and the like), tried
once more when they fail as Wine does under load.

On a loaded machine Wine now and then fails to start a program at all, or
the program ends with status 1 and not a byte of output, or Wine reports
that its server or loader gave up. None of that says anything about the
step itself: such a step is run once more, with a line on standard error
that says so. A step that fails in any other way (a status other than 1, or
any output that is not one of Wine's own failures), and a step that fails
twice, is returned as it came, so that a real failure still fails.

Only Wine's helper programs are retried, never the programs under test:
for those, status 1 with no output is a finding.

  run(args, **kwargs)   subprocess.run for a Wine step, with the retry
"""

import os
import subprocess
import sys
import tempfile

# The programs of Wine's own that tests run as steps (the part after
# "wine"), in lower case.
HELPERS = frozenset({"reg", "reg.exe", "regedit", "regedit.exe", "cmd", "cmd.exe",
                     "wineboot", "wineboot.exe"})
# A command interpreter that runs a script or program is that program's run,
# not a helper step.
PROGRAM_ENDINGS = (".cmd", ".bat", ".exe", ".js", ".vbs")

# What Wine prints when it cannot start a program for reasons of its own:
# the server went away or could not be reached, or the loader found the
# prefix half ready.
LOAD_FAILURES = (
    b"wine client error",
    b"wineserver: could not",
    b"could not load kernel32.dll",
    b"could not exec the wine loader",
)


def is_helper(args):
    """Whether args start one of Wine's own helper programs under wine."""
    if len(args) < 2 or os.path.basename(str(args[0])) != "wine":
        return False
    program = str(args[1]).replace("\\", "/").rsplit("/", 1)[-1].lower()
    if program in ("cmd", "cmd.exe") and any(
            str(a).lower().endswith(PROGRAM_ENDINGS) for a in args[2:]):
        return False
    return program in HELPERS


def under_load(status, output):
    """Whether a step's status and everything it wrote look like Wine failing
    under load rather than the step failing."""
    if status == 0:
        return False
    if status == 1 and not output.strip():
        return True
    return any(text in output for text in LOAD_FAILURES)


def _describe(args):
    return " ".join(str(a) for a in args)


def _once(args, kwargs):
    """subprocess.run, with whatever it wrote: output that the caller sends
    to the null device goes to a temporary file instead (a file, not a pipe,
    so that a service the step starts and that inherits the handle cannot
    hold the step open), and is read back for the judgement."""
    kwargs = dict(kwargs)
    spills = {}
    for name in ("stdout", "stderr"):
        if kwargs.get(name) == subprocess.DEVNULL:
            spills[name] = tempfile.TemporaryFile()
            kwargs[name] = spills[name]
    try:
        done = subprocess.run(args, **kwargs)
        output = b""
        for spill in spills.values():
            spill.seek(0)
            output += spill.read()
    finally:
        for spill in spills.values():
            spill.close()
    for stream in (done.stdout, done.stderr):
        if stream:
            output += stream if isinstance(stream, bytes) else stream.encode()
    return done, output


def run(args, check=False, **kwargs):
    """subprocess.run(args, **kwargs); when args start a Wine helper program
    that failed as Wine does under load, once more, saying so. check as for
    subprocess.run, applied to the last try."""
    done, output = _once(args, kwargs)
    if is_helper(args) and under_load(done.returncode, output):
        seen = output.strip().decode("utf-8", "replace")[:200] or "no output"
        print("winehelper: `%s` ended with status %d (%s), as Wine does under load; "
              "trying it once more" % (_describe(args), done.returncode, seen),
              file=sys.stderr, flush=True)
        done, _ = _once(args, kwargs)
    if check:
        done.check_returncode()
    return done
