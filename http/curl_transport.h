// The transport on libcurl: one pool of connections (a multi handle and one
// easy handle reused for every transfer), the transfer loop that holds the
// TLS handshake and a request's stall bound to their limits, and the TLS
// backend's handshake watch. One transfer at a time, on the caller's thread.
#pragma once

#include <curl/curl.h>

#include "http/tls.h"
#include "http/transport.h"

namespace ostrelay::http {

class CurlTransport final : public Transport {
 public:
  CurlTransport();
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<Reply> Exchange(const WireRequest& request, const BodySink& sink) override;

 private:
  // Declared first so that it outlives the pool: connections still open
  // report their TLS events to it until the pool closes them.
  HandshakeWatch watch_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
};

}  // namespace ostrelay::http
