"""Injected faults, end to end: each ends the run with the identity lines and
exactly one error line naming the request (without its query string), exit
status 1, and no credential anywhere it does not belong (every run is swept).
The tables are in scenarios.py."""

import unittest

import scenarios
from faultkit import Kit, run_table


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kit = Kit(cls)

    def test_job_service_faults(self):
        run_table(self, self.kit, scenarios.JOB_FAULTS)

    def test_storage_service_faults(self):
        run_table(self, self.kit, scenarios.STORAGE_FAULTS)

    def test_servers_that_cannot_be_verified(self):
        run_table(self, self.kit, scenarios.TLS_FAULTS)

    def test_proxies_that_refuse(self):
        run_table(self, self.kit, scenarios.PROXY_FAULTS)

    def test_input_file_changes_during_the_upload(self):
        run_table(self, self.kit, scenarios.INPUT_CHANGES)

    def test_stall_bounds(self):
        run_table(self, self.kit, scenarios.STALLS)

    def test_https_is_never_redirected_to_http(self):
        run_table(self, self.kit, scenarios.DOWNGRADES)

    def test_files_that_are_not_regular_files(self):
        run_table(self, self.kit, scenarios.SPECIAL_FILES)


if __name__ == "__main__":
    unittest.main()
