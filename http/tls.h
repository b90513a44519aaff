// What differs between systems about TLS: where trusted certificates come
// from, and how the client sees a handshake in progress. tls_openssl.cc
// serves POSIX systems; a Windows build puts a Schannel variant (system
// certificate store) in its place.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>

namespace ostrelay::http {

// Sets server verification (trusted certificates, peer and host name checks)
// for the next transfer of curl, for the server and for an https proxy.
// Returns the first libcurl failure.
CURLcode ConfigureTls(CURL* curl);

// Whether the connection that curl's transfer is about to use agreed on
// HTTP/2 by ALPN. Asked from libcurl's pre-request callback.
bool NegotiatedHttp2(CURL* curl);

// When the TLS handshake now in progress began, if one is.
std::optional<std::chrono::steady_clock::time_point> HandshakeStart();

// Forgets any handshake seen so far; called before each transfer.
void ResetHandshakeWatch();

}  // namespace ostrelay::http
