// The seam between the client's rules and the wire. The client composes
// every byte of a request's head and decides where it goes; a Transport
// sets up the connection (proxy, TLS, time limits), sends, and reads the
// response. CurlTransport (libcurl/curl_transport.h) is the real one; tests
// put a fake in its place.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/proxy.h"
#include "address/url.h"
#include "base/error.h"
#include "http/message.h"

namespace ostrelay::http {

// How much of an ignored body is read (see Exchange).
inline constexpr std::size_t kIgnoredBodyLimit = 2 * 1024;
// The bound on a connection's set-up, from the start of the exchange until
// the connection is ready for the request.
inline constexpr std::chrono::seconds kSetupLimit{30};

struct WireRequest {
  std::string method;
  const address::Url* url = nullptr;  // where to connect: scheme, host, port
  std::string target;                 // the request line's target, as written
  // The lines after the request line, in wire order (see HeadLines): names
  // canonical, values trimmed. An empty value goes out as "Name: ".
  std::vector<Field> head;
  std::optional<std::string_view> body;
  // No body, yet a length field of 0 when the connection runs HTTP/2 (as
  // HTTP/2 clients commonly do for POST, PUT and PATCH); over HTTP/1.1 none.
  bool zero_length_on_http2 = false;
  const address::Proxy* proxy = nullptr;            // nullptr: direct
  std::string user_agent;                           // for a proxy's CONNECT request
  std::vector<std::string> secrets;                 // texts that no error may show
  std::optional<std::chrono::seconds> stall_limit;  // see Request
};

struct Reply {
  int status = 0;
  std::string location;  // empty when none
  // Set when the final response's head arrived and reading its body failed.
  std::optional<std::string> body_error;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends the request and reads the response. The body of a final response
  // (see IsFinal) goes to sink, decompressed when its Content-Encoding is
  // gzip; when the sink returns false, reading stops and the reply still
  // counts. Errors give the cause alone.
  //
  // An ignored body (a redirect's, or a final one when sink is null) is
  // never decompressed nor waited for: the exchange ends once the status and
  // fields are in. What of the body came with them, up to
  // kIgnoredBodyLimit bytes, is read and dropped, so that a reply with an
  // empty or short body leaves its connection for the next request; a body
  // longer than that, or one still on its way, ends the connection instead.
  // Such a reply never carries a body_error.
  //
  // Connection set-up (resolving, TCP, a proxy's CONNECT exchange or SOCKS,
  // TLS) ends after kSetupLimit at the latest, with a cause that names the
  // step that was cut.
  //
  // Whatever the sink throws comes out of Exchange once the transfer is
  // over; so may std::bad_alloc. The client turns the latter into its error.
  virtual Result<Reply> Exchange(const WireRequest& request, const BodySink& sink) = 0;
};

}  // namespace ostrelay::http
