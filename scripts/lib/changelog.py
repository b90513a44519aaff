"""Checks CHANGELOG.md for a release and writes the copy that ships.

  changelog.py CHANGELOG.md VERSION DATE > released-CHANGELOG.md

A released section is headed "## VERSION (YYYY-MM-DD)"; the changes made
since the last release sit under "## Unreleased". For a release of VERSION
on DATE:

- with changes under "## Unreleased", that heading becomes
  "## VERSION (DATE)", and VERSION must be newer than every released
  section: the same version for different changes is refused, so that a
  fleet can tell the builds apart;
- without them, a section "## VERSION (YYYY-MM-DD)" must already be there
  (a rebuild of a released version); an empty "## Unreleased" is dropped.

A refusal is one line on standard error and exit status 1. The file is
plain Markdown that only this project writes, so a few line patterns read
it; no Markdown library is needed.
"""

import re
import sys

RELEASED = re.compile(r"^## (\d+)\.(\d+)\.(\d+)(.*)$")
DATED = re.compile(r"^ \((\d{4})-(\d{2})-(\d{2})\)$")


def release(text, version, date):
    """The released CHANGELOG text, or raises ValueError with the reason."""
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        raise ValueError("the version must be N.N.N (got '%s')" % version)
    if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", date):
        raise ValueError("the date must be YYYY-MM-DD (got '%s')" % date)
    wanted = tuple(int(n) for n in version.split("."))
    lines = text.split("\n")
    unreleased = [i for i, line in enumerate(lines) if line.rstrip("\r") == "## Unreleased"]
    if len(unreleased) > 1:
        raise ValueError("CHANGELOG.md has %d \"## Unreleased\" headings" % len(unreleased))

    released = {}  # version -> (line index, heading)
    for i, line in enumerate(lines):
        m = RELEASED.match(line.rstrip("\r"))
        if m:
            released.setdefault(tuple(int(n) for n in m.groups()[:3]), (i, line.rstrip("\r")))

    changes = False
    if unreleased:
        start = unreleased[0]
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
        changes = any(line.strip() for line in lines[start + 1:end])
        if not changes:
            del lines[start:end]

    if changes:
        newest = max(released) if released else None
        if wanted in released:
            raise ValueError("CHANGELOG.md already has a %s section; the Unreleased changes need a new "
                             "version: raise project(VERSION) in CMakeLists.txt" % version)
        if newest is not None and wanted < newest:
            raise ValueError("CHANGELOG.md has a newer section (%s) than %s; the Unreleased changes need "
                             "a newer version: raise project(VERSION) in CMakeLists.txt"
                             % (".".join(map(str, newest)), version))
        lines[unreleased[0]] = "## %s (%s)" % (version, date)
        return "\n".join(lines)

    if wanted not in released:
        raise ValueError("CHANGELOG.md has neither changes under \"## Unreleased\" nor a "
                         "\"## %s (YYYY-MM-DD)\" section" % version)
    heading = released[wanted][1]
    if not DATED.match(heading[len("## " + version):]):
        raise ValueError("CHANGELOG.md heading \"%s\" must read \"## %s (YYYY-MM-DD)\", the date of "
                         "release" % (heading, version))
    return "\n".join(lines)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: changelog.py CHANGELOG.md VERSION DATE")
    with open(sys.argv[1], encoding="utf-8", newline="") as f:
        text = f.read()
    try:
        out = release(text, sys.argv[2], sys.argv[3])
    except ValueError as e:
        sys.stderr.write("release: %s\n" % e)
        sys.exit(1)
    sys.stdout.buffer.write(out.encode("utf-8"))


if __name__ == "__main__":
    main()
