"""proxy.source=system and proxy.auth=integrated under Wine.

The proxy settings are written where Wine's WinHTTP reads them: the binary
value Connections\\DefaultConnectionSettings of the current user's Internet
Settings (Internet Options: fixed proxy, exceptions, auto-config script)
and Connections\\WinHttpSettings of the machine's (netsh winhttp). Each test
removes what it wrote. The job goes to cloud.example, a name that only the
recording proxy serves (it sends everything to the origin); the storage
address is ostrelay-upstream.test, which the exe's private name service resolves to 127.0.0.1."""

import re
import struct
import subprocess
import unittest

from winsupport import (RUN_TIMEOUT, IDENTITY_LINES, RecordingProxy, SilentServer, Site, launch,
                        log_messages, run_helper, wine_env, winpath)
from support.daemons import UPSTREAM  # noqa: E402
from support.messages import reply  # noqa: E402
from support.proxyauth import isolated, require_isolation  # noqa: E402
from support.server import Server  # noqa: E402

# The names the exe may look up (Wine's WPAD and the PAC script's DIRECT
# included): nothing else resolves, and no lookup leaves the machine.
HOSTS = "127.0.0.1 localhost %s\n::1 localhost\n" % UPSTREAM
CONNECTIONS = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections"
USER_KEY = "HKCU" + CONNECTIONS
MACHINE_KEY = "HKLM" + CONNECTIONS

# The flags of the connection settings value.
DIRECT, PROXY, SCRIPT = 0x1, 0x2, 0x4
INTERNET_OPTIONS_MAGIC, WINHTTP_MAGIC = 0x46, 0x18


def connection_settings(magic, flags, proxy="", bypass="", script=""):
    """The binary value as Windows writes it: a version, a counter, the flags,
    then the proxy list, the bypass list and the script address, each as a
    byte count and ASCII text."""
    data = struct.pack("<III", magic, 0, flags)
    for text in (proxy, bypass) + ((script,) if magic == INTERNET_OPTIONS_MAGIC else ()):
        data += struct.pack("<I", len(text)) + text.encode("ascii")
    if magic == INTERNET_OPTIONS_MAGIC:
        data += b"\0" * 32
    return data


def reg(*args):
    done = run_helper(["wine", "reg", *args], env=wine_env(), stdin=subprocess.DEVNULL,
                      capture_output=True, timeout=RUN_TIMEOUT)
    return done.returncode


def run_isolated(site, command_line, env=None, hosts=HOSTS):
    """site.run(), in a private mount namespace whose name service knows
    hosts alone (support.proxyauth.isolated)."""
    return subprocess.run(isolated(launch(command_line), hosts), cwd=site.root, env=wine_env(env),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=RUN_TIMEOUT)


class SystemProxyTest(unittest.TestCase):
    def setUp(self):
        require_isolation()
        for key, name in ((USER_KEY, "DefaultConnectionSettings"), (MACHINE_KEY, "WinHttpSettings")):
            self.addCleanup(reg, "delete", key, "/v", name, "/f")

    def write(self, key, name, data):
        self.assertEqual(reg("add", key, "/v", name, "/t", "REG_BINARY", "/d", data.hex(), "/f"), 0)

    def job_line(self, source, proxy):
        return "Proxy for http://cloud.example:%d: %s, %s" % (self.origin.port, source, proxy)

    def storage_line(self, source, proxy):
        return "Proxy for http://%s:%d: %s, %s" % (UPSTREAM, self.origin.port, source, proxy)

    def assertDelivered(self, r, messages, decisions):
        self.assertEqual(r.returncode, 0, messages)
        # Each decision is logged just before its first request.
        self.assertEqual(messages[1:], IDENTITY_LINES + decisions +
                         ["Successfully uploaded file in.bin to VQT UK"])
        self.assertEqual(len(self.origin.requests), 4)
        self.assertNotIn(b"secret", r.stderr)

    def test_internet_options_fixed_proxy_and_exceptions(self):
        proxy = RecordingProxy(self)
        self.write(USER_KEY, "DefaultConnectionSettings", connection_settings(
            INTERNET_OPTIONS_MAGIC, DIRECT | PROXY, "http=%s;https=127.0.0.1:1" % proxy.authority,
            "<local>;ostrelay-upstream.*"))
        r, messages = self.deliver_through(proxy)
        self.assertDelivered(r, messages, [
            self.job_line("Internet Options", "http://" + proxy.authority),
            self.storage_line("Internet Options", "direct")])
        self.assertEqual([rec.request_line for rec in proxy.records],
                         ["POST http://cloud.example:%d/api/job/create HTTP/1.1" % self.origin.port])

    def test_the_machine_winhttp_setting(self):
        proxy = RecordingProxy(self)
        self.write(MACHINE_KEY, "WinHttpSettings",
                   connection_settings(WINHTTP_MAGIC, PROXY, proxy.authority))
        r, messages = self.deliver_through(proxy)
        self.assertDelivered(r, messages, [
            self.job_line("WinHTTP", "http://" + proxy.authority),
            self.storage_line("WinHTTP", "http://" + proxy.authority)])
        self.assertEqual(len(proxy.records), 4)

    def test_a_pac_script_names_the_proxy_for_one_host_and_direct_for_another(self):
        proxy = RecordingProxy(self)
        script = ('function FindProxyForURL(url, host) {\n'
                  '  if (host == "cloud.example") return "PROXY %s";\n'
                  '  return "DIRECT";\n}\n' % proxy.authority)
        pac = Server(self, [reply(200, script, [("Content-Type", "application/x-ns-proxy-autoconfig")])] * 4)
        self.write(USER_KEY, "DefaultConnectionSettings", connection_settings(
            INTERNET_OPTIONS_MAGIC, DIRECT | SCRIPT, script=pac.base + "/proxy.pac"))
        r, messages = self.deliver_through(proxy)
        self.assertDelivered(r, messages, [
            self.job_line("auto-config script", "http://" + proxy.authority),
            self.storage_line("auto-config script", "direct")])
        self.assertEqual(len(proxy.records), 1)
        self.assertTrue(pac.requests)
        # The script's server sees no path or signature of the storage address.
        self.assertTrue(all(b"secret" not in rec.raw for rec in pac.requests))

    def test_a_script_address_that_never_answers_is_cut_and_passed_over(self):
        proxy = RecordingProxy(self)
        silent = SilentServer(self)
        self.write(USER_KEY, "DefaultConnectionSettings", connection_settings(
            INTERNET_OPTIONS_MAGIC, DIRECT | PROXY | SCRIPT, proxy.authority, "",
            "http://127.0.0.1:%d/proxy.pac" % silent.port))
        r, messages = self.deliver_through(proxy)
        # The first lookup waits out the bound; after the cut the fixed proxy
        # answers at once for the storage address too.
        self.assertDelivered(r, messages, [
            self.job_line("Internet Options", "http://" + proxy.authority),
            self.storage_line("Internet Options", "http://" + proxy.authority)])

    def test_the_variables_win(self):
        proxy = RecordingProxy(self)
        self.write(MACHINE_KEY, "WinHttpSettings",
                   connection_settings(WINHTTP_MAGIC, PROXY, "127.0.0.1:1"))
        r, messages = self.deliver_through(proxy, {"HTTP_PROXY": proxy.url()})
        self.assertDelivered(r, messages, [
            self.job_line("environment", "http://" + proxy.authority),
            self.storage_line("environment", "http://" + proxy.authority)])

    def test_no_setting_is_direct(self):
        proxy = RecordingProxy(self)
        r, messages = self.deliver_through(proxy)
        self.assertEqual(r.returncode, 1, messages)
        self.assertEqual([m for m in messages if m.startswith("Proxy for ")],
                         [self.job_line("none", "direct")])
        self.assertEqual(proxy.records, [])

    def test_entries_that_name_no_host_are_skipped_and_logged(self):
        proxy = RecordingProxy(self)
        junk = ["]:80", ":::", "::1:80", "0.0.0.0:%d" % proxy.port, "[::]:%d" % proxy.port]
        self.write(USER_KEY, "DefaultConnectionSettings", connection_settings(
            INTERNET_OPTIONS_MAGIC, DIRECT | PROXY, ";".join(junk + [proxy.authority])))
        r, messages = self.deliver_through(proxy)
        reasons = ["not a host name, IPv4 address or IPv6 address in brackets"] * 3 + \
            ["unspecified address"] * 2
        skipped = ['Internet Options, skipped "%s": %s' % pair for pair in zip(junk, reasons)]
        self.assertDelivered(r, messages, [
            self.job_line(*line.split(", ", 1)) for line in skipped] + [
            self.job_line("Internet Options", "http://" + proxy.authority)] + [
            self.storage_line(*line.split(", ", 1)) for line in skipped] + [
            self.storage_line("Internet Options", "http://" + proxy.authority)])
        self.assertEqual(len(proxy.records), 4)

    def test_a_host_over_255_bytes_is_skipped_with_a_short_line(self):
        proxy = RecordingProxy(self)
        self.write(USER_KEY, "DefaultConnectionSettings", connection_settings(
            INTERNET_OPTIONS_MAGIC, DIRECT | PROXY, "%s:80;%s" % ("h" * 300, proxy.authority)))
        r, messages = self.deliver_through(proxy)
        skipped = 'skipped "%s"...: host longer than 255 bytes' % ("h" * 100)
        self.assertDelivered(r, messages, [
            self.job_line("Internet Options", skipped),
            self.job_line("Internet Options", "http://" + proxy.authority),
            self.storage_line("Internet Options", skipped),
            self.storage_line("Internet Options", "http://" + proxy.authority)])

    def test_a_pac_answer_over_64_kib_is_refused_and_the_fixed_proxy_serves(self):
        proxy = RecordingProxy(self)
        # A 1 MiB proxy name, which Wine's WinHTTP hands over whole.
        script = ('function FindProxyForURL(url, host) {\n'
                  '  return "PROXY " + new Array(%d).join("a") + ":80";\n}\n' % ((1 << 20) + 1))
        pac = Server(self, [reply(200, script, [("Content-Type", "application/x-ns-proxy-autoconfig")])] * 4)
        self.write(USER_KEY, "DefaultConnectionSettings", connection_settings(
            INTERNET_OPTIONS_MAGIC, DIRECT | PROXY | SCRIPT, proxy.authority,
            script=pac.base + "/proxy.pac"))
        r, messages = self.deliver_through(proxy)
        self.assertEqual(r.returncode, 0, messages)
        refused = re.compile(r'Proxy for http://[^:]+:%d: auto-config script, refused a list of '
                             r'\d+ bytes, over 64 KiB: "a{100}"\.\.\.' % self.origin.port)
        self.assertEqual([bool(refused.fullmatch(m)) for m in messages[len(IDENTITY_LINES) + 1:-1]],
                         [True, False, True, False], messages)
        self.assertEqual([m for m in messages if m.startswith("Proxy for ") and "refused" not in m], [
            self.job_line("Internet Options", "http://" + proxy.authority),
            self.storage_line("Internet Options", "http://" + proxy.authority)])
        self.assertLess(max(len(m) for m in messages), 300)
        self.assertEqual(len(proxy.records), 4)

    def deliver_through(self, proxy, env=None):
        """deliver(), with the recording proxy sending everything to the origin."""
        self.origin = Server(self)
        proxy.to_port = self.origin.port
        storage = "http://%s:%d/f" % (UPSTREAM, self.origin.port)
        self.origin.script = [reply(200, '{"FileUploadUrl": "%s", "Sas": "sig=secret"}' % storage),
                              reply(201), reply(202), reply(200)]
        site = Site(self, settings="cloud.service-url=http://cloud.example:%d\nproxy.source=system\n"
                    % self.origin.port)
        site.write("in.bin", b"data", base=site.root)
        site.write("m.json", b"{}", base=site.root)
        r = run_isolated(site, '"%s" -key k -metadata m.json -input in.bin' % winpath(site.exe), env)
        return r, log_messages(r.stderr)


if __name__ == "__main__":
    unittest.main()
