"""The steps of scripts/release that a full release run (minutes, both
builds) would hide: the CHANGELOG rule, Authenticode signing of an exe and an
MSI with and without an RFC 3161 time stamp, the published MSI codes and the
SBOM. Signing uses a throwaway root, signer and time-stamp server made here
with openssl; nothing leaves the machine. Cases skip, saying which tool is
missing, without openssl, osslsigncode, mingw-w64 or wixl/msitools."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from support.standin import PROXY_VARIABLES, ROOT  # noqa: E402
from tsa import TimeStampServer  # noqa: E402

LIB = os.path.join(ROOT, "scripts", "lib")
KIT = os.path.join(ROOT, "packaging", "windows")
PASSWORD = "pfx-Secret-81%\"q"
UPGRADE_CODE = "{5A0E6B1C-2F7D-4C3E-9B8A-6D1F0E4C7A21}"


def missing(*tools):
    return [t for t in tools if shutil.which(t) is None]


def run(argv, env=None, cwd=None):
    return subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)


class Changelog(unittest.TestCase):
    """scripts/lib/changelog.py: which CHANGELOGs a release of a version takes,
    and the heading the released copy carries."""

    HEAD = "# Changelog\n\nIntro.\n\n"
    OLD = "## 0.1.0\n\nFirst version.\n"

    def release(self, text, version="0.2.0", date="2026-12-16"):
        with tempfile.NamedTemporaryFile("w", suffix=".md", delete=False) as f:
            f.write(text)
        self.addCleanup(os.unlink, f.name)
        return run([sys.executable, os.path.join(LIB, "changelog.py"), f.name, version, date])

    def test_taken(self):
        cases = [
            # (what, CHANGELOG, version, the released copy)
            ("changes under Unreleased get the new version and the date",
             self.HEAD + "## Unreleased\n\n- new\n\n" + self.OLD, "0.2.0",
             self.HEAD + "## 0.2.0 (2026-12-16)\n\n- new\n\n" + self.OLD),
            ("a rebuild of a released version, its section dated",
             self.HEAD + "## 0.2.0 (2026-12-01)\n\n- new\n\n" + self.OLD, "0.2.0",
             self.HEAD + "## 0.2.0 (2026-12-01)\n\n- new\n\n" + self.OLD),
            ("an empty Unreleased above a released version is dropped",
             self.HEAD + "## Unreleased\n\n\n## 0.2.0 (2026-12-01)\n\n- new\n", "0.2.0",
             self.HEAD + "## 0.2.0 (2026-12-01)\n\n- new\n"),
            ("the first release", self.HEAD + "## Unreleased\n\n- all\n", "1.0.0",
             self.HEAD + "## 1.0.0 (2026-12-16)\n\n- all\n"),
            ("numbers compare as numbers", "## Unreleased\n- x\n## 0.9.0 (2026-01-01)\n", "0.10.0",
             "## 0.10.0 (2026-12-16)\n- x\n## 0.9.0 (2026-01-01)\n"),
        ]
        for what, text, version, want in cases:
            with self.subTest(what):
                r = self.release(text, version)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(r.stdout, want)

    def test_refused(self):
        cases = [
            # (what, CHANGELOG, version, the one line on standard error)
            ("Unreleased changes would reuse a released version",
             "## Unreleased\n- new\n" + self.OLD, "0.1.0",
             "release: CHANGELOG.md already has a 0.1.0 section; the Unreleased changes need a new "
             "version: raise project(VERSION) in CMakeLists.txt\n"),
            ("Unreleased changes would reuse a dated section",
             "## Unreleased\n- new\n## 0.2.0 (2026-12-01)\n- old\n", "0.2.0",
             "release: CHANGELOG.md already has a 0.2.0 section; the Unreleased changes need a new "
             "version: raise project(VERSION) in CMakeLists.txt\n"),
            ("Unreleased changes under a version older than the newest",
             "## Unreleased\n- new\n## 0.3.0 (2026-12-01)\n" + self.OLD, "0.2.0",
             "release: CHANGELOG.md has a newer section (0.3.0) than 0.2.0; the Unreleased changes "
             "need a newer version: raise project(VERSION) in CMakeLists.txt\n"),
            ("no changes and no section", "## Unreleased\n\n" + self.OLD, "0.2.0",
             "release: CHANGELOG.md has neither changes under \"## Unreleased\" nor a "
             "\"## 0.2.0 (YYYY-MM-DD)\" section\n"),
            ("a released section without its date", self.OLD, "0.1.0",
             "release: CHANGELOG.md heading \"## 0.1.0\" must read \"## 0.1.0 (YYYY-MM-DD)\", the "
             "date of release\n"),
            ("a date written another way", "## 0.2.0 - 2026-12-16\n- x\n", "0.2.0",
             "release: CHANGELOG.md heading \"## 0.2.0 - 2026-12-16\" must read "
             "\"## 0.2.0 (YYYY-MM-DD)\", the date of release\n"),
            ("two Unreleased headings", "## Unreleased\n- a\n## Unreleased\n- b\n", "0.2.0",
             "release: CHANGELOG.md has 2 \"## Unreleased\" headings\n"),
            ("a version that is not N.N.N", "## Unreleased\n- a\n", "0.2",
             "release: the version must be N.N.N (got '0.2')\n"),
        ]
        for what, text, version, line in cases:
            with self.subTest(what):
                r = self.release(text, version)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", line))

    def test_this_tree(self):
        """The project's own CHANGELOG takes the project's own version."""
        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            version = next(line.split()[2] for line in f if line.startswith("project(ostrelay VERSION "))
        r = run([sys.executable, os.path.join(LIB, "changelog.py"), os.path.join(ROOT, "CHANGELOG.md"),
                 version, "2026-12-16"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\n## %s (" % version, r.stdout)
        self.assertNotIn("## Unreleased", r.stdout)


class Files:
    """A throwaway signing kit for one test class: root, code-signing PFX,
    a time-stamp server, a small PE and a stub MSI."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ostrelay-release-test-")
        d = self.dir
        config = os.path.join(d, "ca.cnf")
        with open(config, "w") as f:
            f.write("[ca]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign\n"
                    "[signer]\nbasicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=codeSigning\n")
        self.ca_key, self.ca = os.path.join(d, "ca.key"), os.path.join(d, "ca.pem")
        self.other_ca = os.path.join(d, "other.pem")
        key, csr, cert = (os.path.join(d, n) for n in ("sign.key", "sign.csr", "sign.pem"))
        self.pfx = os.path.join(d, "sign.pfx")
        steps = [
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.ca_key,
             "-out", self.ca, "-days", "2", "-subj", "/CN=ostrelay test root", "-config", config,
             "-extensions", "ca"],
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
             os.path.join(d, "other.key"), "-out", self.other_ca, "-days", "2", "-subj", "/CN=other root"],
            ["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
             "-subj", "/CN=ostrelay test signer"],
            ["openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self.ca_key, "-set_serial",
             "5", "-days", "2", "-out", cert, "-extfile", config, "-extensions", "signer"],
            ["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-certfile", self.ca,
             "-out", self.pfx, "-passout", "env:PFX_PASSWORD"],
        ]
        env = dict(os.environ, PFX_PASSWORD=PASSWORD)
        for argv in steps:
            r = run(argv, env=env)
            if r.returncode != 0:
                raise AssertionError("%s: %s" % (" ".join(argv[:3]), r.stderr))
        self.tsa = TimeStampServer(d, self.ca_key, self.ca)

    def program(self):
        """A fresh copy of a small Windows program."""
        exe = os.path.join(self.dir, "ostrelay-%s.exe" % uuid.uuid4().hex[:8])
        source = os.path.join(self.dir, "hello.c")
        with open(source, "w") as f:
            f.write("int main(void) { return 0; }\n")
        r = run(["x86_64-w64-mingw32-gcc", "-o", exe, source])
        if r.returncode != 0:
            raise AssertionError(r.stderr)
        return exe

    def dll(self):
        """A fresh copy of a small Windows DLL, as the MSI's action DLL."""
        dll = os.path.join(self.dir, "ostrelay-msica-%s.dll" % uuid.uuid4().hex[:8])
        source = os.path.join(self.dir, "action.c")
        with open(source, "w") as f:
            f.write("__declspec(dllexport) unsigned __stdcall Action(unsigned long s) { return 0; }\n")
        r = run(["x86_64-w64-mingw32-gcc", "-shared", "-o", dll, source])
        if r.returncode != 0:
            raise AssertionError(r.stderr)
        return dll

    def msi(self, actions=None):
        return build_msi(tempfile.mkdtemp(dir=self.dir), "0.2.0", actions)

    def close(self):
        self.tsa.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def build_msi(folder, version, actions_from=None):
    """An MSI built by the release's own steps around a placeholder exe (and
    placeholders of the programs beside it), with the action DLL
    actions_from (a placeholder when None)."""
    placeholder, notices = os.path.join(folder, "p.exe"), os.path.join(folder, "n.txt")
    actions = os.path.join(folder, "ostrelay-msica.dll")
    for path, data in ((placeholder, "MZ placeholder"), (notices, "notices\n"), (actions, "MZ placeholder"),
                       (os.path.join(folder, "ostrelay-task.exe"), "MZ placeholder"),
                       (os.path.join(folder, "ostrelay-key.exe"), "MZ placeholder")):
        with open(path, "w") as f:
            f.write(data)
    if actions_from:
        shutil.copyfile(actions_from, actions)
    stage, out = os.path.join(folder, "stage"), os.path.join(folder, "ostrelay-%s-x64.msi" % version)
    env = dict(os.environ, SOURCE_DATE_EPOCH="1765000000")
    for argv in (["bash", os.path.join(KIT, "stage"), ROOT, placeholder, notices, stage],
                 ["bash", os.path.join(KIT, "make-msi"), stage, version, out, actions]):
        r = run(argv, env=env)
        if r.returncode != 0:
            raise AssertionError(r.stderr)
    return out


def sign(files, target, *, password=PASSWORD, timestamp=None, tsa_root=None, pfx=None, root=None):
    """Runs scripts/lib/sign.sh as scripts/release does: the result of bash
    and the work folder it was given."""
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES
           and not k.startswith("OSTRELAY_")}
    env.update(OSTRELAY_SIGN_PFX=pfx or files.pfx, OSTRELAY_SIGN_PASSWORD=password,
               no_proxy="127.0.0.1")
    for name, value in (("OSTRELAY_TIMESTAMP_URL", timestamp), ("OSTRELAY_TIMESTAMP_CAFILE", tsa_root),
                        ("OSTRELAY_SIGN_CAFILE", root)):
        if value:
            env[name] = value
    work = tempfile.mkdtemp(dir=files.dir)
    script = 'source "$1"; sign_prepare "$2" && sign_file "$3" "ostrelay 0.2.0" && sign_finish'
    return run(["bash", "-c", script, "sign", os.path.join(LIB, "sign.sh"), work, target], env=env), work


def verify(path, root, tsa_root=None):
    argv = ["osslsigncode", "verify", "-in", path, "-CAfile", root]
    if tsa_root:
        argv += ["-TSA-CAfile", tsa_root]
    return run(argv)


class Signing(unittest.TestCase):
    files = None

    @classmethod
    def setUpClass(cls):
        gone = missing("openssl", "osslsigncode", "x86_64-w64-mingw32-gcc")
        if gone:
            raise unittest.SkipTest("missing: " + ", ".join(gone))
        cls.files = Files()

    @classmethod
    def tearDownClass(cls):
        if cls.files:
            cls.files.close()

    def test_exe_signed_without_time_stamp(self):
        exe = self.files.program()
        queries = self.files.tsa.queries
        r, work = sign(self.files, exe)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("release: signed %s (Subject: /CN=ostrelay test signer)" % os.path.basename(exe),
                      r.stderr)
        v = verify(exe, self.files.ca)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        self.assertIn("Text description: ostrelay 0.2.0", v.stdout)
        self.assertNotIn("Timestamp time", v.stdout)
        self.assertEqual(self.files.tsa.queries, queries)
        self.assertEqual(sorted(os.listdir(work)), ["sign-certs.pem", "sign.log"])  # the password file is gone

    def test_exe_and_msi_time_stamped(self):
        targets = [self.files.program()]
        if not missing("wixl", "msibuild", "msiinfo", "faketime"):
            targets.append(self.files.msi())
        for target in targets:
            with self.subTest(os.path.basename(target)):
                queries = self.files.tsa.queries
                r, _ = sign(self.files, target, timestamp=self.files.tsa.url, tsa_root=self.files.ca)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(", time-stamped)", r.stderr)
                self.assertEqual(self.files.tsa.queries, queries + 1)
                v = verify(target, self.files.ca, self.files.ca)
                self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
                self.assertIn("Timestamp Server Signature verification: ok", v.stdout)
                self.assertIn("Subject: /CN=ostrelay test TSA", v.stdout)
        if len(targets) == 1:
            gone = missing("wixl", "msibuild", "msiinfo", "faketime")
            self.skipTest("MSI case: missing " + ", ".join(gone))

    def test_action_dll_signed_before_the_msi_carries_it(self):
        """The action DLL signs as the programs do, and the MSI carries the
        signed bytes as its Binary row (scripts/release signs it before
        make-msi)."""
        gone = missing("wixl", "msibuild", "msiinfo", "faketime")
        if gone:
            self.skipTest("missing " + ", ".join(gone))
        dll = self.files.dll()
        r, _ = sign(self.files, dll)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("release: signed %s (Subject: /CN=ostrelay test signer)" % os.path.basename(dll),
                      r.stderr)
        v = verify(dll, self.files.ca)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        msi = self.files.msi(actions=dll)
        carried = subprocess.run(["msiinfo", "extract", msi, "Binary.OstrelayActions"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(carried.returncode, 0, carried.stderr)
        with open(dll, "rb") as f:
            self.assertEqual(carried.stdout, f.read())

    def test_command_line(self):
        """The exact osslsigncode arguments: -ts only with a time-stamp URL
        (the older variable name still works), the password never."""
        cases = [
            ({}, []),
            ({"OSTRELAY_TIMESTAMP_URL": "http://ts.example.test/rfc3161"},
             ["-ts", "http://ts.example.test/rfc3161"]),
            ({"OSTRELAY_SIGN_TIMESTAMP_URL": "http://old.example.test/"},
             ["-ts", "http://old.example.test/"]),
        ]
        for extra, ts in cases:
            with self.subTest(extra):
                env = {k: v for k, v in os.environ.items() if not k.startswith("OSTRELAY_")}
                env.update(extra, OSTRELAY_SIGN_PFX=self.files.pfx, OSTRELAY_SIGN_PASSWORD=PASSWORD)
                work = tempfile.mkdtemp(dir=self.files.dir)
                script = ('source "$1"; sign_prepare "$2" && sign_command in.exe out.exe "ostrelay 0.2.0" '
                          '&& printf "%s\\n" "${sign_argv[@]}"')
                r = run(["bash", "-c", script, "sign", os.path.join(LIB, "sign.sh"), work], env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.splitlines(), [
                    "osslsigncode", "sign", "-pkcs12", self.files.pfx, "-readpass", work + "/sign.pass",
                    "-h", "sha256", "-n", "ostrelay 0.2.0"] + ts + ["-in", "in.exe", "-out", "out.exe"])
                with open(work + "/sign.pass") as f:
                    self.assertEqual(f.read(), PASSWORD)
                self.assertEqual(os.stat(work + "/sign.pass").st_mode & 0o777, 0o600)

    def test_refusals(self):
        """Each refusal is a line that names the cause, never the password,
        and leaves the file unsigned or fails the step."""
        exe = self.files.program()
        with open(exe, "rb") as f:
            unsigned = f.read()
        cases = [
            ("wrong password", dict(password="not-" + PASSWORD),
             "release: OSTRELAY_SIGN_PFX: %s does not open with OSTRELAY_SIGN_PASSWORD" % self.files.pfx),
            ("no such PFX", dict(pfx=os.path.join(self.files.dir, "none.pfx")),
             "release: OSTRELAY_SIGN_PFX: no file " + os.path.join(self.files.dir, "none.pfx")),
            ("time-stamp server gone", dict(timestamp="http://127.0.0.1:9/"),
             "release: signing %s failed" % os.path.basename(exe)),
        ]
        for what, options, line in cases:
            with self.subTest(what):
                r, _ = sign(self.files, exe, **options)
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(r.stderr.splitlines()[-1], line)
                self.assertNotIn(PASSWORD, r.stdout + r.stderr)
                with open(exe, "rb") as f:
                    self.assertEqual(f.read(), unsigned)

    def test_verified_against_the_given_root(self):
        """OSTRELAY_SIGN_CAFILE is the root the signature must chain to."""
        for what, root, status in (("the signer's root", "ca", 0), ("another root", "other_ca", 1)):
            with self.subTest(what):
                exe = self.files.program()
                r, _ = sign(self.files, exe, root=getattr(self.files, root))
                self.assertEqual(r.returncode, status, r.stderr)
                if status:
                    self.assertEqual(r.stderr.splitlines()[-1],
                                     "release: the signature of %s does not verify" % os.path.basename(exe))


class Published(unittest.TestCase):
    """The MSI codes file and the SBOM of a release."""

    folder = None

    @classmethod
    def setUpClass(cls):
        gone = missing("wixl", "msibuild", "msiinfo", "faketime")
        if gone:
            raise unittest.SkipTest("missing: " + ", ".join(gone))
        cls.folder = tempfile.mkdtemp(prefix="ostrelay-release-test-")
        cls.msi = build_msi(cls.folder, "0.2.0")

    @classmethod
    def tearDownClass(cls):
        if cls.folder:
            shutil.rmtree(cls.folder, ignore_errors=True)

    def test_msi_codes(self):
        r = run(["bash", os.path.join(LIB, "msi-codes"), self.msi, "0.2.0"])
        self.assertEqual(r.returncode, 0, r.stderr)
        product = str(uuid.uuid5(uuid.UUID(UPGRADE_CODE.strip("{}")), "ostrelay 0.2.0")).upper()
        self.assertEqual(r.stdout, "MSI=ostrelay-0.2.0-x64.msi\nProductName=ostrelay\nProductVersion=0.2.0\n"
                                   "ProductCode={%s}\nUpgradeCode=%s\n" % (product, UPGRADE_CODE))

    def test_msi_codes_refused(self):
        for what, path, version, line in [
                ("another version", self.msi, "0.2.1",
                 "msi-codes: ostrelay-0.2.0-x64.msi: ProductVersion is '0.2.0', not 0.2.1"),
                ("not an MSI", os.path.join(ROOT, "CHANGELOG.md"), "0.2.0",
                 "msi-codes: CHANGELOG.md: msiinfo cannot read its Property table")]:
            with self.subTest(what):
                r = run(["bash", os.path.join(LIB, "msi-codes"), path, version])
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", line + "\n"))

    def test_sbom(self):
        components = os.path.join(self.folder, "components.env")
        with open(components, "w") as f:
            f.write("curl_version=7.88.1-10+deb12u8\nnghttp2_version=1.52.0-1\nzlib_version=1.2.13+dfsg-1\n"
                    "mingw_version=10.0.0-3\ngcc_version=12.2.0-14+25.2\n")
        exe = os.path.join(self.folder, "ostrelay.exe")
        launcher = os.path.join(self.folder, "ostrelay-task.exe")
        actions = os.path.join(self.folder, "ostrelay-msica.dll")
        for path in (exe, launcher, actions):
            with open(path, "wb") as f:
                f.write(b"MZ " + path.encode())
        # As scripts/release lists them: the programs, then the action DLL.
        r = run([sys.executable, os.path.join(LIB, "sbom.py"), "--version", "0.2.0", "--commit", "c0ffee",
                 "--components", components, "--exe", exe, "--file", launcher, "--file", actions,
                 "--msi", self.msi],
                env=dict(os.environ, SOURCE_DATE_EPOCH="1765000000"))
        self.assertEqual(r.returncode, 0, r.stderr)
        bom = json.loads(r.stdout)
        supplier = {"name": "VQT UK"}
        licence = [{"license": {"name": "VQT UK proprietary licence"}}]
        subject = bom["metadata"]["component"]
        self.assertEqual((subject["name"], subject["supplier"], subject["licenses"]),
                         ("ostrelay", supplier, licence))
        self.assertEqual(bom["metadata"]["supplier"], supplier)
        by_name = {c["name"]: c for c in bom["components"]}
        for name, path in (("ostrelay-0.2.0-x64.msi", self.msi), ("ostrelay-task.exe", launcher),
                           ("ostrelay-msica.dll", actions)):
            with self.subTest(name):
                c = by_name[name]
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                self.assertEqual((c["type"], c["version"], c["supplier"], c["licenses"], c["hashes"]),
                                 ("file", "0.2.0", supplier, licence,
                                  [{"alg": "SHA-256", "content": digest}]))
        deps = {d["ref"]: d["dependsOn"] for d in bom["dependencies"]}
        self.assertEqual(deps["ostrelay-0.2.0-x64.msi"],
                         ["ostrelay", "ostrelay-task.exe", "ostrelay-msica.dll"])
        self.assertNotIn("ostrelay-0.2.0-x64.msi", deps["ostrelay"])


if __name__ == "__main__":
    unittest.main()
