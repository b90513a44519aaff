"""The version of the build under test, and the User-Agent it sends.

CTest passes OSTRELAY_VERSION (the project version). Outside CTest (the
Windows suite, run by scripts/build-windows) the version is read from the
CMakeCache.txt of the build directory: OSTRELAY_BUILD_DIR, or the directory
of OSTRELAY_EXE or OSTRELAY_BIN.
"""

import os
import re


def _from_cache():
    places = [os.environ.get("OSTRELAY_BUILD_DIR", "")]
    places += [os.path.dirname(os.environ.get(n, "")) for n in ("OSTRELAY_EXE", "OSTRELAY_BIN")]
    for place in places:
        cache = os.path.join(place, "CMakeCache.txt")
        if place and os.path.isfile(cache):
            with open(cache, encoding="utf-8", errors="replace") as f:
                match = re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.+)$", f.read(), re.M)
            if match:
                return match.group(1).strip()
    return None


def version():
    """The project version; an AssertionError when neither source gives it."""
    found = os.environ.get("OSTRELAY_VERSION") or _from_cache()
    if not found:
        raise AssertionError("the build's version is unknown: set OSTRELAY_VERSION (ctest does) "
                             "or OSTRELAY_BUILD_DIR to a configured build directory")
    return found


def user_agent():
    """The User-Agent value of every request: "ostrelay/<version>"."""
    return "ostrelay/" + version()
