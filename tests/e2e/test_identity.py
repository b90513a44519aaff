"""The site identity file vqt-uk.id beside the binary: its faults end the run
with status 1 before the metadata is read; its values are logged and sent."""

import unittest

from support.binary import Site, identity_lines
from support.identity import settings_for
from support.server import Server, free_port

from e2ekit import job_request


class IdentityFaults(unittest.TestCase):
    """Each case: the identity file's content (None: no file) and the one error
    line logged after "Directory of binary"."""

    def test_faults_end_the_run(self):
        cases = [
            (None, "Error opening properties file: open {dir}/vqt-uk.id: "
                   "No such file or directory"),
            ("segment-id=1\npostcode=3\n", "Error: 'customer-id' not found in file {dir}/vqt-uk.id"),
            ("segment-id=1\n", "Error: 'customer-id' not found in file {dir}/vqt-uk.id"),
            ("customer-id=2\npostcode=3\n", "Error: 'segment-id' not found in file {dir}/vqt-uk.id"),
            ("segment-id=1\ncustomer-id=2\nPostcode=3\n",
             "Error: 'postcode' not found in file {dir}/vqt-uk.id"),
            ("\ufeffsegment-id=1\ncustomer-id=2\npostcode=3\n",
             "Error: 'segment-id' not found in file {dir}/vqt-uk.id"),
            ("segment-id=1\ncustomer-id=2\npostcode=3\nunused=${oops\n",
             "Error opening properties file: malformed expression"),
            ("segment-id=1\ncustomer-id=2\n\n=value\npostcode=3\n",
             'Error opening properties file: properties: Line 4: "value"'),
            ("segment-id=1\ncustomer-id=2\npostcode=\\u12x4\n",
             "Error opening properties file: properties: Line 3: invalid unicode literal"),
            # The circular reference text ends with a line feed: no second one.
            ("segment-id=${segment-id}\ncustomer-id=2\npostcode=3\n",
             "Error opening properties file: circular reference in:\n"
             "segment-id=${segment-id}"),
        ]
        for identity, line in cases:
            with self.subTest(identity=identity):
                server = Server(self)
                site = Site(self, identity=identity, settings=settings_for(server.base))
                site.write("m.json", "{}")
                run = site.run("-metadata", "m.json")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log, ["Directory of binary: " + site.dir,
                                           line.replace("{dir}", site.dir)])
                self.assertEqual(server.requests, [])

    def test_identity_is_read_before_the_metadata(self):
        site = Site(self, identity=None)
        run = site.run("-metadata", "missing.json")
        self.assertEqual(run.status, 1)
        self.assertNotIn("metadata", run.stderr)

    def test_identity_path_that_is_a_directory(self):
        site = Site(self, identity=None, settings=settings_for("http://127.0.0.1:%d" % free_port()))
        site.write("vqt-uk.id/inner", "")
        run = site.run()
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log, ["Directory of binary: " + site.dir,
                                   "Error opening properties file: read %s/vqt-uk.id: "
                                   "Is a directory" % site.dir])


class IdentityValues(unittest.TestCase):
    """Values are logged exactly as looked up, and sent in the job request
    (over HTTP/1.1 without surrounding blanks)."""

    def run_with(self, identity, env=None):
        server = Server(self)  # answers 500: the run ends after the job request
        site = Site(self, identity=identity, settings=settings_for(server.base))
        site.write("m.json", "{}")
        run = site.run("-metadata", "m.json", env=env)
        self.assertEqual(run.status, 1)
        return site, server, run

    def test_empty_values_are_accepted_and_sent_empty(self):
        site, server, run = self.run_with("segment-id=\ncustomer-id:\npostcode\n")
        self.assertEqual(run.log[:4], identity_lines(site.dir, "", "", ""))
        self.assertEqual(server.raw_requests(),
                         [job_request(server.port, b"{}", segment="", customer="", postcode="")])

    def test_references_escapes_and_trailing_blanks(self):
        identity = (
            "# site 7\n"
            "! another comment\n"
            "  segment-id = ${SITE_SEGMENT}\n"
            "customer-id : C-\\u0041${suffix}\n"
            "suffix=${UNSET_VARIABLE_FOR_OSTRELAY}9\n"
            "postcode\tAB1 \\\n"
            "    2CD  \n"
        )
        site, server, run = self.run_with(identity, env={"SITE_SEGMENT": "SEG from env"})
        self.assertEqual(run.log[:4], identity_lines(site.dir, "SEG from env", "C-A9", "AB1 2CD  "))
        self.assertEqual(server.raw_requests(), [
            job_request(server.port, b"{}", segment="SEG from env", customer="C-A9",
                        postcode="AB1 2CD"),
        ])

    def test_non_ascii_values_go_out_unchanged(self):
        site, server, run = self.run_with("segment-id=Zürich\ncustomer-id=\\u00e9\npostcode=ÅB 1\n")
        self.assertEqual(run.log[:4], identity_lines(site.dir, "Zürich", "é", "ÅB 1"))
        self.assertEqual(server.raw_requests(), [
            job_request(server.port, b"{}", segment="Zürich", customer="é", postcode="ÅB 1"),
        ])


if __name__ == "__main__":
    unittest.main()
