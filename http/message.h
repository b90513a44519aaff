// The messages a client call takes and gives: the caller's request, the
// final response, and the sink that receives the response's body.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// to stop reading: the rest is discarded and the call still succeeds. A
// null sink ignores the body: the call ends once the status and fields are
// in, and the body is never decompressed nor read past a few KiB.
using BodySink = std::function<bool(std::string_view piece)>;

}  // namespace ostrelay::http
