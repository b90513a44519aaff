// The process-wide HTTP client. One client, made once by the program, serves
// every request of a run; its Transport keeps connections for reuse. It owns
// the rules the services rely on: the request layout, field checks,
// redirects, proxies, gzip replies, time limits and the exact error texts.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/proxy.h"

namespace ostrelay::http {

struct Field {
  std::string name;  // any case; written in canonical form
  std::string value;
};

struct Request {
  std::string method;  // "POST", "PUT", "PATCH", ...
  std::string url;
  std::vector<Field> fields;  // the caller's fields, one value each
  // The body. nullopt: no body and no length field. A value (possibly
  // empty): sent with Content-Length. The bytes must outlive the call; they
  // are sent from the caller's memory, again on a 307 or 308 redirect.
  std::optional<std::string_view> body;
  // Leave the query string out of every address named in an error, because
  // it carries a credential.
  bool hide_query_in_errors = false;
  // Fail the request when, once its connection is ready, no byte has moved
  // in either direction for this long (each request of a redirect chain
  // counts on its own). It bounds a stalled exchange, not a slow one: a
  // large body or a trickling reply goes through. nullopt: no bound beyond
  // connection set-up.
  std::optional<std::chrono::seconds> stall_limit = std::nullopt;
};

struct Response {
  int status = 0;
  // Set when the final response's status and fields arrived but reading its
  // body failed; the cause, not wrapped in the "Method \"ADDR\": " form.
  std::optional<std::string> body_error;
};

// Receives the final response's body, decompressed, in pieces. Return false
// to stop reading: the rest is discarded and the call still succeeds.
using BodySink = std::function<bool(std::string_view piece)>;

class Transport;

class Client {
 public:
  // The proxy settings are taken now, once, for every later request.
  // transport must outlive the client.
  Client(Transport& transport, const ProxyEnvironment& proxies);

  // Sends the request, follows redirects and returns the final response.
  // Errors read "Method \"ADDR\": CAUSE" or "parse \"ADDR\": REASON" as the
  // client rules state; memory exhaustion gives "out of memory". A null
  // sink discards the body. A redirect from https to http is refused.
  Result<Response> Do(const Request& request, const BodySink& sink = nullptr);

 private:
  Result<Response> Send(const Request& request, const BodySink& sink);

  Transport& transport_;
  ProxySelector proxies_;
};

}  // namespace ostrelay::http
