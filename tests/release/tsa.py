"""A throwaway RFC 3161 time-stamp server on loopback for the signing tests.

  TimeStampServer(folder, ca_key, ca_cert)  makes a TSA certificate under the
  given test root in folder and answers POSTs of application/timestamp-query
  with `openssl ts -reply`; url says where, queries counts the requests.
"""

import http.server
import os
import subprocess
import threading

CONFIG = """[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {folder}/tsa.serial
crypto_device = builtin
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
[ext]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
"""


def run(*argv):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


class TimeStampServer:
    def __init__(self, folder, ca_key, ca_cert):
        self.folder = folder
        self.queries = 0
        config = os.path.join(folder, "tsa.cnf")
        with open(config, "w") as f:
            f.write(CONFIG.format(folder=folder))
        with open(os.path.join(folder, "tsa.serial"), "w") as f:
            f.write("01\n")
        key, csr, cert = (os.path.join(folder, n) for n in ("tsa.key", "tsa.csr", "tsa.pem"))
        run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
            "-subj", "/CN=ostrelay test TSA")
        run("openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-set_serial", "7",
            "-days", "2", "-out", cert, "-extfile", config, "-extensions", "ext")
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                query = os.path.join(folder, "query.tsq")
                with open(query, "wb") as f:
                    f.write(body)
                reply = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", config, "-queryfile", query,
                     "-chain", ca_cert],
                    stdin=subprocess.DEVNULL, capture_output=True)
                server.queries += 1
                if reply.returncode != 0 or self.headers.get("Content-Type") != "application/timestamp-query":
                    self.send_error(400)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply.stdout)))
                self.end_headers()
                self.wfile.write(reply.stdout)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
