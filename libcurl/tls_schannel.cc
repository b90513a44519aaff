// TLS on Windows: libcurl on Schannel. Trust comes from the Windows
// certificate store: no CA file is set (the curl build has no default one,
// and Schannel refuses a CA directory outright), so Schannel builds and
// checks the server's chain against the store itself.
//
// Schannel has no handshake callback, and libcurl reports a connection's
// timings only once all of it is up, TLS included. So the watch keeps the
// sockets that the transfer opens: Schannel starts its handshake as soon as
// the TCP connection is up (with an https proxy, the proxy's own), or,
// through a proxy tunnel, once the proxy has accepted CONNECT. While a
// CONNECT waits for its answer, however long the proxy takes within the
// set-up bound, no handshake is under way.
#include <curl/curl.h>
// clang-format off
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
// clang-format on

#include <vector>

#include "base/ascii.h"
#include "libcurl/tls.h"

namespace ostrelay::curl {

using Clock = std::chrono::steady_clock;

struct HandshakeWatch::State {
  std::vector<curl_socket_t> sockets;          // opened by the current transfer
  std::optional<Clock::time_point> connected;  // first seen with TCP up
  std::optional<Clock::time_point> tunnel_up;  // first seen with CONNECT answered
};

namespace {

int OnSocket(void* state, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    static_cast<HandshakeWatch::State*>(state)->sockets.push_back(socket);
  }
  return CURL_SOCKOPT_OK;
}

bool AnySocketConnected(const std::vector<curl_socket_t>& sockets) {
  for (curl_socket_t socket : sockets) {
    sockaddr_storage peer{};
    int size = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0) return true;
  }
  return false;
}

bool IsHttps(const char* scheme) { return scheme != nullptr && ascii::EqualFold(scheme, "https"); }

}  // namespace

HandshakeWatch::HandshakeWatch() : state_(std::make_unique<State>()) {}
HandshakeWatch::~HandshakeWatch() = default;

CURLcode HandshakeWatch::Configure(CURL* curl) {
  // TLS 1.0 up to the newest the system offers: 1.3 from Windows 11 and
  // Server 2022 on, 1.2 before. Asking for 1.3 by name fails every
  // handshake on systems without it.
  const long versions =
      static_cast<long>(CURL_SSLVERSION_TLSv1_0) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT);
  // Revocation is checked where the certificate names a reachable source;
  // an unreachable one does not fail the handshake.
  const long options = CURLSSLOPT_REVOKE_BEST_EFFORT;
  for (CURLcode rc : {
           SetVerification(curl, versions),
           curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, options),
           curl_easy_setopt(curl, CURLOPT_PROXY_SSL_OPTIONS, options),
           curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, OnSocket),
           curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, static_cast<void*>(state_.get())),
       }) {
    if (rc != CURLE_OK) return rc;
  }
  return CURLE_OK;
}

// Schannel keeps no key log.
void BeforeLibcurlInit() {}

bool NegotiatedHttp2(CURL* curl) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_SCHANNEL || !info->internals) {
    return false;
  }
  SecPkgContext_ApplicationProtocol alpn{};
  if (QueryContextAttributesA(static_cast<CtxtHandle*>(info->internals),
                              SECPKG_ATTR_APPLICATION_PROTOCOL, &alpn) != SEC_E_OK) {
    return false;
  }
  return alpn.ProtoNegoStatus == SecApplicationProtocolNegotiationStatus_Success &&
         alpn.ProtocolIdSize == 2 && alpn.ProtocolId[0] == 'h' && alpn.ProtocolId[1] == '2';
}

std::optional<Clock::time_point> HandshakeWatch::Start(CURL* curl) {
  State& watch = *state_;
  const char* scheme = nullptr;
  curl_off_t secured = 0;  // set once the whole connection is up
  long tunnel = 0;         // the proxy's answer to CONNECT; 0 until one came
  long sent = 0;           // request bytes sent: a CONNECT's, before the tunnel stands
  if (curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme) != CURLE_OK || !IsHttps(scheme) ||
      curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &secured) != CURLE_OK || secured != 0 ||
      curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnel) != CURLE_OK ||
      curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK) {
    return std::nullopt;
  }
  if (tunnel / 100 == 2) {
    // The client checks the watch after every step of the transfer, so the
    // first sight of a state is as good as the moment it began.
    if (!watch.tunnel_up) watch.tunnel_up = Clock::now();
    return watch.tunnel_up;
  }
  // A CONNECT went out and the tunnel does not stand yet: the proxy's
  // answer, or the rounds of a log-on, are awaited, and no handshake is
  // under way (set-up as a whole keeps its own bound).
  if (sent != 0) return std::nullopt;
  if (!watch.connected) {
    if (!AnySocketConnected(watch.sockets)) return std::nullopt;
    watch.connected = Clock::now();
  }
  return watch.connected;
}

void HandshakeWatch::Reset() {
  state_->sockets.clear();
  state_->connected.reset();
  state_->tunnel_up.reset();
}

}  // namespace ostrelay::curl
