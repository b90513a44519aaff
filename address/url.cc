// Address parsing, resolution and display.
//
// Hand-written rather than left to libcurl's URL API: the client has to
// accept and refuse exactly the addresses of the common Go-style grammar,
// with the same reason texts, and has to keep path and query byte for byte
// as written; curl_url normalises what it reads and reports bare codes.
#include "address/url.h"

#include <algorithm>

#include "address/url_escape.h"
#include "base/ascii.h"
#include "base/quote.h"

namespace ostrelay::address {
namespace {

// The part of an address a text belongs to; each has its own escaping rules.
enum class Part { kPath, kUserPassword, kFragment, kHost, kZone };

bool OneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Whether byte c has to be percent-escaped in part.
bool ShouldEscape(unsigned char c, Part part) {
  const auto ch = static_cast<char>(c);
  if (ascii::IsAlnum(ch)) return false;
  // A host allows the sub-delimiters, ":" and "[ ]" for port and IPv6
  // literal, and the few bytes that would otherwise need escaping, which a
  // host cannot use.
  if ((part == Part::kHost || part == Part::kZone) && OneOf(ch, "!$&'()*+,;=:[]<>\"")) {
    return false;
  }
  if (OneOf(ch, "-_.~")) return false;
  if (OneOf(ch, "$&+,/:;=?@")) {
    switch (part) {
      case Part::kPath:
        return c == '?';
      case Part::kUserPassword:
        return OneOf(ch, "@/?:");
      case Part::kFragment:
        return false;
      default:
        return true;
    }
  }
  return !(part == Part::kFragment && OneOf(ch, "!()*"));
}

Error EscapeError(std::string_view at) {
  return Error{"invalid URL escape " + Quote(at.substr(0, 3))};
}

// Decodes the percent escapes of text, checking them by the rules of part.
Result<std::string> Unescape(std::string_view text, Part part) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !ascii::IsHexDigit(text[i + 1]) ||
          !ascii::IsHexDigit(text[i + 2])) {
        return EscapeError(text.substr(i));
      }
      const std::string_view escape = text.substr(i, 3);
      const auto value = static_cast<unsigned char>(ascii::HexValue(text[i + 1]) * 16 +
                                                    ascii::HexValue(text[i + 2]));
      // A host escapes only bytes from 0x80 up, and "%" itself as "%25"
      // (IPv6 zones); a zone may escape what a host may hold unescaped.
      if (part == Part::kHost && value < 0x80 && escape != "%25") return EscapeError(escape);
      if (part == Part::kZone && escape != "%25" && value != ' ' &&
          ShouldEscape(value, Part::kHost)) {
        return EscapeError(escape);
      }
      out += static_cast<char>(value);
      i += 3;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if ((part == Part::kHost || part == Part::kZone) && byte < 0x80 && ShouldEscape(byte, part)) {
      return Error{"invalid character " + Quote(text.substr(i, 1)) + " in host name"};
    }
    out += c;
    ++i;
  }
  return out;
}

std::string Escape(std::string_view text, Part part) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (ShouldEscape(byte, part)) {
      out += '%';
      out += ascii::kHexUpper[byte >> 4];
      out += ascii::kHexUpper[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Whether text needs no further escaping to be written as part.
bool ValidEncoded(std::string_view text, Part part) {
  return std::none_of(text.begin(), text.end(), [part](char c) {
    return !OneOf(c, "!$&'()*+,;=:@[]%") && ShouldEscape(static_cast<unsigned char>(c), part);
  });
}

// Text as written when that is validly escaped, else decoded and escaped anew.
std::string Escaped(std::string_view written, Part part) {
  if (ValidEncoded(written, part)) return std::string(written);
  Result<std::string> plain = Unescape(written, part);
  return plain.ok() ? Escape(plain.value(), part) : std::string(written);
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), ascii::IsDigit);
}

Error InvalidPort(std::string_view colon_port) {
  return Error{"invalid port " + Quote(colon_port) + " after host"};
}

// "host", "host:port", "[literal]" or "[literal]:port", percent-decoded
// (an IPv6 zone's "%25" becomes "%"), with the port checked.
Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error{"missing ']' in host"};
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) return InvalidPort(colon_port);
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string out;
      for (auto [piece, part] : {std::pair{host.substr(0, zone), Part::kHost},
                                 std::pair{host.substr(zone, close - zone), Part::kZone},
                                 std::pair{host.substr(close), Part::kHost}}) {
        Result<std::string> plain = Unescape(piece, part);
        if (!plain.ok()) return plain.error();
        out += plain.value();
      }
      return out;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) return InvalidPort(colon_port);
  }
  return Unescape(host, Part::kHost);
}

bool ValidUserinfo(std::string_view userinfo) {
  return std::all_of(userinfo.begin(), userinfo.end(), [](char c) {
    if (ascii::IsAlnum(c)) return true;
    return OneOf(c, "-._:~!$&'()*+,;=%@");
  });
}

Status ParseAuthority(std::string_view authority, Url& url) {
  const std::size_t at = authority.rfind('@');
  Result<std::string> host =
      ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.error();
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!ValidUserinfo(userinfo)) return Error{"net/url: invalid userinfo"};
    const std::size_t colon = userinfo.find(':');
    Result<std::string> user = Unescape(userinfo.substr(0, colon), Part::kUserPassword);
    if (!user.ok()) return user.error();
    url.has_user = true;
    url.user = std::move(user).value();
    if (colon != std::string_view::npos) {
      Result<std::string> password = Unescape(userinfo.substr(colon + 1), Part::kUserPassword);
      if (!password.ok()) return password.error();
      url.has_password = true;
      url.password = std::move(password).value();
    }
  }
  // The port follows the last colon when digits (or nothing) follow it.
  std::string_view name = host.value();
  const std::size_t colon = name.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(name.substr(colon))) {
    url.port = std::string(name.substr(colon + 1));
    name = name.substr(0, colon);
  }
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  url.host = std::string(name);
  return {};
}

// Splits off "scheme:"; a text that does not begin like a scheme has none.
Result<std::string_view> SplitScheme(std::string_view text, std::string& scheme) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (ascii::IsLetter(c)) continue;
    if (ascii::IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return text;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error{"missing protocol scheme"};
      scheme = ascii::Lower(text.substr(0, i));
      return text.substr(i + 1);
    }
    return text;
  }
  return text;
}

// Everything but the fragment.
Result<Url> ParseWithoutFragment(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), ascii::IsControl)) {
    return Error{"net/url: invalid control character in URL"};
  }
  Url url;
  if (text == "*") {
    url.path = "*";
    return url;
  }
  Result<std::string_view> after_scheme = SplitScheme(text, url.scheme);
  if (!after_scheme.ok()) return after_scheme.error();
  std::string_view rest = after_scheme.value();

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.has_query = true;
    rest.remove_suffix(1);
  } else if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    url.has_query = true;
    url.query = std::string(rest.substr(mark + 1));
    rest = rest.substr(0, mark);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);  // "scheme:text" without a slash
      return url;
    }
    // A relative path whose first segment holds a colon would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error{"first path segment in URL cannot contain colon"};
    }
  }

  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Status fault = ParseAuthority(authority, url); !fault.ok()) return fault.error();
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    url.omit_host = true;
  }

  Result<std::string> checked = Unescape(rest, Part::kPath);
  if (!checked.ok()) return checked.error();
  url.path = std::string(rest);
  return url;
}

// The address as text. With redact, a password shows as "***" after the
// user name as decoded, and an opaque text holding "@" loses what comes
// before its last "@" (an address such as "user:secret@host").
std::string Serialize(const Url& url, bool redact, bool with_fragment) {
  std::string out;
  if (!url.scheme.empty()) out.append(url.scheme).append(":");
  if (!url.opaque.empty()) {
    const std::size_t at = url.opaque.rfind('@');
    if (redact && at != std::string::npos) {
      out.append("***").append(url.opaque, at);
    } else {
      out.append(url.opaque);
    }
  } else {
    std::string host = BracketedHost(url.host, ZoneForm::kAsIs);
    if (!url.port.empty()) host.append(":").append(url.port);
    if ((!url.scheme.empty() || !host.empty() || url.has_user) &&
        !(url.omit_host && host.empty() && !url.has_user)) {
      if (!host.empty() || !url.path.empty() || url.has_user) out += "//";
      if (url.has_user) {
        if (redact && url.has_password) {
          out.append(url.user).append(":***");
        } else {
          out += Escape(url.user, Part::kUserPassword);
          if (url.has_password) out.append(":").append(Escape(url.password, Part::kUserPassword));
        }
        out += '@';
      }
      out += Escape(host, Part::kHost);
    }
    const std::string path = Escaped(url.path, Part::kPath);
    if (!path.empty() && path[0] != '/' && !host.empty()) out += '/';
    // "./" keeps a colon in a first relative segment from reading as a scheme.
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
    out += path;
  }
  if (url.has_query) out.append("?").append(url.query);
  if (with_fragment && !url.fragment.empty()) {
    out.append("#").append(Escaped(url.fragment, Part::kFragment));
  }
  return out;
}

// For a text the parser refused: whatever stands between the first ":"
// after "//" (or the start) and the last "@" is taken for a password.
std::string RedactLoosely(std::string_view text) {
  const std::size_t slashes = text.find("//");
  const std::size_t start = slashes == std::string_view::npos ? 0 : slashes + 2;
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  const std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  std::string out(text.substr(0, colon + 1));
  out.append("***").append(text.substr(at));
  return out;
}

}  // namespace

std::string EscapedPath(std::string_view written) { return Escaped(written, Part::kPath); }

std::string BracketedHost(std::string_view host, ZoneForm zone) {
  if (host.find_first_of(":[]") == std::string_view::npos) return std::string(host);
  std::string out = "[";
  switch (zone) {
    case ZoneForm::kOmitted:
      out.append(host.substr(0, host.rfind('%')));
      break;
    case ZoneForm::kAsIs:
      out.append(host);
      break;
    case ZoneForm::kEscaped:
      for (char c : host) {
        if (c == '%') {
          out.append("%25");
        } else {
          out.push_back(c);
        }
      }
      break;
  }
  out.push_back(']');
  return out;
}

std::string Url::HostPort() const {
  std::string out = BracketedHost(host, ZoneForm::kOmitted);
  if (!port.empty()) out.append(":").append(port);
  return out;
}

std::string Url::EffectivePort() const {
  if (!port.empty()) return port;
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks5") return "1080";
  return "";
}

std::string Url::RequestTarget() const {
  std::string out;
  if (opaque.empty()) {
    out.append(Escaped(path, Part::kPath));
    if (out.empty()) out.push_back('/');
  } else {
    if (opaque.starts_with("//")) out.append(scheme).append(":");
    out.append(opaque);
  }
  if (has_query) out.append("?").append(query);
  return out;
}

std::string Url::String() const { return Serialize(*this, false, false); }

Result<Url> ParseUrl(std::string_view text) {
  const std::size_t hash = text.find('#');
  Result<Url> url = ParseWithoutFragment(text.substr(0, hash));
  if (!url.ok() || hash == std::string_view::npos) return url;
  const std::string_view fragment = text.substr(hash + 1);
  Result<std::string> checked = Unescape(fragment, Part::kFragment);
  if (!checked.ok()) return checked.error();
  url->fragment = std::string(fragment);
  return url;
}

std::string ForDisplay(std::string_view address, bool strip_query) {
  Result<Url> url = ParseUrl(address);
  // A refused address loses its query before the loose redaction looks for
  // an "@", so that no part of the query can follow the "***".
  std::string shown =
      url.ok() ? Serialize(url.value(), true, true)
               : RedactLoosely(strip_query ? address.substr(0, address.find('?')) : address);
  if (strip_query) shown = shown.substr(0, shown.find('?'));
  return shown;
}

}  // namespace ostrelay::address
