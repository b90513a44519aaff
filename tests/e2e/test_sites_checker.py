"""ostrelay-sites, the sites file checker: the built program run on files in a
temporary folder, its status and the lines that say what each row gives and
what is wrong (the reader's own cases are msica's unit table)."""

import os
import subprocess
import tempfile
import unittest

HEADER = "computer,segment-id,customer-id,postcode,service-url,proxy.auth\r\n"


def checker():
    path = os.path.join(os.environ.get("OSTRELAY_BUILD_DIR", ""), "ostrelay-sites")
    return path if os.path.exists(path) else None


class CheckerTest(unittest.TestCase):
    def setUp(self):
        if checker() is None:
            self.skipTest("OSTRELAY_BUILD_DIR must name a build with ostrelay-sites (CTest sets it)")
        self.dir = tempfile.mkdtemp(prefix="ostrelay-sites-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.dir]))

    def run_checker(self, data, *args):
        path = os.path.join(self.dir, "sites.csv")
        with open(path, "wb") as f:
            f.write(data)
        r = subprocess.run([checker(), path] + list(args), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        return r.returncode, r.stdout.decode("utf-8"), path

    def test_cases(self):
        good = HEADER + "PC01,1,2,AB1 2CD,http://127.0.0.1:9,basic\r\n"
        # (name, file, extra arguments, status, lines the output holds)
        cases = [
            ("a good file", good, [], 0,
             ["line 2: PC01 takes SEGMENT_ID=1, CUSTOMER_ID=2, POSTCODE=AB1 2CD, "
              "SERVICE_URL=http://127.0.0.1:9, PROXY_AUTH=basic", "0 rows have a problem."]),
            ("the row a computer picks, by its DNS name", good, ["pc01.corp.example"], 0,
             ["pc01.corp.example: line 2, takes SEGMENT_ID=1"]),
            ("no row for the computer", good, ["PC02"], 1,
             ["PC02: SITES_FILE %(path)s has no row for this computer (PC02)."]),
            ("every problem listed",
             HEADER + "LEEDS,1,2,Leeds, LS1 4AB,,\r\n,1,2,3,,\r\nPC01,1,2,3,http://h:x,ntlm\r\n"
             "pc01,1,,3,,\r\n", [], 1,
             ["line 2: cannot be read (7 cells where the header has 6): the install on LEEDS stops, "
              "every other install skips it",
              "line 3: cannot be read (no computer name): every install skips it",
              'line 4: PC01: service-url "http://h:x" is not an address ostrelay can read '
              '(invalid port ":x" after host)',
              "line 4: PC01: proxy.auth must be basic or integrated",
              "line 5: pc01: segment-id, customer-id and postcode go together: give all three, or none",
              "line 5: pc01: a second row for pc01; the first is on line 4",
              "4 rows have a problem."]),
            ("ignored columns are named", "computer,asset,\r\nPC01,x,\r\n", [], 0,
             ['ignored the columns that ostrelay does not use: "asset" and an empty header cell']),
            ("an unreadable file", HEADER + '"PC01,1\r\n', [], 1,
             ["SITES_FILE %(path)s, line 2: a quote that is not closed."]),
        ]
        for name, text, args, status, lines in cases:
            with self.subTest(name):
                code, out, path = self.run_checker(text.encode("utf-8"), *args)
                self.assertEqual(code, status, out)
                for line in lines:
                    self.assertIn(line % {"path": path}, out)

    def test_usage(self):
        for args in ([], ["-h"], ["a", "b", "c"], [""]):
            with self.subTest(args=args):
                r = subprocess.run([checker()] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=60)
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"FILE [COMPUTER]", r.stderr)


if __name__ == "__main__":
    unittest.main()
