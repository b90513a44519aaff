/*
 * Pins down how a failed transfer is sorted into a Cause, from nothing but values in a table: no
 * transfer runs here. CurlCause weighs three inputs together, libcurl's code, its text and the
 * proxy's answer to CONNECT, because one code can stand for several classes. ProxyRefusalCause
 * takes the answer alone and is checked by itself, since CurlTransport::Exchange also calls it
 * directly when replies.page_dropped() or replies.repeated() holds. The rows do not depend on one
 * another, so their order carries no meaning.
 */
#include "libcurl/curl_cause.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrelay::curl {
namespace {

// One row per way a request fails, with the code and text libcurl (on
// OpenSSL or Schannel) gives it, and the launcher's decision on its class.
TEST(CurlCause, ClassifiesEachFailure) {
  // CURLE_SSL_CONNECT_ERROR shows why the text matters: with "Connection reset by peer" in it the
  // row expects kConnectionLost, with "SSL connect error" kTls. A change to how texts are matched
  // needs a row on both sides of the line it draws.
  const struct {
    CURLcode code;
    const char* text;
    // 0 where no answer to CONNECT is given. The code can outrank the answer: 407 gives kOther
    // with CURLE_RECV_ERROR, but kTimeout with CURLE_OPERATION_TIMEDOUT.
    long proxy_answer;
    Cause cause;
  } cases[] = {
      // Resolving and connecting.
      {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: cloudservices.plinthwise.com", 0,
       Cause::kResolve},
      {CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: proxy.site.local", 0,
       Cause::kResolve},
      {CURLE_COULDNT_CONNECT,
       "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", 0,
       Cause::kConnect},
      {CURLE_OPERATION_TIMEDOUT,
       "Failed to connect to cloudservices.plinthwise.com port 443 after 21038 ms: Timed out", 0,
       Cause::kTimeout},
      {CURLE_OPERATION_TIMEDOUT, "Resolving timed out after 30012 milliseconds", 0,
       Cause::kTimeout},
      {CURLE_OPERATION_TIMEDOUT, "Connection timed out after 30001 milliseconds", 0,
       Cause::kTimeout},
      {CURLE_OPERATION_TIMEDOUT, "Proxy CONNECT aborted due to timeout", 407, Cause::kTimeout},
      // A proxy's answer to CONNECT: could not reach the service, or refused.
      {CURLE_RECV_ERROR, "CONNECT tunnel failed, response 502", 502, Cause::kConnect},
      {CURLE_RECV_ERROR, "CONNECT tunnel failed, response 503", 503, Cause::kConnect},
      {CURLE_RECV_ERROR, "CONNECT tunnel failed, response 504", 504, Cause::kConnect},
      {CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407", 407, Cause::kOther},
      {CURLE_RECV_ERROR, "CONNECT tunnel failed, response 403", 403, Cause::kOther},
      {CURLE_RECV_ERROR, "CONNECT tunnel failed, response 500", 500, Cause::kOther},
      {CURLE_RECV_ERROR, "Proxy CONNECT aborted", 0, Cause::kOther},
      {CURLE_PROXY, "User was rejected by the SOCKS5 server (1 1).", 0, Cause::kOther},
      // The TLS handshake: cut under it, or refused for good.
      {CURLE_SSL_CONNECT_ERROR,
       "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:443 ", 0,
       Cause::kConnectionLost},
      {CURLE_SSL_CONNECT_ERROR,
       "OpenSSL SSL_connect: Connection reset by peer in connection to 127.0.0.1:443 ", 0,
       Cause::kConnectionLost},
      {CURLE_SSL_CONNECT_ERROR, "schannel: failed to receive handshake, SSL/TLS connection failed",
       0, Cause::kConnectionLost},
      {CURLE_SSL_CONNECT_ERROR, "error:0A00042E:SSL routines::tlsv1 alert protocol version", 0,
       Cause::kTls},
      {CURLE_SSL_CONNECT_ERROR, "SSL connect error", 0, Cause::kTls},
      {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate", 0,
       Cause::kTls},
      {CURLE_PEER_FAILED_VERIFICATION,
       "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued by an "
       "authority that is not trusted.",
       0, Cause::kTls},
      {CURLE_SSL_CACERT_BADFILE, "error setting certificate file: /x", 0, Cause::kTls},
      // Resets and cuts.
      {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", 0, Cause::kConnectionLost},
      {CURLE_RECV_ERROR, "Recv failure: Connection was reset", 0, Cause::kConnectionLost},
      {CURLE_SEND_ERROR, "Send failure: Broken pipe", 0, Cause::kConnectionLost},
      {CURLE_SEND_ERROR, "Send failure: Connection reset by peer", 0, Cause::kConnectionLost},
      {CURLE_GOT_NOTHING, "Empty reply from server", 0, Cause::kConnectionLost},
      {CURLE_PARTIAL_FILE, "transfer closed with 73 bytes remaining to read", 0,
       Cause::kConnectionLost},
      {CURLE_RECV_ERROR, "Failure when receiving data from the peer", 0, Cause::kOther},
      // Anything else is final.
      {CURLE_HTTP2_STREAM, "HTTP/2 stream 1 was not closed cleanly: INTERNAL_ERROR (err 2)", 0,
       Cause::kOther},
      {CURLE_TOO_MANY_REDIRECTS, "Maximum (0) redirects followed", 0, Cause::kOther},
      {CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed", 0, Cause::kOther},
      {CURLE_OUT_OF_MEMORY, "Out of memory", 0, Cause::kOther},
      {CURLE_ABORTED_BY_CALLBACK, "Callback aborted", 0, Cause::kOther},
      {CURLE_OK, "", 0, Cause::kOther},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the loop go on past a wrong row, so one run shows them all;
    // the text tells which row failed.
    EXPECT_EQ(CurlCause(c.code, c.text, c.proxy_answer), c.cause) << c.text;
  }
}

TEST(CurlCause, ProxyRefusals) {
  for (long answer : {502L, 503L, 504L}) EXPECT_EQ(ProxyRefusalCause(answer), Cause::kConnect);
  // 501 and 505 are the neighbours of 502 to 504, so a range one too wide at either end fails
  // here, as does a rule that takes in the whole 5xx class. 0, no answer at all, must not count as
  // an unreachable service.
  for (long answer : {0L, 400L, 403L, 407L, 500L, 501L, 505L}) {
    EXPECT_EQ(ProxyRefusalCause(answer), Cause::kOther) << answer;
  }
}

}  // namespace
}  // namespace ostrelay::curl
