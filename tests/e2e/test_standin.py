"""Deliveries through the stand-in cloud, and the stand-in's own storage rules
(the demo and manual runs rely on them)."""

import http.client
import json
import os
import shutil
import socket
import tempfile
import unittest

from support.binary import Site, identity_lines
from support.identity import API_KEY, settings_for
from support.standin import Standin


def out_dir(test):
    path = tempfile.mkdtemp(prefix="ostrelay-standin-")
    test.addCleanup(shutil.rmtree, path, ignore_errors=True)
    return path


class DeliveryThroughStandin(unittest.TestCase):
    def test_files_land_byte_identical(self):
        cloud = Standin(self, out_dir(self), "--api-key", API_KEY)
        site = Site(self, settings=settings_for(cloud.url))
        site.write("m.json", '{"kind": "daily"}')
        for name, content in [("big.bin", os.urandom(3 << 20) + b"\r\n"), ("empty.bin", b"")]:
            with self.subTest(name=name):
                before = set(cloud.deliveries())
                site.write(name, content)
                run = site.run("-metadata", "m.json", "-input", name, "-key", API_KEY)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.log, identity_lines(site.dir) + [
                    "Successfully uploaded file %s to VQT UK" % name])
                landed = sorted(set(cloud.deliveries()) - before)
                self.assertEqual(len(landed), 1, cloud.log())
                with open(landed[0], "rb") as f:
                    self.assertTrue(f.read() == content, "the delivered file differs")
                job_dir = os.path.dirname(landed[0])
                with open(os.path.join(job_dir, "metadata"), "rb") as f:
                    self.assertEqual(f.read(), b'{"kind": "daily"}')
                with open(os.path.join(job_dir, "job.json")) as f:
                    job = json.load(f)
                self.assertEqual((job["segment-id"], job["customer-id"], job["postcode"]),
                                 ("SEG-7", "CUST-42", "AB1 2CD"))
        log = cloud.log()
        self.assertNotIn(API_KEY, log)
        self.assertIn("sig=***", log)

    def test_wrong_key_is_refused(self):
        cloud = Standin(self, out_dir(self), "--api-key", API_KEY)
        site = Site(self, settings=settings_for(cloud.url))
        site.write("m.json", "{}")
        site.write("in.bin", "x")
        run = site.run("-metadata", "m.json", "-input", "in.bin", "-key", "wrong")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log[-1], "Error getting upload details from cloud service: "
                                      "received 401 response from VQT service, but expected 200")
        self.assertEqual(cloud.deliveries(), [])


class StandinStorageRules(unittest.TestCase):
    """Talks to the stand-in directly over one keep-alive connection."""

    def setUp(self):
        self.cloud = Standin(self, out_dir(self))
        self.conn = http.client.HTTPConnection("127.0.0.1", self.cloud.port, timeout=10)
        self.addCleanup(self.conn.close)
        status, body = self.request("POST", "/api/job/create", b"{}", {"Authorization": ""})
        self.assertEqual(status, 200)
        job = json.loads(body)
        self.target = job["FileUploadUrl"][len(self.cloud.url):] + "?" + job["Sas"]

    def request(self, method, target, body=None, fields=None):
        self.conn.request(method, target, body, fields or {})
        response = self.conn.getresponse()
        return response.status, response.read()

    def test_sequence_of_statuses(self):
        t = self.target
        steps = [
            ("PATCH", t + "&action=append&position=0", b"x", 404),  # not created yet
            ("PUT", t + "&resource=file", None, 201),
            ("PUT", t.replace("sig=", "sig=X") + "&resource=file", None, 403),
            ("PUT", t.split("?")[0] + "?resource=file", None, 403),
            ("PATCH", t + "&action=append&position=0", b"hello ", 202),
            ("PATCH", t + "&action=append&position=3", b"gap", 409),
            ("PATCH", t + "&action=append&position=6", b"world", 202),
            ("PATCH", t + "&action=flush&position=5&close=true", b"", 400),
            ("PATCH", t + "&action=flush&position=11&close=true", b"", 200),
            ("PATCH", t + "&action=append&position=11", b"!", 202),
            ("PATCH", t + "&action=flush&position=12&close=true", b"", 200),
            ("PATCH", t + "&action=rename", b"", 400),
        ]
        for method, target, body, status in steps:
            with self.subTest(method=method, target=target):
                self.assertEqual(self.request(method, target, body)[0], status)
        (landed,) = self.cloud.deliveries()
        with open(landed, "rb") as f:
            self.assertEqual(f.read(), b"hello world!")

    def test_bad_input_does_not_stop_the_server(self):
        for raw in [b"GARBAGE\r\n\r\n", b"PATCH /x HTTP/1.1\r\nContent-Length: zz\r\n\r\n",
                    b"POST /api/job/create HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort",
                    b"\xff\xfe\x00\r\n\r\n"]:
            with socket.create_connection(("127.0.0.1", self.cloud.port), timeout=10) as s:
                s.sendall(raw)
                s.shutdown(socket.SHUT_WR)
                while s.recv(65536):
                    pass
        self.assertEqual(self.request("PUT", self.target + "&resource=file")[0], 201)
        self.assertNotIn("Traceback", self.cloud.log())


if __name__ == "__main__":
    unittest.main()
