"""What the integration suite adds to the kit: http_probe (built beside the
binary), which sends requests through the shared HTTP client and prints one
JSON line per request."""

import json
import os
import subprocess

PROBE = os.path.join(os.environ.get("OSTRELAY_BUILD_DIR", ""), "http_probe")

# Variables that steer proxies or trust, in libcurl or in the client; a
# child sees only those a test passes.
PROXY_VARIABLES = (
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
    "ALL_PROXY", "all_proxy", "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR",
)


def probe(*args, env=None, timeout=60):
    """Runs http_probe; returns (results, exit status, stderr text)."""
    child_env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    child_env.update(env or {})
    done = subprocess.run([PROBE, *args], env=child_env, capture_output=True, timeout=timeout)
    stderr = done.stderr.decode("utf-8", "replace")
    if "Sanitizer" in stderr or "runtime error:" in stderr:
        raise AssertionError("http_probe: " + stderr)
    results = [json.loads(line) for line in done.stdout.decode("ascii").splitlines()]
    for result in results:
        if "body" in result:
            result["body"] = result["body"].encode("latin-1")
    return results, done.returncode, stderr
