"""Proxy log-on rigs on loopback: a throwaway MIT Kerberos realm (krb5kdc),
squid asking for Negotiate (negotiate_kerberos_auth) or NTLM
(ntlm_fake_auth), and a private view of the name service for the program
under test.

Everything lives in one temporary folder: krb5.conf, the KDC's database,
the proxy's keytab and the client's ticket cache. KRB5_CONFIG, KRB5CCNAME
and KRB5_KTNAME point there (client_env), so nothing of the host's own
Kerberos set-up is read or changed. The proxy's service principal is
HTTP/localhost and the proxy is addressed as localhost: with rdns and
hostname canonicalisation off, the client asks for exactly that principal.

The service under test has a name that only the proxy resolves (squid's own
hosts file), so a request that went around the proxy could not connect.
isolated() runs a command in a private mount namespace whose /etc/hosts
knows only localhost and whose resolver points at a closed loopback port,
so that no lookup of the program leaves the machine.
"""

import base64
import os
import pwd
import shutil
import socket
import subprocess
import threading
import time
import unittest
import urllib.parse

from support.daemons import WAIT, Daemon, require
from support.ntlm_challenge import challenge
from support.proxy import ProxyRecord, RecordingProxy, _pipe, basic
from support.server import TIMEOUT, LoopbackServer, RequestReader, free_port

REALM = "OSTRELAY.TEST"
USER = "alice"
USER_PASSWORD = "alice-kerberos-password"
SQUID_USER = "proxy"  # the account Debian's squid drops to
SERVICE_NAME = "service.ostrelay-proxyauth.test"  # resolved by the proxy alone
HELPERS = "/usr/lib/squid"
SYSTEM_PYTHON = "/usr/bin/python3"


def _sbin(command):
    for folder in ("/usr/sbin", "/usr/bin", "/sbin", "/bin"):
        path = os.path.join(folder, command)
        if os.path.exists(path):
            return path
    return shutil.which(command)


def require_kerberos():
    require("krb5kdc", "kdb5_util", "kadmin.local", "kinit", "squid")
    if not os.path.exists(os.path.join(HELPERS, "negotiate_kerberos_auth")):
        raise unittest.SkipTest("squid's negotiate_kerberos_auth is not installed "
                                "(scripts/setup installs squid)")
    _require_squid_user()


def require_ntlm_helper():
    require("squid")
    if not os.path.exists(os.path.join(HELPERS, "ntlm_fake_auth")):
        raise unittest.SkipTest("squid's ntlm_fake_auth is not installed")
    _require_squid_user()


def _require_squid_user():
    try:
        pwd.getpwnam(SQUID_USER)
    except KeyError:
        raise unittest.SkipTest("there is no user %r for squid to run as" % SQUID_USER)
    if os.geteuid() != 0:
        raise unittest.SkipTest("squid's helpers run as %r: the rig has to start as root"
                                % SQUID_USER)


def require_isolation():
    """Skips unless a private mount namespace can be made (unshare -m)."""
    require("unshare")
    done = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if done.returncode != 0:
        raise unittest.SkipTest("unshare -m is not allowed here: %s" % done.stderr.decode().strip())


def shared_folder(directory):
    """Lets squid's user into directory (a temporary folder is the creator's
    alone) and its parents."""
    os.chmod(directory, 0o755)


class Realm:
    """A KDC for REALM on a free loopback port, with the user principal
    USER and the proxy's HTTP/localhost in a keytab squid can read."""

    def __init__(self, directory):
        self.dir = directory
        shared_folder(directory)
        self.port = free_port()
        self.config = os.path.join(directory, "krb5.conf")
        self.kdc_profile = os.path.join(directory, "kdc.conf")
        self.keytab = os.path.join(directory, "proxy.keytab")
        self.ccache = os.path.join(directory, "ccache")
        with open(self.config, "w") as f:
            f.write("""[libdefaults]
    default_realm = %(realm)s
    dns_lookup_realm = false
    dns_lookup_kdc = false
    rdns = false
    dns_canonicalize_hostname = false
    ignore_acceptor_hostname = true
    udp_preference_limit = 1
[realms]
    %(realm)s = {
        kdc = 127.0.0.1:%(port)d
    }
[domain_realm]
    localhost = %(realm)s
""" % dict(realm=REALM, port=self.port))
        with open(self.kdc_profile, "w") as f:
            f.write("""[kdcdefaults]
    kdc_listen = 127.0.0.1:%(port)d
    kdc_tcp_listen = 127.0.0.1:%(port)d
[realms]
    %(realm)s = {
        database_name = %(dir)s/principal
        key_stash_file = %(dir)s/stash
        acl_file = %(dir)s/kadm5.acl
        kdc_listen = 127.0.0.1:%(port)d
        kdc_tcp_listen = 127.0.0.1:%(port)d
    }
[logging]
    kdc = FILE:%(dir)s/kdc.log
""" % dict(realm=REALM, port=self.port, dir=directory))
        open(os.path.join(directory, "kadm5.acl"), "w").close()
        env = self.env()
        self._run(env, _sbin("kdb5_util"), "create", "-s", "-r", REALM, "-P", "master-password")
        for query in ("addprinc -pw %s %s" % (USER_PASSWORD, USER),
                      "addprinc -randkey HTTP/localhost",
                      "ktadd -k %s HTTP/localhost" % self.keytab):
            self._run(env, _sbin("kadmin.local"), "-r", REALM, "-q", query)
        pw = pwd.getpwnam(SQUID_USER)
        os.chown(self.keytab, pw.pw_uid, pw.pw_gid)
        os.chmod(self.config, 0o644)
        self.kdc = Daemon([_sbin("krb5kdc"), "-n", "-r", REALM], self.port,
                          os.path.join(directory, "krb5kdc.out"), env=env)

    def env(self):
        """The variables that keep every Kerberos library in the folder."""
        return {"KRB5_CONFIG": self.config, "KRB5_KDC_PROFILE": self.kdc_profile,
                "KRB5CCNAME": "FILE:" + self.ccache, "KRB5_KTNAME": "FILE:" + self.keytab,
                "KRB5RCACHETYPE": "none"}

    def client_env(self):
        env = self.env()
        del env["KRB5_KTNAME"]
        return env

    def kinit(self):
        """A ticket-granting ticket for USER in the folder's cache."""
        done = subprocess.run(["kinit", "%s@%s" % (USER, REALM)], input=USER_PASSWORD.encode(),
                              env=dict(os.environ, **self.client_env()), capture_output=True)
        if done.returncode != 0:
            raise AssertionError("kinit failed: %s\n%s" % (done.stderr.decode(), self.log()))

    def kdestroy(self):
        subprocess.run(["kdestroy", "-q"], env=dict(os.environ, **self.client_env()),
                       capture_output=True)

    def log(self):
        path = os.path.join(self.dir, "kdc.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        self.kdc.stop()

    @staticmethod
    def _run(env, *args):
        done = subprocess.run(args, env=dict(os.environ, **env), capture_output=True)
        if done.returncode != 0:
            raise AssertionError("%s failed: %s" % (args[1], done.stderr.decode()))


SQUID_CONFIG = """
http_port 127.0.0.1:%(port)d
pid_filename %(dir)s/squid.pid
cache_log %(dir)s/cache.log
access_log stdio:%(dir)s/access.log squid
cache_store_log none
coredump_dir %(dir)s
cache deny all
hosts_file %(dir)s/hosts
dns_nameservers 127.0.0.1
dns_timeout 2 seconds
forwarded_for delete
via off
shutdown_lifetime 0 seconds
pinger_enable off
%(auth)s
acl Safe_ports port 1-65535
acl CONNECT method CONNECT
acl logged_on proxy_auth REQUIRED
http_access allow logged_on
http_access deny all
"""


class Squid(Daemon):
    """squid on a free loopback port that asks for a log-on by the schemes
    given: "negotiate" (Kerberos, with realm's keytab), "ntlm" (any user,
    ntlm_fake_auth) and "ntlm-challenge" (any user, with a well-formed
    challenge: ntlm_challenge.py). The name
    SERVICE_NAME resolves to 127.0.0.1 for squid alone."""

    def __init__(self, directory, schemes, realm=None):
        port = free_port()
        prefix = os.path.join(directory, "squid%d" % port)
        os.makedirs(prefix)
        shared_folder(directory)
        pw = pwd.getpwnam(SQUID_USER)
        os.chown(prefix, pw.pw_uid, pw.pw_gid)
        with open(os.path.join(prefix, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost %s\n" % SERVICE_NAME)
        auth = []
        env = {}
        for scheme in schemes:
            if scheme == "negotiate":
                auth += ["auth_param negotiate program %s/negotiate_kerberos_auth -s HTTP/localhost@%s"
                         " -k %s" % (HELPERS, REALM, realm.keytab),
                         "auth_param negotiate children 2", "auth_param negotiate keep_alive on"]
                env.update(realm.env())
            elif scheme == "ntlm":
                auth += ["auth_param ntlm program %s/ntlm_fake_auth" % HELPERS,
                         "auth_param ntlm children 2", "auth_param ntlm keep_alive on"]
            elif scheme == "ntlm-challenge":
                helper = os.path.join(prefix, "ntlm_challenge.py")
                shutil.copyfile(os.path.join(os.path.dirname(__file__), "ntlm_challenge.py"), helper)
                os.chmod(helper, 0o755)
                # squid's user cannot enter a private interpreter's folder.
                auth += ["auth_param ntlm program %s %s" % (SYSTEM_PYTHON, helper),
                         "auth_param ntlm children 2", "auth_param ntlm keep_alive on"]
        config = os.path.join(prefix, "squid.conf")
        with open(config, "w") as f:
            f.write(SQUID_CONFIG % dict(port=port, dir=prefix, auth="\n".join(auth)))
        self.prefix = prefix
        super().__init__(["squid", "-N", "-f", config], port,
                         os.path.join(prefix, "squid.out"), env=env)

    def access(self):
        """The lines of the access log: time, ..., code/status, bytes, method, URL, user, ..."""
        path = os.path.join(self.prefix, "access.log")
        deadline = time.monotonic() + 2
        lines = []
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path, "rb") as f:
                    lines = f.read().decode("utf-8", "replace").splitlines()
                if lines:
                    break
            time.sleep(0.1)
        return [line.split() for line in lines]

    def cache_log(self):
        with open(os.path.join(self.prefix, "cache.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")


def isolated(argv, hosts="127.0.0.1 localhost\n::1 localhost\n"):
    """argv run in a private mount namespace whose /etc/hosts holds hosts and
    whose resolver is a closed loopback port; the host's files are not
    touched (the bind mounts die with the namespace)."""
    return ["unshare", "-m", "sh", "-c",
            'set -e; d=$(mktemp -d); printf "%s" "$1" > "$d/hosts"; '
            'printf "nameserver 127.0.0.1\\noptions attempts:1 timeout:1\\n" > "$d/resolv.conf"; '
            'mount --bind "$d/hosts" /etc/hosts; mount --bind "$d/resolv.conf" /etc/resolv.conf; '
            'rm -rf "$d"; shift; exec "$@"', "isolated", hosts, *argv]


class LogonProxy(LoopbackServer):
    """A proxy on loopback that asks for a log-on the way a test scripts it,
    for what squid cannot be made to do: refusal pages of any size, an NTLM
    exchange that never ends, schemes no client speaks, a slow CONNECT.

    Each request without acceptable credentials gets a 407 offering the
    Proxy-Authenticate values of offer, with a page of page bytes (an NTLM
    challenge's: challenge_page bytes, by default page), on a connection
    kept open. Basic is accepted with user and password. NTLM:
    a type-1 gets a type-2 challenge (ntlm_challenge.py); a type-3 is
    accepted, or with endless answered by a fresh challenge again and again.
    Accepted requests are tunnelled (CONNECT, after connect_delay seconds)
    or forwarded, to routes[host], or to_port for any other host. records
    holds every request (ProxyRecord); type3s counts the NTLM answers."""

    def __init__(self, test, offer, to_port, user=None, password=None, page=0, endless=False,
                 connect_delay=0, routes=None, challenge_page=None):
        self.offer, self.to_port, self.page = offer, to_port, page
        self.challenge_page = page if challenge_page is None else challenge_page
        self.user, self.password, self.endless = user, password, endless
        self.connect_delay, self.routes = connect_delay, routes or {}
        self.records = []
        self.type3s = 0
        super().__init__(test)

    def url(self, userinfo=""):
        return "http://%s127.0.0.1:%d" % (userinfo + "@" if userinfo else "", self.port)

    def _refusal(self, challenges, page):
        body = b"<html>" + b"p" * max(0, page - 13) + b"</html>" if page else b""
        fields = b"".join(b"Proxy-Authenticate: %s\r\n" % c.encode() for c in challenges)
        return (b"HTTP/1.1 407 Proxy Authentication Required\r\n" + fields +
                b"Content-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(body) + body)

    def _verdict(self, record):
        """None to let the request through, else the 407 to send."""
        given = record.field("Proxy-Authorization")
        given = given.decode("latin-1") if given else ""
        scheme, _, data = given.partition(" ")
        if scheme == "Basic" and self.user is not None and given == basic(self.user, self.password):
            return None
        if scheme == "NTLM" and data:
            message = base64.b64decode(data)
            kind = message[8] if len(message) > 8 else 0
            if kind == 3:
                self.type3s += 1
                if not self.endless:
                    return None
            return self._refusal(["NTLM " + base64.b64encode(challenge()).decode()],
                                 self.challenge_page)
        if not self.offer:
            return None
        return self._refusal(self.offer, self.page)

    def _serve(self, conn, _number):
        reader = RequestReader(conn)
        with conn:
            while True:
                head = reader.head()
                if head is None:
                    return
                method, target, _ = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ", 2)
                expects = b"\r\nexpect: 100-continue" in head.lower()
                record = ProxyRecord(head, b"", target)
                self.records.append(record)
                refusal = self._verdict(record)
                if refusal is not None:
                    if not expects:
                        record.body = reader.body(head)
                    conn.sendall(refusal)
                    if expects:
                        return  # the body was never asked for
                    continue
                if method == "CONNECT":
                    host = target.rsplit(":", 1)[0]
                    time.sleep(self.connect_delay)
                    upstream = socket.create_connection(
                        ("127.0.0.1", self.routes.get(host, self.to_port)), timeout=TIMEOUT)
                    with upstream:
                        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                        back = threading.Thread(target=_pipe, args=(upstream, conn), daemon=True)
                        back.start()
                        _pipe(conn, upstream, reader.buffer)
                        back.join(TIMEOUT)
                    return
                parts = urllib.parse.urlsplit(target)
                if expects:
                    conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                record.body = reader.body(head)
                port = self.routes.get(parts.hostname, self.to_port)
                with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as upstream:
                    if not RecordingProxy._forward(conn, upstream, head, record.body, parts):
                        return
