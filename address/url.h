// Addresses as the HTTP client reads them. The parser follows the common
// "scheme://userinfo@host:port/path?query#fragment" grammar with the strict
// checks the client needs (control characters, ports, percent escapes) and
// keeps the texts as written, so that requests go out exactly as composed.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrelay::address {

struct Url {
  std::string scheme;  // lower case; empty when the address has none
  // The text after "scheme:" when it does not begin with "/" ("http:x"):
  // such an address has no host, user or path.
  std::string opaque;
  // "scheme:/path": written without "//", so shown without it again.
  bool omit_host = false;
  bool has_user = false;
  std::string user;  // percent-decoded
  bool has_password = false;
  std::string password;  // percent-decoded
  std::string host;      // percent-decoded, without brackets for IPv6 literals; empty when none
  std::string port;      // digits as written; empty when none
  std::string path;      // as written (escaped form)
  bool has_query = false;
  std::string query;     // as written, without the "?"
  std::string fragment;  // as written, without the "#"; never sent

  // "host" or "host:port" (IPv6 literals in brackets, without a zone), for
  // the Host field.
  std::string HostPort() const;
  // The port to connect to: the written one, else the scheme's own: 80 for
  // http, 443 for https, 1080 for socks5; empty for other schemes.
  std::string EffectivePort() const;
  // Path and query as they go on the request line ("/" for an empty path).
  // The path goes as written when it is validly escaped, else re-escaped.
  std::string RequestTarget() const;
  // The whole address, without the fragment.
  std::string String() const;
};

// How BracketedHost writes an IPv6 literal's zone ("%en0" in "fe80::1%en0").
enum class ZoneForm {
  kOmitted,  // left out, as in a Host field
  kAsIs,     // as held, for text that is escaped afterwards
  kEscaped,  // every "%" as "%25", as an address writes it
};

// host as an address names it: a name or an IPv4 address as it is, an IPv6
// literal (a host holding ":", "[" or "]") in brackets with its zone written
// as zone says.
std::string BracketedHost(std::string_view host, ZoneForm zone);

// Parses an absolute or relative address. The error text is the reason
// alone, for example "net/url: invalid control character in URL",
// "invalid port \":x\" after host" or "invalid URL escape \"%zz\"".
Result<Url> ParseUrl(std::string_view text);

// Resolves a Location value against the address just requested.
// Errors give the parser's reason.
Result<Url> ResolveReference(const Url& base, std::string_view reference);

// The address for messages: a password in the user information becomes
// "***"; with strip_query, the query string (from "?" on) is left out.
// An address the parser rejects is shown as given, with anything that looks
// like a password before an "@" replaced all the same.
std::string ForDisplay(std::string_view address, bool strip_query);

}  // namespace ostrelay::address
