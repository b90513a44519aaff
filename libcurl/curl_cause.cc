#include "libcurl/curl_cause.h"

#include <array>

namespace ostrelay::curl {
namespace {

// A TLS set-up whose connection was cut or reset under it, as OpenSSL and
// Schannel word it; any other failed set-up is a lasting TLS fault (a
// protocol or cipher refusal).
constexpr std::array<std::string_view, 3> kHandshakeCut = {
    "OpenSSL SSL_connect: SSL_ERROR_SYSCALL",
    "OpenSSL SSL_connect: Connection reset by peer",
    "schannel: failed to receive handshake",
};

// A receive that the connection's reset or close failed; libcurl gives the
// same code to a proxy's refusal of CONNECT and to HTTP faults it found.
constexpr std::string_view kReceiveFailed = "Recv failure: ";
constexpr std::string_view kTunnelRefused = "CONNECT tunnel failed, response ";

Cause TlsSetupCause(std::string_view text) {
  for (std::string_view cut : kHandshakeCut) {
    if (text.starts_with(cut)) return Cause::kConnectionLost;
  }
  return Cause::kTls;
}

Cause ReceiveCause(std::string_view text, long proxy_answer) {
  if (text.starts_with(kReceiveFailed)) return Cause::kConnectionLost;
  if (text.starts_with(kTunnelRefused)) return ProxyRefusalCause(proxy_answer);
  return Cause::kOther;
}

}  // namespace

Cause ProxyRefusalCause(long proxy_answer) {
  switch (proxy_answer) {
    case 502:
    case 503:
    case 504:
      return Cause::kConnect;
    default:
      return Cause::kOther;
  }
}

Cause CurlCause(CURLcode code, std::string_view text, long proxy_answer) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Cause::kResolve;
    case CURLE_COULDNT_CONNECT:
      return Cause::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return Cause::kTimeout;
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return Cause::kConnectionLost;
    case CURLE_RECV_ERROR:
      return ReceiveCause(text, proxy_answer);
    case CURLE_SSL_CONNECT_ERROR:
      return TlsSetupCause(text);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return Cause::kTls;
    default:
      return Cause::kOther;
  }
}

}  // namespace ostrelay::curl
