"""Files under Wine: the identity file beside the exe, and open errors in the
Windows shape (the system's text, asked for in US English)."""

import os
import re
import unittest

from winsupport import IDENTITY_LINES, SYSTEM_TEXT, Site, free_port, log_messages, winpath


class FilesTest(unittest.TestCase):
    def test_missing_identity_file(self):
        site = Site(self, identity=None)
        r = site.run('"%s" -metadata m.json' % winpath(site.exe))
        messages = log_messages(r.stderr)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(messages[0], "Directory of binary: " + winpath(site.dir))
        self.assertRegex(
            messages[1],
            "^Error opening properties file: open "
            + re.escape(winpath(site.dir) + "\\vqt-uk.id") + ": " + SYSTEM_TEXT + "$")
        self.assertEqual(len(messages), 2)

    def test_metadata_file_errors(self):
        # Paths are used as typed: relative to the current directory, either
        # slash, names outside ASCII through the wide file functions.
        site = Site(self, settings="cloud.service-url=http://127.0.0.1:%d\n" % free_port())
        os.makedirs(site.path("meta"))
        site.write("m é.json", "{}", base=site.path("meta"))
        cases = [
            # (-metadata value, expected open error or None when the file is read)
            ("missing.json", "open missing.json: "),
            ("meta\\nothing\\m.json", "open meta\\nothing\\m.json: "),
            ("meta", "open meta: "),  # a directory
            ("meta/m é.json", None),
            ("meta\\M É.JSON", None),  # names match without regard to case
        ]
        for value, error in cases:
            with self.subTest(value=value):
                r = site.run('"%s" -metadata "%s"' % (winpath(site.exe), value))
                messages = log_messages(r.stderr)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(messages[1:4], IDENTITY_LINES)
                if error is None:
                    # Read: the run goes on to the job, which nothing answers.
                    self.assertRegex(messages[4], "^Error getting upload details from cloud service: ")
                else:
                    self.assertRegex(
                        messages[4],
                        "^Error reading metadata file " + re.escape(value + ": " + error)
                        + SYSTEM_TEXT + "$")
                    self.assertEqual(len(messages), 5)


if __name__ == "__main__":
    unittest.main()
