// The transport on libcurl: one pool of connections (a multi handle and one
// easy handle reused for every transfer), the transfer loop that holds
// connection set-up, the TLS handshake and a request's stall bound to their
// limits and ends an exchange whose body is ignored once its head is in,
// and the TLS backend's handshake watch. One transfer at a time, on the
// caller's thread; nothing thrown in libcurl's callbacks unwinds through it.
#pragma once

#include <memory>

#include "http/transport.h"

namespace ostrelay::curl {

// How to answer a proxy that asks for a log-on: kBasic, the user
// information of the proxy address as Basic credentials, sent up front;
// kIntegrated, nothing until the proxy asks, then Negotiate and NTLM as the
// running account for CONNECT tunnels, and Basic only where the proxy asks
// for Basic alone (libcurl/proxy_auth.h).
enum class ProxyLogonMode { kBasic, kIntegrated };

class CurlTransport final : public http::Transport {
 public:
  explicit CurlTransport(ProxyLogonMode mode = ProxyLogonMode::kBasic);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<http::Reply> Exchange(const http::WireRequest& request,
                               const http::BodySink& sink) override;

 private:
  struct Pool;  // libcurl's handles and the handshake watch
  std::unique_ptr<Pool> pool_;
};

}  // namespace ostrelay::curl
