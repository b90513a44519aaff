#include "task/classify.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrelay::task {
namespace {

constexpr char kJob[] = "Error getting upload details from cloud service: ";
constexpr char kUpload[] = "Error uploading to VQT: ";
constexpr char kPost[] = R"(Post "https://cloudservices.plinthwise.com/api/job/create": )";
constexpr char kPut[] = R"(Put "https://vqtuk.blob.core.windows.net/in/site.bin": )";
constexpr char kPatch[] = R"(Patch "https://vqtuk.blob.core.windows.net/in/site.bin": )";

std::string Job(const std::string& rest) { return kJob + rest; }
std::string Upload(const std::string& rest) { return kUpload + rest; }

// One row per line the program writes as its last, from the troubleshooting
// table of the guide and the end-to-end suites.
TEST(IsTransient, ClassifiesEachDocumentedLine) {
  const struct {
    std::string line;
    bool transient;
  } cases[] = {
      // Resolving and connecting.
      {Job(kPost + std::string("Could not resolve host: cloudservices.plinthwise.com")), true},
      {Job(kPost + std::string("Could not resolve proxy: proxy.site.local")), true},
      {Job(kPost + std::string("Failed to connect to 127.0.0.1 port 9 after 0 ms: "
                               "Couldn't connect to server")),
       true},
      {Job(kPost + std::string("Failed to connect to cloudservices.plinthwise.com port 443 "
                               "after 21038 ms: Timed out")),
       true},
      {Upload(kPut + std::string("Failed to connect to vqtuk.blob.core.windows.net port 443 after "
                                 "5 ms: Couldn't connect to server")),
       true},
      // The set-up bound, a proxy that could not reach the service.
      {Job(kPost + std::string("Resolving timed out after 30012 milliseconds")), true},
      {Job(kPost + std::string("Connection timed out after 30001 milliseconds")), true},
      {Job(kPost + std::string("Proxy CONNECT aborted due to timeout")), true},
      {Job(kPost + std::string("CONNECT tunnel failed, response 502")), true},
      {Job(kPost + std::string("CONNECT tunnel failed, response 503")), true},
      {Job(kPost + std::string("CONNECT tunnel failed, response 504")), true},
      // The TLS handshake: its bound, a cut.
      {Job(kPost + std::string("net/http: TLS handshake timeout")), true},
      {Job(kPost + std::string("schannel: failed to receive handshake, SSL/TLS connection failed")),
       true},
      {Job(kPost + std::string("OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to "
                               "127.0.0.1:443 ")),
       true},
      {Job(kPost + std::string("OpenSSL SSL_connect: Connection reset by peer in connection to "
                               "127.0.0.1:443 ")),
       true},
      // Resets and cuts, the stall bound.
      {Job(kPost + std::string("Recv failure: Connection reset by peer")), true},
      {Job(kPost + std::string("Recv failure: Connection was reset")), true},
      {Job(kPost + std::string("Send failure: Broken pipe")), true},
      {Job(kPost + std::string("Send failure: Connection reset by peer")), true},
      {Job(kPost + std::string("Empty reply from server")), true},
      {Job("transfer closed with 73 bytes remaining to read"), false},  // not a request's text
      {Job(kPost + std::string("transfer closed with 73 bytes remaining to read")), true},
      {Job(kPost + std::string("no data sent or received for 2m0s")), true},
      {Upload(kPatch + std::string("no data sent or received for 10m0s")), true},
      {Upload(kPatch + std::string("Recv failure: Connection reset by peer")), true},
      {Upload(kPatch + std::string("Empty reply from server")), true},
      {Upload(kPut + std::string("Send failure: Connection reset by peer")), true},
      // After a redirect, the method and address of the last request.
      {Job(R"(Get "https://cloudservices.plinthwise.com/v2/create": Empty reply from server)"),
       true},
      {Job(R"(Post "https://x/a\"b": Empty reply from server)"), true},
      // Job statuses.
      {Job("received 408 response from VQT service, but expected 200"), true},
      {Job("received 429 response from VQT service, but expected 200"), true},
      {Job("received 500 response from VQT service, but expected 200"), true},
      {Job("received 502 response from VQT service, but expected 200"), true},
      {Job("received 503 response from VQT service, but expected 200"), true},
      {Job("received 504 response from VQT service, but expected 200"), true},
      {Job("received 400 response from VQT service, but expected 200"), false},
      {Job("received 401 response from VQT service, but expected 200"), false},
      {Job("received 403 response from VQT service, but expected 200"), false},
      {Job("received 404 response from VQT service, but expected 200"), false},
      {Job("received 405 response from VQT service, but expected 200"), false},
      {Job("received 501 response from VQT service, but expected 200"), false},
      {Job("received 407 response from VQT service, but expected 200"), false},
      // Flush statuses.
      {Upload("received status 408 at the end of upload"), true},
      {Upload("received status 429 at the end of upload"), true},
      {Upload("received status 500 at the end of upload"), true},
      {Upload("received status 502 at the end of upload"), true},
      {Upload("received status 503 at the end of upload"), true},
      {Upload("received status 504 at the end of upload"), true},
      {Upload("received status 400 at the end of upload"), false},
      {Upload("received status 401 at the end of upload"), false},
      {Upload("received status 403 at the end of upload"), false},
      {Upload("received status 404 at the end of upload"), false},
      {Upload("received status 201 at the end of upload"), false},
      // Proxy log-on refused, whatever the cause inside.
      {Job(kPost + std::string("CONNECT tunnel failed, response 407")), false},
      {Job(kPost + std::string("CONNECT tunnel failed, response 403")), false},
      {Job(kPost + std::string("proxy log-on refused (tried: Negotiate, NTLM; offered: Negotiate, "
                               "NTLM): CONNECT tunnel failed, response 407")),
       false},
      {Job(kPost + std::string("proxy log-on refused (tried: none; offered: Digest): "
                               "CONNECT tunnel failed, response 407")),
       false},
      {Job(kPost + std::string("User was rejected by the SOCKS5 server (1 1).")), false},
      // Certificates, redirects, addresses, replies that are no job.
      {Job(kPost + std::string("SSL certificate problem: self-signed certificate")), false},
      {Job(kPost + std::string("schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate "
                               "chain was issued by an authority that is not trusted.")),
       false},
      {Job(kPost + std::string("stopped after 10 redirects")), false},
      {Job(kPost + std::string("redirect from https to http refused")), false},
      {Job(R"(Post "": unsupported protocol scheme "")"), false},
      {Job(R"(parse "htp:/x": missing protocol scheme)"), false},
      {Job("job reply exceeds 1 MiB"), false},
      {Job("invalid character '<' looking for beginning of value"), false},
      {Job("unexpected EOF"), false},
      {Job(kPost + std::string("refusing to use HTTP_PROXY value in CGI environment; see "
                               "golang.org/s/cgihttpproxy")),
       false},
      // The site file, the settings, the metadata and input files.
      {R"(Error opening properties file: open C:\Program Files\ostrelay\vqt-uk.id: The system )"
       "cannot find the file specified.",
       false},
      {"Error opening properties file: properties: Line 3: invalid unicode literal", false},
      {R"(Error: 'segment-id' not found in file C:\Program Files\ostrelay\vqt-uk.id)", false},
      {R"(Error: invalid value "System" for property proxy.source in file C:\x\ostrelay.properties, )"
       "accepted values: environment, system",
       false},
      {R"(Error reading metadata file D:\m.json: open D:\m.json: The system cannot find the )"
       "path specified.",
       false},
      {R"(Error reading metadata file D:\m.json: read D:\m.json: Not enough memory resources are )"
       "available to process this command.",
       false},
      {Upload(R"(GetFileAttributesEx D:\in.bin: The system cannot find the file specified.)"),
       false},
      {Upload(R"(open D:\in.bin: Access is denied.)"), false},
      {Upload("read NUL: not a regular file"), false},
      {"Unable to determine binary directory: The filename or extension is too long.", false},
      {"Error: out of memory", false},
      // Success, the usage text, nothing.
      {R"(Successfully uploaded file D:\in.bin to VQT UK)", false},
      {"flag provided but not defined: -nosuch", false},
      {"    \tVerify the MD5Sum of the file uploaded to VQT", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTransient(c.line), c.transient) << c.line;
    // As the log shows it: a time stamp before, a line end after.
    EXPECT_EQ(IsTransient("2026/12/16 02:30:04 " + c.line + "\r\n"), c.transient) << c.line;
  }
}

// The texts are matched where they stand, not anywhere in the line.
TEST(IsTransient, MatchesOnlyWhereTheTextStands) {
  const std::string lines[] = {
      "Segment ID: Error getting upload details from cloud service: received 503 response from "
      "VQT service, but expected 200",
      Job("received 503 response from VQT service, but expected 200 "),
      Job("received 5030 response from VQT service, but expected 200"),
      Job("received +503 response from VQT service, but expected 200"),
      Upload("received status 503 at the end of upload, twice"),
      Job(R"(Post "https://x/": )"),
      Job(R"(Post "https://x/Empty reply from server)"),
      Job(R"(Post "https://x/"Empty reply from server)"),
      Job(R"(Post https://x/: Empty reply from server)"),
      Job(R"(Patch "https://x/": Empty reply from server)"),
      Upload(R"(Post "https://x/": Empty reply from server)"),
      Job(kPost + std::string("Certificate: Empty reply from server")),
      "2026/12/16 02:30:04 2026/12/16 02:30:04 " +
          Job("received 503 response from VQT service, but expected 200"),
  };
  for (const auto& line : lines) EXPECT_FALSE(IsTransient(line)) << line;
}

}  // namespace
}  // namespace ostrelay::task
