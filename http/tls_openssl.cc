// TLS on POSIX systems: libcurl on OpenSSL. Trust comes from OpenSSL's
// default verify paths, so SSL_CERT_FILE and SSL_CERT_DIR work as in any
// OpenSSL program; an info callback on each connection's context marks the
// start and end of handshakes.
#include <openssl/ssl.h>

#include "http/tls.h"

namespace ostrelay::http {
namespace {

// The client runs one transfer at a time (Do holds a lock), so one watch
// serves every connection. It is plain data: a connection that outlives the
// transfer that opened it may still report to it later.
struct HandshakeWatch {
  bool active = false;
  std::chrono::steady_clock::time_point start;
};
HandshakeWatch watch;

void OnTlsEvent(const SSL*, int where, int) {
  if (where & SSL_CB_HANDSHAKE_START) {
    watch.active = true;
    watch.start = std::chrono::steady_clock::now();
  }
  if (where & SSL_CB_HANDSHAKE_DONE) watch.active = false;
}

CURLcode OnNewContext(CURL*, void* ssl_ctx, void*) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_info_callback(ctx, OnTlsEvent);
  return CURLE_OK;
}

}  // namespace

CURLcode ConfigureTls(CURL* curl) {
  const long versions =
      static_cast<long>(CURL_SSLVERSION_TLSv1_0) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
  const char* none = nullptr;
  for (CURLcode rc : {
           curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L),
           curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L),
           curl_easy_setopt(curl, CURLOPT_CAINFO, none),
           curl_easy_setopt(curl, CURLOPT_CAPATH, none),
           curl_easy_setopt(curl, CURLOPT_SSLVERSION, versions),
           curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L),
           curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L),
           curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, none),
           curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, none),
           curl_easy_setopt(curl, CURLOPT_PROXY_SSLVERSION, versions),
           curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, OnNewContext),
       }) {
    if (rc != CURLE_OK) return rc;
  }
  return CURLE_OK;
}

bool NegotiatedHttp2(CURL* curl) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) {
    return false;
  }
  const unsigned char* protocol = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(info->internals), &protocol, &length);
  return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
}

std::optional<std::chrono::steady_clock::time_point> HandshakeStart() {
  if (!watch.active) return std::nullopt;
  return watch.start;
}

void ResetHandshakeWatch() { watch.active = false; }

}  // namespace ostrelay::http
