"""The command line: usage text, parse errors and status 2, and how the parsed
options reach the run (the job request and the failure lines)."""

import os
import subprocess
import time
import unittest

from support.binary import Run, Site, child_env, identity_lines
from support.identity import API_KEY, settings_for
from support.messages import job_reply
from support.server import Server, free_port

from e2ekit import job_request

USAGE = (
    "  -input string\n"
    "    \tInput file path\n"
    "  -key string\n"
    "    \tPlinthwise Cloud Services API key\n"
    "  -metadata string\n"
    "    \tMetadata file path\n"
    "  -verify\n"
    "    \tVerify the MD5Sum of the file uploaded to VQT\n"
)


class UsageAndParseErrors(unittest.TestCase):
    """Status 2, nothing but the parser's output on stderr, no log line, no request."""

    def setUp(self):
        self.server = Server(self)
        self.site = Site(self, settings=settings_for(self.server.base))
        self.site.write("m.json", "{}")

    def test_help_prints_usage_only(self):
        for args in (["-h"], ["-help"], ["--help"], ["-h=1"], ["-metadata", "m.json", "-help"]):
            with self.subTest(args=args):
                run = self.site.run(*args, argv0="./ostrelay")
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stderr, "Usage of ./ostrelay:\n" + USAGE)

    def test_parse_errors_print_message_then_usage(self):
        cases = [
            (["---input=a"], "bad flag syntax: ---input=a"),
            (["-=x"], "bad flag syntax: -=x"),
            (["-Input=a"], "flag provided but not defined: -Input"),
            (["--nope"], "flag provided but not defined: -nope"),
            (["-metadata", "m.json", "-input"], "flag needs an argument: -input"),
            (["-verify=yes"], 'invalid boolean value "yes" for -verify: parse error'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.site.run(*args)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stderr, message + "\nUsage of %s:\n" % self.site.exe + USAGE)
        self.assertEqual(self.server.requests, [])


class NoOptions(unittest.TestCase):
    def test_runs_up_to_the_metadata_read_of_the_empty_path(self):
        server = Server(self)
        site = Site(self, settings=settings_for(server.base))
        run = site.run()
        self.assertEqual(run.status, 1)
        self.assertEqual(
            run.log,
            identity_lines(site.dir)
            + ["Error reading metadata file : open : No such file or directory"],
        )
        self.assertEqual(server.requests, [])

    def test_missing_metadata_file_names_the_path_as_typed(self):
        site = Site(self, settings=settings_for("http://127.0.0.1:%d" % free_port()))
        run = site.run("-metadata", "sub/../none.json")
        self.assertEqual(run.status, 1)
        self.assertEqual(
            run.log[-1],
            "Error reading metadata file sub/../none.json: open sub/../none.json: "
            "No such file or directory",
        )


class OptionsReachTheRun(unittest.TestCase):
    """Each command line runs against a job service that answers 200; the
    case states the Authorization sent (or None: no request) and the last line."""

    def test_option_forms(self):
        stat_empty = "Error uploading to VQT: stat : No such file or directory"
        metadata_empty = "Error reading metadata file : open : No such file or directory"
        cases = [
            # -verify takes no value without "=": "false" ends parsing, input stays empty.
            (["-metadata", "m.json", "-verify", "false", "-input", "a.bin"], "", stat_empty),
            # -input takes "-metadata" as its value; "m.json" ends parsing.
            (["-input", "-metadata", "m.json"], None, metadata_empty),
            # A positional word ends parsing; -key is never read.
            (["-metadata", "m.json", "extra", "-key", "k"], "", stat_empty),
            (["-metadata", "m.json", "--", "-key", "k"], "", stat_empty),
            (["-metadata", "m.json", "-", "-key", "k"], "", stat_empty),
            (["-metadata", "m.json", "", "-key", "k"], "", stat_empty),
            (["-metadata=m.json", "-key=a=b"], "a=b", stat_empty),
            (["--metadata", "m.json", "--key", "-dash"], "-dash", stat_empty),
            (["-metadata", "m.json", "-key", "first", "-key", API_KEY], API_KEY, stat_empty),
            (["-metadata", "m.json", "-input", "none.bin", "-input", ""], "", stat_empty),
        ]
        for args, key, last in cases:
            with self.subTest(args=args):
                server = Server(self, [job_reply("http://127.0.0.1:1/unused")])
                site = Site(self, settings=settings_for(server.base))
                site.write("m.json", "{}")
                run = site.run(*args)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log, identity_lines(site.dir) + [last])
                if key is None:
                    self.assertEqual(server.requests, [])
                else:
                    self.assertEqual(server.raw_requests(),
                                     [job_request(server.port, b"{}", key=key)])
                self.assertNotIn(API_KEY, run.stderr)


class ProgramArgument(unittest.TestCase):
    """The files are looked for in the directory of argv[0] made absolute,
    not where the executable lies."""

    def make_sites(self):
        server = Server(self)
        home = Site(self, identity="segment-id=HOME\ncustomer-id=H\npostcode=H\n",
                    settings=settings_for(server.base))
        other = Site(self, identity="segment-id=OTHER\ncustomer-id=O\npostcode=O\n",
                     settings=settings_for(server.base))
        return home, other

    def test_bare_name_found_on_path_uses_the_working_directory(self):
        home, other = self.make_sites()
        env = {"PATH": home.dir + os.pathsep + os.environ.get("PATH", "")}
        run = home.run(argv0="ostrelay", executable=None, cwd=other.dir, env=env)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log[:2], ["Directory of binary: " + other.dir, "Segment ID: OTHER"])

    def test_relative_and_unclean_program_arguments(self):
        home, other = self.make_sites()
        parent, name = os.path.split(home.dir)
        for argv0, cwd in [
            (os.path.join(name, "ostrelay"), parent),
            ("./%s/../%s//ostrelay" % (name, name), parent),
            (os.path.join("..", name, "ostrelay"), other.dir),
            ("./ostrelay", home.dir),
        ]:
            with self.subTest(argv0=argv0, cwd=cwd):
                run = home.run(argv0=argv0, cwd=cwd)
                self.assertEqual(run.log[:2], ["Directory of binary: " + home.dir,
                                               "Segment ID: HOME"])

    def test_unresolvable_directory_ends_the_run(self):
        """A bare program argument needs the working directory; when that has
        been removed the run ends before the identity file is read."""
        site = Site(self, settings=settings_for("http://127.0.0.1:%d" % free_port()))
        gone = site.path("gone")
        os.mkdir(gone)
        started = time.time()
        done = subprocess.run(
            ["bash", "-c", 'cd "$1" && rmdir "$1" && exec -a ostrelay "$2" -metadata m.json',
             "_", gone, site.exe],
            env=child_env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        run = Run(["ostrelay"], done.returncode, done.stdout, done.stderr, started, time.time())
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(len(run.log), 1, run)
        self.assertTrue(run.log[0].startswith("Unable to determine binary directory: "), run)
        self.assertIn("No such file or directory", run.log[0])

    def test_relative_input_is_resolved_against_the_working_directory(self):
        home, other = self.make_sites()
        other.write("m.json", "{}")
        run = home.run("-metadata", "m.json", cwd=other.dir)
        # The metadata was found in the working directory, so the run went on
        # to the job request (which gets no scripted answer here).
        self.assertEqual(run.log[-1], "Error getting upload details from cloud service: "
                                      "received 500 response from VQT service, but expected 200")


if __name__ == "__main__":
    unittest.main()
