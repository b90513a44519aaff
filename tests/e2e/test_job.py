"""The job request to the cloud service and what the binary makes of the reply."""

import unittest

from support.binary import Site, identity_lines
from support.identity import API_KEY, IDENTITY, SAS, settings_for
from support.messages import agent_line, gzip_reply, job_reply, reply, wire
from support.server import Server

from e2ekit import create_request, job_request

JOB_ERROR = "Error getting upload details from cloud service: "


def run_job(test, replies, metadata=b"{}", args=()):
    """Runs against a recorder that plays replies; returns (site, server, run)."""
    server = Server(test, replies)
    site = Site(test, settings=settings_for(server.base))
    site.write("m.json", metadata)
    site.write("in.bin", b"payload")
    run = site.run("-metadata", "m.json", "-input", "in.bin", *args)
    return site, server, run


class JobRequest(unittest.TestCase):
    def test_exact_request(self):
        metadata = b'{"file":"in.bin"}\r\n\x00\xff binary too'
        site, server, run = run_job(self, [reply(500)], metadata, ["-key", API_KEY])
        self.assertEqual(server.raw_requests(), [
            b"POST /api/job/create HTTP/1.1\r\n"
            b"Host: 127.0.0.1:%d\r\n"
            b"%b\r\n"
            b"Content-Length: %d\r\n"
            b"Authorization: k3y-S3cret-Value\r\n"
            b"X-Postcode: AB1 2CD\r\n"
            b"X-Vqt-Uk-Customer-Id: CUST-42\r\n"
            b"X-Vqt-Uk-Segment-Id: SEG-7\r\n"
            b"Accept-Encoding: gzip\r\n"
            b"\r\n" % (server.port, agent_line().encode(), len(metadata)) + metadata
        ])
        self.assertNotIn(API_KEY, run.stderr)

    def test_empty_metadata_and_key_still_send_their_fields(self):
        _, server, _ = run_job(self, [reply(500)], b"")
        self.assertEqual(server.raw_requests(), [job_request(server.port, b"", key="")])

    def test_key_blanks_are_trimmed_on_the_wire(self):
        _, server, _ = run_job(self, [reply(500)], b"{}", ["-key", " \tkey with inner blank \t"])
        self.assertEqual(server.raw_requests(),
                         [job_request(server.port, b"{}", key="key with inner blank")])


class JobFailures(unittest.TestCase):
    """Each case: the canned reply to the job request, and the error after
    "Error getting upload details from cloud service: ". No storage request follows."""

    def test_status_other_than_200(self):
        cases = [
            (reply(500, "oops"), "received 500 response from VQT service, but expected 200"),
            (job_reply("http://127.0.0.1:1/x", status=201),
             "received 201 response from VQT service, but expected 200"),
            (reply(204), "received 204 response from VQT service, but expected 200"),
            (reply(404), "received 404 response from VQT service, but expected 200"),
            (reply(307), "received 307 response from VQT service, but expected 200"),
        ]
        self.check(cases)

    def test_reply_that_cannot_be_decoded(self):
        cases = [
            (reply(200, ""), "EOF"),
            (reply(200, " \r\n\t"), "EOF"),
            (reply(200, '{"FileUploadUrl": "http://x'), "unexpected EOF"),
            (gzip_reply(200, '{"Sas": '), "unexpected EOF"),
        ]
        self.check(cases)

    def test_malformed_or_mistyped_json_names_what_it_found(self):
        """The reader's own texts; the case lists words they must contain."""
        cases = [
            (reply(200, '{"FileUploadUrl": 5, "Sas": "s"}'),
             ["number", "UploadDetails", "FileUploadUrl", "string"]),
            (reply(200, '{"FileUploadUrl": "u", "Sas": true}'),
             ["bool", "UploadDetails", "Sas", "string"]),
            (reply(200, '[{"FileUploadUrl": "u"}]'), ["array", "UploadDetails"]),
            (reply(200, '"text"'), ["string", "UploadDetails"]),
            (reply(200, "{#}"), ["#"]),
            (reply(200, b'\xef\xbb\xbf{"Sas": "s"}'), []),
        ]
        for answer, words in cases:
            with self.subTest(reply=answer):
                site, server, run = run_job(self, [answer])
                self.assertEqual(run.status, 1)
                log = run.log
                self.assertEqual(log[:4], identity_lines(site.dir))
                self.assertEqual(len(log), 5)
                self.assertTrue(log[4].startswith(JOB_ERROR), log[4])
                for word in words:
                    self.assertIn(word, log[4][len(JOB_ERROR):])
                self.assertEqual(len(server.requests), 1)

    def check(self, cases):
        for answer, error in cases:
            with self.subTest(reply=answer):
                site, server, run = run_job(self, [answer])
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log, identity_lines(site.dir) + [JOB_ERROR + error])
                self.assertEqual(len(server.requests), 1)


class JobReplyForms(unittest.TestCase):
    """Replies that decode: the case gives the reply body (URL standing for the
    storage address on the recorder) and the upload target the create request
    must carry."""

    def test_reply_forms(self):
        cases = [
            ('{"FileUploadUrl": "URL", "Sas": "%s"}' % SAS, "/f?" + SAS, None),
            ('{"fileuploadurl": "URL", "SAS": "a=1"}', "/f?a=1", None),
            ('{"Sas": "first", "FileUploadUrl": "URL", "sas": "later"}', "/f?later", None),
            ('{"Extra": [1, {"x": null}], "FileUploadUrl": "URL", "Sas": "s=1", "N": 2.5e3}',
             "/f?s=1", None),
            ('{"FileUploadUrl": "URL", "Sas": null}', "/f?", None),
            ('\r\n {"FileUploadUrl": "URL", "Sas": "s=1"} trailing {garbage', "/f?s=1", None),
            # A long tail is not read to its end; the storage requests then
            # take a new connection.
            ('{"FileUploadUrl": "URL", "Sas": "s=1"}' + "]" * (1 << 20), "/f?s=1", None),
            ('{"FileUploadUrl": "URL", "Sas": "s=1"}', "/f?s=1", "gzip"),
            ('{"FileUploadUrl": "URL", "Sas": "s=1"}', "/f?s=1", "GZIP"),
        ]
        for body, target, encoding in cases:
            with self.subTest(body=body, encoding=encoding):
                server = Server(self)
                text = body.replace("URL", server.base + "/f")
                if encoding:
                    job = gzip_reply(200, text, [])
                    job = job.replace(b"Content-Encoding: gzip", b"Content-Encoding: " + encoding.encode())
                else:
                    job = reply(200, text)
                server.script = [job, reply(201), reply(202), reply(200)]
                site = Site(self, settings=settings_for(server.base))
                site.write("m.json", "{}")
                site.write("in.bin", b"x")
                run = site.run("-metadata", "m.json", "-input", "in.bin")
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.log[-1], "Successfully uploaded file in.bin to VQT UK")
                self.assertEqual(len(server.requests), 4)
                self.assertEqual(server.requests[1].raw, create_request(server.port, target))

    def test_null_or_empty_reply_leaves_the_details_empty(self):
        for body in ("null", "{}", '{"FileUploadUrl": null}'):
            with self.subTest(body=body):
                site, server, run = run_job(self, [reply(200, body)])
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log, identity_lines(site.dir) + [
                    'Error uploading to VQT: Put "": unsupported protocol scheme ""'])
                self.assertEqual(len(server.requests), 1)


class JobRedirects(unittest.TestCase):
    """The job request through redirects: the follow-up's method, body and
    fields, and the status of the last response deciding."""

    def follow_up(self, port, method, target, metadata, key=API_KEY, referer=None):
        body = metadata if method == "POST" else b""
        length = ["Content-Length: %d" % len(metadata)] if method == "POST" else []
        auth = ["Authorization: " + key] if key is not None else []
        return wire(
            "%s %s HTTP/1.1" % (method, target),
            "Host: 127.0.0.1:%d" % port,
            agent_line(),
            *length,
            *auth,
            "Referer: " + (referer or "http://127.0.0.1:%d/api/job/create" % port),
            "X-Postcode: AB1 2CD",
            "X-Vqt-Uk-Customer-Id: CUST-42",
            "X-Vqt-Uk-Segment-Id: SEG-7",
            "Accept-Encoding: gzip",
            body=body,
        )

    def test_methods_and_bodies_of_follow_ups(self):
        """301-303 become a GET without body; 307 and 308 repeat the POST with
        the same bytes. The follow-up's reply is the one decoded."""
        metadata = b'{"site": "SEG-7"}'
        for status, method in [(301, "GET"), (302, "GET"), (303, "GET"), (307, "POST"),
                               (308, "POST")]:
            with self.subTest(status=status):
                server = Server(self)
                server.script = [reply(status, "moved", [("Location", "/v2/jobs?x=1")]),
                                  job_reply(server.base + "/f", "s=1"),
                                  reply(201), reply(202), reply(200)]
                site = Site(self, settings=settings_for(server.base))
                site.write("m.json", metadata)
                site.write("in.bin", b"x")
                run = site.run("-metadata", "m.json", "-input", "in.bin", "-key", API_KEY)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(server.requests[0].raw,
                                 job_request(server.port, metadata, key=API_KEY))
                self.assertEqual(server.requests[1].raw,
                                 self.follow_up(server.port, method, "/v2/jobs?x=1", metadata))
                self.assertEqual(server.requests[2].raw, create_request(server.port, "/f?s=1"))

    def test_key_goes_only_to_the_same_host_and_port(self):
        other = Server(self, [reply(500)])
        first = Server(self, [reply(307, "", [("Location", other.base + "/api/job/create")])])
        site = Site(self, settings=settings_for(first.base))
        site.write("m.json", b"{}")
        run = site.run("-metadata", "m.json", "-input", "in.bin", "-key", API_KEY)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log[-1], JOB_ERROR +
                         "received 500 response from VQT service, but expected 200")
        self.assertEqual(other.raw_requests(), [self.follow_up(
            other.port, "POST", "/api/job/create", b"{}", key=None,
            referer=first.base + "/api/job/create")])

    def test_redirects_that_fail(self):
        def looping(server):
            here = server.base + "/api/job/create"
            return [reply(302, "", [("Location", here)])] * 11, 10, \
                'Post "%s": stopped after 10 redirects' % here
        cases = [
            lambda s: ([reply(302)], 1,
                       'Post "%s/api/job/create": 302 response missing Location header' % s.base),
            lambda s: ([reply(303, "", [("Location", "http://[::1")])], 1,
                       'Post "%s/api/job/create": failed to parse Location header '
                       '"http://[::1": parse "http://[::1": ' % s.base),
            looping,
        ]
        for case in cases:
            server = Server(self)
            server.script, count, error = case(server)
            with self.subTest(error=error):
                site = Site(self, settings=settings_for(server.base))
                site.write("m.json", b"{}")
                run = site.run("-metadata", "m.json", "-input", "in.bin", "-key", API_KEY)
                self.assertEqual(run.status, 1)
                self.assertEqual(len(run.log), 5, run)
                self.assertTrue(run.log[4].startswith(JOB_ERROR + error), run.log[4])
                self.assertEqual(len(server.requests), count)
                self.assertNotIn(API_KEY, run.stderr)


class InvalidFieldValues(unittest.TestCase):
    """A control character in a value stops the request before anything goes
    out; the error names the field and never repeats the value."""

    def test_control_characters(self):
        cases = [
            ({"key": API_KEY + "\n"}, "Authorization"),
            ({"key": "\x01" + API_KEY}, "Authorization"),
            ({"identity": IDENTITY.replace("AB1 2CD", "AB1\x7f2CD")}, "X-Postcode"),
            ({"identity": IDENTITY.replace("CUST-42", "CUST\x1b42")}, "X-Vqt-Uk-Customer-Id"),
        ]
        for given, field in cases:
            with self.subTest(field=field, given=given):
                server = Server(self)
                site = Site(self, identity=given.get("identity", IDENTITY),
                            settings=settings_for(server.base))
                site.write("m.json", b"{}")
                run = site.run("-metadata", "m.json", "-input", "in.bin",
                               "-key", given.get("key", "plain"))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log[-1], JOB_ERROR + 'Post "%s/api/job/create": net/http: '
                                 'invalid header field value for "%s"' % (server.base, field))
                self.assertEqual(server.requests, [])
                self.assertNotIn(API_KEY, run.stderr)


if __name__ == "__main__":
    unittest.main()
