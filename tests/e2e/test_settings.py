"""The settings file ostrelay.properties beside the binary: the service
address it names, and the fallback to the built-in default with its log line.

The default service must never be reached from a test. Runs that fall back
therefore pass an API key holding a control character, which makes the job
request fail before anything is sent; as a second guard the proxy variables
point at a loopback recorder, which must receive nothing."""

import os
import unittest

from support.binary import Site, identity_lines
from support.identity import settings_for
from support.server import Server

from e2ekit import DEFAULT_SERVICE_URL, job_request

BAD_KEY = "key\x01with-control"


class Fallback(unittest.TestCase):
    def test_fallback_lines(self):
        missing_key = ("Unable to find property cloud.service-url in file {dir}/ostrelay.properties, "
                       "will use default service URL: " + DEFAULT_SERVICE_URL)
        cases = [
            (None, "Error opening properties file: open {dir}/ostrelay.properties: "
                   "No such file or directory, will use default service URL " + DEFAULT_SERVICE_URL),
            ("", missing_key),
            ("# nothing here\nother.key=http://127.0.0.1:1\n", missing_key),
            ("Cloud.Service-Url=http://127.0.0.1:1\n", missing_key),
            ("=v\n", 'Error opening properties file: properties: Line 1: "v", '
                     "will use default service URL " + DEFAULT_SERVICE_URL),
            ("cloud.service-url=http://127.0.0.1:1\nother=${\n",
             "Error opening properties file: malformed expression, "
             "will use default service URL " + DEFAULT_SERVICE_URL),
            # The circular reference text ends with a line feed; the line goes on after it.
            ("cloud.service-url=${cloud.service-url}\n",
             "Error opening properties file: circular reference in:\n"
             "cloud.service-url=${cloud.service-url}\n"
             ", will use default service URL " + DEFAULT_SERVICE_URL),
        ]
        for settings, line in cases:
            with self.subTest(settings=settings):
                guard = Server(self)
                site = Site(self, settings=settings)
                site.write("m.json", "{}")
                env = {"HTTPS_PROXY": guard.base, "HTTP_PROXY": guard.base}
                run = site.run("-metadata", "m.json", "-key", BAD_KEY, env=env)
                self.assertEqual(run.status, 1)
                log = run.log
                self.assertEqual(log[:5], identity_lines(site.dir) + [line.replace("{dir}", site.dir)])
                self.assertEqual(len(log), 6)
                self.assertTrue(
                    log[5].startswith("Error getting upload details from cloud service: "), log[5])
                self.assertIn("Authorization", log[5])
                self.assertNotIn(BAD_KEY, run.stderr)
                self.assertEqual(guard.requests, [])


class SettingsThatDoNotLoad(unittest.TestCase):
    def test_a_run_without_key_stops_before_any_request(self):
        """A settings file that is there but does not load may name the key
        file: without -key the run logs the fallback line and stops, status 1,
        nothing sent. No settings file at all goes on to the default service
        as before (here into the guard proxy). Each case: the file (None: none;
        "dir": a folder of that name), and whether the run stops."""
        stop = ("Error: the API key file could not be read because the settings file "
                "{dir}/ostrelay.properties has an error")
        cases = [
            ("cloud.service-url=http://127.0.0.1:1\n"
             "cloud.api-key-file=${CREDENTIALS_DIRECTORY/api-key\n", True),
            ("cloud.api-key-file=${cloud.api-key-file}\n", True),
            ("=v\n", True),
            ("dir", True),
            (None, False),
        ]
        for settings, stops in cases:
            with self.subTest(settings=settings):
                guard = Server(self)
                site = Site(self, settings=None if settings == "dir" else settings)
                if settings == "dir":
                    os.mkdir(site.path("ostrelay.properties"))
                site.write("m.json", "{}")
                env = {"HTTPS_PROXY": guard.base, "HTTP_PROXY": guard.base}
                run = site.run("-metadata", "m.json", env=env)
                self.assertEqual(run.status, 1, run)
                log = run.log
                self.assertEqual(log[:4], identity_lines(site.dir))
                self.assertEqual(len(log), 6, run)
                self.assertTrue(log[4].startswith("Error opening properties file: "), log[4])
                self.assertTrue(log[4].endswith(", will use default service URL " +
                                                DEFAULT_SERVICE_URL), log[4])
                if stops:
                    self.assertEqual(log[5], stop.replace("{dir}", site.dir))
                    self.assertEqual(guard.requests, [])
                else:
                    self.assertTrue(
                        log[5].startswith("Error getting upload details from cloud service: "),
                        log[5])
                    self.assertEqual(len(guard.requests), 1)


class ServiceAddress(unittest.TestCase):
    def test_unusable_addresses_fail_before_sending(self):
        """The value is used as it is, an empty one included: no fallback line."""
        cases = [
            ("", 'Post "/api/job/create": unsupported protocol scheme ""'),
            ("ftp://127.0.0.1:1", 'Post "ftp://127.0.0.1:1/api/job/create": '
                                  'unsupported protocol scheme "ftp"'),
            ("http://", 'Post "http:///api/job/create": http: no Host in request URL'),
            # Blanks at the end of the value line stay in the address.
            ("http://127.0.0.1:1  ", 'parse "http://127.0.0.1:1  /api/job/create": '
                                     'invalid port ":1  " after host'),
        ]
        for url, error in cases:
            with self.subTest(url=url):
                guard = Server(self)
                site = Site(self, settings=settings_for(url))
                site.write("m.json", "{}")
                env = {"HTTPS_PROXY": guard.base, "HTTP_PROXY": guard.base}
                run = site.run("-metadata", "m.json", env=env)
                self.assertEqual(run.status, 1)
                self.assertEqual(
                    run.log,
                    identity_lines(site.dir)
                    + ["Error getting upload details from cloud service: " + error],
                )
                self.assertEqual(guard.requests, [])

    def test_address_is_joined_with_the_request_path_as_it_is(self):
        """Each case: the settings value (PORT replaced) and the request path sent."""
        cases = [
            ("http://127.0.0.1:PORT", "/api/job/create"),
            ("http://127.0.0.1:PORT/", "//api/job/create"),
            ("http://127.0.0.1:PORT/vqt/v2", "/vqt/v2/api/job/create"),
            ("http://127.0.0.1:PORT/x  ", "/x%20%20/api/job/create"),
            ("http://127.0.0.1:PORT/base?tenant=7", "/base?tenant=7/api/job/create"),
            ("${OSTRELAY_TEST_SERVICE}", "/api/job/create"),
            ("http\\://127.0.0.1\\:PORT", "/api/job/create"),
        ]
        for value, path in cases:
            with self.subTest(value=value):
                server = Server(self)  # answers 500
                site = Site(self, settings=settings_for(value.replace("PORT", str(server.port))))
                site.write("m.json", "{}")
                run = site.run("-metadata", "m.json", env={"OSTRELAY_TEST_SERVICE": server.base})
                self.assertEqual(run.status, 1)
                self.assertEqual(run.log, identity_lines(site.dir) + [
                    "Error getting upload details from cloud service: "
                    "received 500 response from VQT service, but expected 200"])
                self.assertEqual(server.raw_requests(),
                                 [job_request(server.port, b"{}", path=path)])


if __name__ == "__main__":
    unittest.main()
