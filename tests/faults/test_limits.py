"""Replies too large to hold, and a standard error that cannot be written.

A job reply is read up to 1 MiB, after decompression: a gzip bomb (a few MB
that inflate to more than 4 GiB) and a plain reply with a 1 GiB upload
address both end the run with one line and exit status 1, while the peak
memory of the process stays small. With standard error closed, or a pipe
whose reader is gone, the run still ends with its own exit status (not a
signal)."""

import os
import re
import subprocess
import unittest
import zlib

from support.binary import Site, child_env, identity_lines
from support.identity import settings_for
from support.messages import reply
from support.server import Server, Stream

TOO_LARGE = "Error getting upload details from cloud service: job reply exceeds 1 MiB"
MEMORY_BOUND = 200 << 10  # KiB of peak resident set size
MIB = 1 << 20
PREFIX = b'{"FileUploadUrl": "http://127.0.0.1:1/'
SUFFIX = b'", "Sas": "s"}'


def gzip_bomb(mebibytes):
    """A gzip stream of PREFIX, mebibytes MiB of "0" and SUFFIX, made from one
    compressed MiB repeated: after a full flush a deflate block depends on
    nothing before it."""
    chunk = b"0" * MIB
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    head = deflate.compress(PREFIX) + deflate.flush(zlib.Z_FULL_FLUSH)
    block = deflate.compress(chunk) + deflate.flush(zlib.Z_FULL_FLUSH)
    tail = deflate.compress(SUFFIX) + deflate.flush()
    crc = zlib.crc32(PREFIX)
    for _ in range(mebibytes):
        crc = zlib.crc32(chunk, crc)
    crc = zlib.crc32(SUFFIX, crc)
    size = len(PREFIX) + mebibytes * MIB + len(SUFFIX)
    trailer = crc.to_bytes(4, "little") + (size & 0xFFFFFFFF).to_bytes(4, "little")
    return (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03" + head + block * mebibytes +
            tail + trailer)


def sanitized():
    """Whether the binary under test runs with AddressSanitizer, whose shadow
    memory makes its resident size meaningless here."""
    if os.environ.get("ASAN_OPTIONS"):
        return True
    cache = os.path.join(os.environ.get("OSTRELAY_BUILD_DIR", ""), "CMakeCache.txt")
    if os.path.isfile(cache):
        with open(cache, encoding="utf-8", errors="replace") as f:
            return re.search(r"^OSTRELAY_SANITIZE:BOOL=(ON|TRUE|1)$", f.read(), re.M) is not None
    return False


def long_address(mebibytes):
    """A plain job reply whose FileUploadUrl is mebibytes MiB long, streamed."""
    size = len(PREFIX) + mebibytes * MIB + len(SUFFIX)
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % size)
    return Stream(head, (piece for piece in [PREFIX] + [b"0" * MIB] * mebibytes + [SUFFIX]))


class LargeReplies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bomb = gzip_bomb(4 * 1024 + 64)  # inflates to more than 4 GiB

    def test_the_bomb_inflates_as_announced(self):
        # Proof that the test reply is what it claims: the first MiB out.
        inflate = zlib.decompressobj(31)
        start = inflate.decompress(self.bomb[:64 << 10], MIB)
        self.assertTrue(start.startswith(PREFIX + b"0" * 1000), start[:80])
        self.assertEqual(int.from_bytes(self.bomb[-4:], "little"),
                         (len(PREFIX) + (4 * 1024 + 64) * MIB + len(SUFFIX)) & 0xFFFFFFFF)

    def deliver(self, step):
        server = Server(self, [step])
        site = Site(self, settings=settings_for(server.base))
        site.write("m.json", "{}")
        site.write("in.bin", "content")
        run = site.run_measured("-metadata", "m.json", "-input", "in.bin", timeout=60)
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.log, identity_lines(site.dir) + [TOO_LARGE])
        self.assertEqual(len(server.requests), 1)
        if not sanitized():
            self.assertLess(run.max_rss, MEMORY_BOUND, "peak resident size in KiB")
        return run

    def test_gzip_bomb(self):
        self.deliver(reply(200, self.bomb, [("Content-Encoding", "gzip"),
                                            ("Content-Type", "application/json")]))

    def test_one_gibibyte_upload_address(self):
        self.deliver(long_address(1024))


class ClosedStandardError(unittest.TestCase):
    def run_with(self, stderr, *args, site=None):
        """Runs the binary with stderr "closed" (no descriptor 2) or
        "widowed" (a pipe whose reader is gone); gives the exit status."""
        site = site or Site(self)
        options = dict(cwd=site.dir, env=child_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, timeout=30)
        if stderr == "closed":
            return subprocess.run([site.exe, *args], preexec_fn=lambda: os.close(2),
                                  **options).returncode
        reader, writer = os.pipe()
        os.close(reader)
        try:
            return subprocess.run([site.exe, *args], stderr=writer, **options).returncode
        finally:
            os.close(writer)

    def test_exit_status_stays_the_runs_own(self):
        cases = [
            # (what, arguments, identity file, exit status)
            ("help", ["-h"], True, 2),
            ("parse error", ["-bogus"], True, 2),
            ("missing identity file", ["-metadata", "m.json"], False, 1),
        ]
        for what, args, identity, status in cases:
            for stderr in ("closed", "widowed"):
                with self.subTest(what, stderr=stderr):
                    site = Site(self, identity=None) if not identity else Site(self)
                    site.write("m.json", "{}")
                    self.assertEqual(self.run_with(stderr, *args, site=site), status)


if __name__ == "__main__":
    unittest.main()
