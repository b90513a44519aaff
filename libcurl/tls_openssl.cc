// TLS on POSIX systems: libcurl on OpenSSL. Trust comes from OpenSSL's
// default verify paths, so SSL_CERT_FILE and SSL_CERT_DIR work as in any
// OpenSSL program; an info callback on each connection's context marks the
// start and end of handshakes.
#include <openssl/ssl.h>
#include <stdlib.h>

#include "libcurl/tls.h"

namespace ostrelay::curl {

// Plain data: a connection that outlives the transfer that opened it may
// still report to it later.
struct HandshakeWatch::State {
  bool active = false;
  std::chrono::steady_clock::time_point start;
};

namespace {

// Each context that libcurl makes for a connection carries the watch's state
// as its application data (libcurl keeps its own data on the connections,
// not on the contexts).
void OnTlsEvent(const SSL* ssl, int where, int) {
  auto* state = static_cast<HandshakeWatch::State*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (!state) return;
  if (where & SSL_CB_HANDSHAKE_START) {
    state->active = true;
    state->start = std::chrono::steady_clock::now();
  }
  if (where & SSL_CB_HANDSHAKE_DONE) state->active = false;
}

CURLcode OnNewContext(CURL*, void* ssl_ctx, void* state) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) return CURLE_SSL_CACERT_BADFILE;
  // libcurl installs a key log writer of its own when its environment asks
  // for one; session secrets never leave the process.
  SSL_CTX_set_keylog_callback(ctx, nullptr);
  SSL_CTX_set_app_data(ctx, state);
  SSL_CTX_set_info_callback(ctx, OnTlsEvent);
  return CURLE_OK;
}

}  // namespace

// libcurl on OpenSSL opens the file named by SSLKEYLOGFILE during its set-up
// and would log every session's secrets there. The variable goes before
// libcurl can see it, so not even an empty file is made; the context hook
// above removes any key log writer all the same.
void BeforeLibcurlInit() { ::unsetenv("SSLKEYLOGFILE"); }

HandshakeWatch::HandshakeWatch() : state_(std::make_unique<State>()) {}
HandshakeWatch::~HandshakeWatch() = default;

CURLcode HandshakeWatch::Configure(CURL* curl) {
  const long versions =
      static_cast<long>(CURL_SSLVERSION_TLSv1_0) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
  const char* none = nullptr;
  for (CURLcode rc : {
           SetVerification(curl, versions),
           curl_easy_setopt(curl, CURLOPT_CAINFO, none),
           curl_easy_setopt(curl, CURLOPT_CAPATH, none),
           curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, none),
           curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, none),
           curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, OnNewContext),
           curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, static_cast<void*>(state_.get())),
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

std::optional<std::chrono::steady_clock::time_point> HandshakeWatch::Start(CURL*) {
  if (!state_->active) return std::nullopt;
  return state_->start;
}

void HandshakeWatch::Reset() { state_->active = false; }

}  // namespace ostrelay::curl
