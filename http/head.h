// The head of an HTTP/1.1 request as the client writes it: canonical field
// names, the checks on names and values, and the order of the lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/message.h"

namespace ostrelay::http {

// "x-vqt-uk-segment-id" -> "X-Vqt-Uk-Segment-Id": the first letter and every
// letter after a hyphen in upper case, all others in lower case. A name with a
// byte that is not allowed in a field name is returned unchanged.
std::string CanonicalName(std::string_view name);

// Fails with the cause that stops a request with these fields before
// anything is sent. A name must be a token; a value must not hold a byte
// below 0x20 other than the tab, nor 0x7F. The cause names the field and
// never repeats its value.
Status CheckFields(const std::vector<Field>& fields);

// The offset of the first byte that a field value may not hold (below 0x20
// other than the tab, or 0x7F), or npos when there is none: the value rule
// of CheckFields, for text that will travel in a field (the API key).
std::size_t FirstInvalidValueByte(std::string_view value);

// The same for the method, which must be a token.
Status CheckMethod(std::string_view method);

// "Basic " and the base64 form of "user:password".
std::string BasicCredentials(std::string_view user, std::string_view password);

// What goes into the head besides the caller's fields.
struct HeadParts {
  std::string host;                           // Host value: host, and port when written
  std::string user_agent;                     // User-Agent value
  std::optional<std::size_t> content_length;  // nullopt: no length field
  std::string proxy_authorization;            // empty: none (only for an http proxy)
};

// The lines after the request line, in wire order: Host, User-Agent,
// Content-Length, the fields sorted by canonical name in byte order (stable,
// so repeated names keep their order), Accept-Encoding: gzip, then
// Proxy-Authorization. Names canonical, values trimmed. Fields that the
// client writes itself (Host, Content-Length, Transfer-Encoding, Trailer) are
// not taken from the caller; a caller's User-Agent replaces the default one,
// and an empty one leaves the line out.
std::vector<Field> HeadLines(const HeadParts& parts, const std::vector<Field>& fields);

}  // namespace ostrelay::http
