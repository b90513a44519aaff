"""The command line under Wine: usage text and exit statuses, the program
argument as written, and the executable directory for each way of starting."""

import os
import re
import unittest

from winsupport import IDENTITY_LINES, SYSTEM_TEXT, USAGE, Site, log_messages, winpath


class UsageTest(unittest.TestCase):
    def test_usage_and_parse_errors(self):
        site = Site(self)
        exe = winpath(site.exe)
        cases = [
            # (arguments, message before the usage text)
            ("-h", ""),
            ("--help", ""),
            ("-Input=a", "flag provided but not defined: -Input\n"),
            ("---input=a", "bad flag syntax: ---input=a\n"),
            ("-input", "flag needs an argument: -input\n"),
            ('-verify=yes', 'invalid boolean value "yes" for -verify: parse error\n'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = site.run('"%s" %s' % (exe, args))
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr.decode("utf-8"), message + USAGE % exe)

    def test_program_argument_is_the_first_word_as_written(self):
        # Quotes are removed, blanks inside them kept, and text outside the
        # ASCII range comes through the wide command line unchanged.
        site = Site(self, subdir="dir with blanks é")
        cases = [
            '"%s" -h' % winpath(site.exe),
            '"dir with blanks é\\ostrelay.exe" -h',
            'dir" with blanks "é/ostrelay.exe -h',
        ]
        for line in cases:
            with self.subTest(line=line):
                r = site.run(line, application=winpath(site.exe))
                self.assertEqual(r.returncode, 2)
                program = line[: line.rindex(" -h")].replace('"', "")
                self.assertEqual(r.stderr.decode("utf-8"), USAGE % program)


class DirectoryTest(unittest.TestCase):
    """With no options the run logs the directory and the identity, then fails
    on the metadata file of the empty path: nothing is sent."""

    def assertFindsIdentityIn(self, r, directory):
        messages = log_messages(r.stderr)
        self.assertEqual(r.returncode, 1, messages)
        self.assertEqual(messages[0], "Directory of binary: " + directory)
        self.assertEqual(messages[1:4], IDENTITY_LINES)
        self.assertRegex(messages[4], r"^Error reading metadata file : open : " + SYSTEM_TEXT + "$")
        self.assertEqual(len(messages), 5)

    def test_absolute_relative_and_bare_starts_beside_the_exe(self):
        site = Site(self, subdir=os.path.join("a", "site"))
        other = site.path("elsewhere")
        os.makedirs(other)
        sitedir = winpath(site.dir)
        cases = [
            # (command line, current directory)
            ('"%s"' % winpath(site.exe), other),
            ("%s\\ostrelay.exe" % sitedir.replace("\\", "/"), other),
            ("a\\site\\ostrelay.exe", site.root),
            ("a\\.\\x\\..\\site\\\\ostrelay.exe", site.root),
            ("..\\site\\ostrelay.exe", site.path("a", "site")),
            ("ostrelay.exe", site.dir),
            ("ostrelay", site.dir),
        ]
        os.makedirs(site.path("a", "x"))
        for line, cwd in cases:
            with self.subTest(line=line, cwd=cwd):
                self.assertFindsIdentityIn(site.run(line, cwd=cwd), sitedir)

    def test_bare_name_found_on_the_path_uses_the_current_directory(self):
        site = Site(self)
        cwd = site.path("work")
        os.makedirs(cwd)
        r = site.run("ostrelay.exe", cwd=cwd, env={"WINEPATH": winpath(site.dir)})
        messages = log_messages(r.stderr)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(messages[0], "Directory of binary: " + winpath(cwd))
        self.assertRegex(
            messages[1],
            r"^Error opening properties file: open "
            + re.escape(winpath(cwd) + "\\vqt-uk.id") + ": " + SYSTEM_TEXT + "$")
        self.assertEqual(len(messages), 2)

    def test_empty_command_line_gives_the_exe_path(self):
        site = Site(self)
        other = site.path("elsewhere")
        os.makedirs(other)
        r = site.run("", cwd=other, application=winpath(site.exe))
        self.assertFindsIdentityIn(r, winpath(site.dir))

if __name__ == "__main__":
    unittest.main()
