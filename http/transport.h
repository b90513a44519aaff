// One request on the wire, through libcurl, on the process-wide pool of
// connections. The caller has composed every byte of the head; the transport
// sets up the connection (proxy, TLS, time limits), sends, and reads the
// response.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/client.h"
#include "http/proxy.h"
#include "http/url.h"

namespace ostrelay::http {

struct WireRequest {
  std::string method;
  const Url* url = nullptr;    // where to connect: scheme, host, port
  std::string target;          // the request line's target, as written
  std::vector<std::string> header_entries;  // libcurl header list (see CurlEntries)
  std::optional<std::string_view> body;
  // No body, yet a length field of 0 when the connection runs HTTP/2 (as
  // HTTP/2 clients commonly do for POST, PUT and PATCH); over HTTP/1.1 none.
  bool zero_length_on_http2 = false;
  const Proxy* proxy = nullptr;             // nullptr: direct
  std::string user_agent;                   // for a proxy's CONNECT request
  std::vector<std::string> secrets;         // texts that no error may show
  std::optional<std::chrono::seconds> stall_limit;  // see Request
};

struct Reply {
  int status = 0;
  std::string location;  // empty when none
  // Set when the final response's head arrived and reading its body failed.
  std::optional<std::string> body_error;
};

// A whole number of seconds as error texts name durations: "2m0s", "45s",
// "1h0m0s".
std::string DurationText(std::chrono::seconds duration);

// Sends the request and reads the response. The body of a final response
// (see IsFinal) goes to sink, decompressed when its Content-Encoding is gzip;
// that of a redirect is read up to 2 KiB and dropped, and the connection
// with it when there is more. Errors give the cause alone.
Result<Reply> Exchange(const WireRequest& request, const BodySink& sink);

}  // namespace ostrelay::http
