// Addresses as the HTTP client reads them. The parser follows the common
// "scheme://userinfo@host:port/path?query#fragment" grammar with the strict
// checks the client needs (control characters, ports, percent escapes) and
// keeps the texts as written, so that requests go out exactly as composed.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::http {

struct Url {
  std::string scheme;  // lower case; empty when the address has none
  bool has_user = false;
  std::string user;  // percent-decoded
  bool has_password = false;
  std::string password;  // percent-decoded
  std::string host;      // without brackets for IPv6 literals; empty when none
  std::string port;      // digits as written; empty when none
  std::string path;      // as written (escaped form)
  bool has_query = false;
  std::string query;  // as written, without the "?"
  std::string fragment;

  // "host" or "host:port" (IPv6 literals in brackets), for the Host field.
  std::string HostPort() const;
  // The port to connect to: the written one, else 80 for http, 443 for https.
  std::string EffectivePort() const;
  // Path and query as they go on the request line ("/" for an empty path).
  std::string RequestTarget() const;
  // The whole address, without the fragment.
  std::string String() const;
};

// Parses an absolute or relative address. The error text is the reason
// alone, for example "net/url: invalid control character in URL",
// "invalid port \":x\" after host" or "invalid URL escape \"%zz\"".
Result<Url> ParseUrl(std::string_view text);

// Resolves a Location value against the address just requested.
// Errors give the parser's reason.
Result<Url> ResolveReference(const Url& base, std::string_view reference);

// The address for messages: a password in the user information becomes
// "***"; with strip_query, the query string (from "?" on) is left out.
std::string ForDisplay(std::string_view address, bool strip_query);

}  // namespace ostrelay::http
