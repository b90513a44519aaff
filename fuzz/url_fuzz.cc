// Address parser, Location resolution and the address shown in messages.
// The input, split at NUL bytes, gives an address, a reference to resolve
// against it, and the pieces of an address with a password and a query.
// Checked beyond "no crash":
//  - a refusal has one of the parser's reasons;
//  - a parsed address written out parses again to the same text (but for
//    IPv6 zones and "//" paths without a host), and the
//    path on its request line holds no blank, control byte, "#", "?" or
//    byte from 0x80 up;
//  - the shown address never depends on the password, nor with the query
//    left out on the query: two addresses that differ only there show alike,
//    show neither value, and show no "?" when the query is left out; a
//    parsed address with a password shows "***";
//  - a reference resolves exactly when it parses; one with its own host
//    carries only its own credentials, never the base's; a relative one
//    keeps the base's scheme, credentials, host and port; a resolved path
//    has no "." or ".." segment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "address/url.h"
#include "fuzz/check.h"

namespace {

using ostrelay::address::ForDisplay;
using ostrelay::address::ParseUrl;
using ostrelay::address::Url;

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void CheckReason(const std::string& reason) {
  for (std::string_view known :
       {"net/url: invalid control character in URL", "missing protocol scheme",
        "first path segment in URL cannot contain colon", "net/url: invalid userinfo",
        "missing ']' in host"}) {
    if (reason == known) return;
  }
  const bool port = StartsWith(reason, "invalid port \"") && reason.ends_with("\" after host");
  const bool escape = StartsWith(reason, "invalid URL escape \"");
  const bool host =
      StartsWith(reason, "invalid character \"") && reason.ends_with("\" in host name");
  FUZZ_CHECK(port || escape || host, reason);
}

void CheckParsed(std::string_view text, const Url& url) {
  const std::string written = url.String();
  // An IPv6 zone may hold bytes from 0x80 up, which are written escaped and
  // then refused, as the common grammar does it: such a literal is left out.
  // An address without a host whose path is written beginning with "//"
  // (also "/%2F" re-escaped with bytes that need escaping) reads back with
  // an authority, as in the common grammar's writer.
  if (Contains(url.host, "%") || (url.host.empty() && !url.has_user && url.port.empty() &&
                                  StartsWith(url.RequestTarget(), "//"))) {
    return;
  }
  ostrelay::Result<Url> again = ParseUrl(written);
  FUZZ_CHECK(again.ok(), "\"" + std::string(text) + "\" written as \"" + written +
                             "\": " + (again.ok() ? "" : again.error().text));
  FUZZ_CHECK(again->String() == written,
             "\"" + written + "\" written again as \"" + again->String() + "\"");

  if (url.opaque.empty()) {
    const std::string target = url.RequestTarget();
    const std::string_view path = std::string_view(target).substr(0, target.find('?'));
    for (char c : path) {
      const auto b = static_cast<unsigned char>(c);
      FUZZ_CHECK(b > 0x20 && b < 0x7f && c != '#', "request target \"" + target + "\"");
    }
    if (!url.host.empty()) FUZZ_CHECK(StartsWith(target, "/"), target);
  }
  if (url.has_password) {
    FUZZ_CHECK(Contains(ForDisplay(text, false), "***"), ForDisplay(text, false));
  }
}

bool HasDotSegment(std::string_view path) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash - start);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

void CheckResolve(const Url& base, std::string_view reference) {
  const ostrelay::Result<Url> resolved = ostrelay::address::ResolveReference(base, reference);
  const ostrelay::Result<Url> ref = ParseUrl(reference);
  FUZZ_CHECK(resolved.ok() == ref.ok(), std::string(reference));
  if (!resolved.ok()) {
    FUZZ_CHECK(resolved.error().text == ref.error().text, resolved.error().text);
    return;
  }
  const Url& url = resolved.value();
  const std::string note =
      "\"" + base.String() + "\" + \"" + std::string(reference) + "\" = \"" + url.String() + "\"";
  if (!ref->host.empty() || ref->has_user) {
    FUZZ_CHECK(url.user == ref->user && url.password == ref->password &&
                   url.has_password == ref->has_password,
               note);
  } else if (ref->scheme.empty() && ref->opaque.empty()) {
    FUZZ_CHECK(url.scheme == base.scheme && url.host == base.host && url.port == base.port &&
                   url.user == base.user && url.password == base.password,
               note);
  }
  if (url.opaque.empty()) FUZZ_CHECK(!HasDotSegment(url.path), note);
}

std::string PercentEncoded(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string Without(std::string_view text, std::string_view drop) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f && drop.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

// "SCHEME://USER:PASSWORD@REST?QUERY" for two passwords and two queries.
void CheckRedaction(const std::vector<std::string>& parts) {
  const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
  const std::string head = Without(part(2), ":/?#@") + "://" + Without(part(3), ":/?#@") + ":";
  const std::string rest = Without(part(5), "?#@");
  const std::string query = Without(part(6), "#");
  const std::string password = part(4);
  constexpr std::string_view kOtherPassword = "other-Pw-4J8";
  constexpr std::string_view kOtherQuery = "sig=other-Sig-6K2";

  const std::string first = head + PercentEncoded(password) + "@" + rest + "?" + query;
  const std::string second =
      head + PercentEncoded(kOtherPassword) + "@" + rest + "?" + std::string(kOtherQuery);
  const std::string third = head + PercentEncoded(kOtherPassword) + "@" + rest + "?" + query;

  const std::string shown = ForDisplay(first, true);
  FUZZ_CHECK(shown == ForDisplay(second, true), "\"" + first + "\" shows as \"" + shown + "\", \"" +
                                                    second + "\" as \"" + ForDisplay(second, true) +
                                                    "\"");
  FUZZ_CHECK(!Contains(shown, "?"), shown);
  // The fuzzer learns the markers from the comparisons below and may put
  // them into the other pieces.
  const std::string around = head + "@" + rest + "?" + query;
  if (Contains(around, kOtherPassword) || Contains(around, kOtherQuery)) return;
  FUZZ_CHECK(!Contains(ForDisplay(second, true), kOtherPassword), ForDisplay(second, true));
  FUZZ_CHECK(!Contains(ForDisplay(second, true), kOtherQuery), ForDisplay(second, true));
  const std::string full = ForDisplay(first, false);
  FUZZ_CHECK(full == ForDisplay(third, false), "\"" + first + "\" shows as \"" + full + "\", \"" +
                                                   third + "\" as \"" + ForDisplay(third, false) +
                                                   "\"");
  FUZZ_CHECK(!Contains(ForDisplay(third, false), kOtherPassword), ForDisplay(third, false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts =
      ostrelay_fuzz::SplitAtNul({reinterpret_cast<const char*>(data), size});
  const std::string& text = parts[0];

  FUZZ_CHECK(!Contains(ForDisplay(text, true), "?"), ForDisplay(text, true));
  const ostrelay::Result<Url> url = ParseUrl(text);
  if (!url.ok()) {
    CheckReason(url.error().text);
  } else {
    CheckParsed(text, url.value());
    if (parts.size() > 1) CheckResolve(url.value(), parts[1]);
  }
  if (parts.size() > 2) CheckRedaction(parts);
  return 0;
}
