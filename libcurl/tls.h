// What differs between systems about TLS: where trusted certificates come
// from, and how the transport sees a handshake in progress. tls_openssl.cc
// serves POSIX systems; a Windows build puts a Schannel variant (system
// certificate store) in its place.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>

namespace ostrelay::curl {

// Follows the TLS handshakes of one transport's transfers. Owned by the
// transport; the TLS backend's callbacks reach it through their user data.
class HandshakeWatch {
 public:
  HandshakeWatch();
  ~HandshakeWatch();
  HandshakeWatch(const HandshakeWatch&) = delete;
  HandshakeWatch& operator=(const HandshakeWatch&) = delete;

  // Sets server verification (trusted certificates, peer and host name
  // checks) for the next transfer of curl, for the server and for an https
  // proxy, and hooks that report handshakes here. No TLS secret is ever
  // written to a key log. Returns the first libcurl failure.
  CURLcode Configure(CURL* curl);

  // When the TLS handshake now in progress on curl's transfer began, if one is.
  std::optional<std::chrono::steady_clock::time_point> Start(CURL* curl);

  // Forgets any handshake seen so far; called before each transfer.
  void Reset();

  struct State;  // the backend's own; its callbacks get a pointer to it

 private:
  std::unique_ptr<State> state_;
};

// What every backend sets on curl for the next transfer: peer and host name
// verification, for the server and for an https proxy, and the protocol
// versions offered (a CURL_SSLVERSION_ value with its maximum). Defined in
// tls.cc; each backend's Configure adds its own. Returns the first libcurl
// failure.
CURLcode SetVerification(CURL* curl, long versions);

// Runs once, just before libcurl's process-wide set-up.
void BeforeLibcurlInit();

// Whether the connection that curl's transfer is about to use agreed on
// HTTP/2 by ALPN. Asked from libcurl's pre-request callback.
bool NegotiatedHttp2(CURL* curl);

}  // namespace ostrelay::curl
