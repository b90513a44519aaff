"""Log lines on a console under Wine. With standard error on a terminal, Wine
gives the program a console, and prints what reaches it in the terminal's
encoding (UTF-8 here). Text written to a console as UTF-16 arrives intact;
UTF-8 bytes written to it as they are would be read in the console's code
page and come out garbled ("sitÃ©" or "sit├⌐")."""

import unittest

from winsupport import Site, log_messages, run_on_terminal, winpath


class ConsoleTest(unittest.TestCase):
    def test_log_lines_reach_a_console_as_unicode(self):
        site = Site(self, subdir="sité €")
        status, shown = run_on_terminal(site, '"sité €\\ostrelay.exe" -metadata "ñ.json"')
        self.assertEqual(status, 1)
        messages = log_messages(shown)
        self.assertEqual(messages[0], "Directory of binary: " + winpath(site.dir))
        self.assertRegex(messages[-1], r"^Error reading metadata file ñ\.json: open ñ\.json: ")


if __name__ == "__main__":
    unittest.main()
