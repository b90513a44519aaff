// Reference resolution: a Location value read against the address just
// requested, with "." and ".." segments removed.
#include "address/url.h"
#include "address/url_escape.h"

namespace ostrelay::address {
namespace {

// Removes "." and ".." segments from base's directory joined with ref.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    const std::size_t slash = base.rfind('/');
    // Keeps base up to its last "/": "/a/b" with "c" gives "/a/c". A base without a slash adds
    // nothing.
    full = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  std::string out = "/";
  // While first is set, the next element needs no separator, as out already ends in "/". For
  // "/a/b/../d", out grows to "//a/b", shrinks to "//a" and ends as "//a/d".
  bool first = true;
  std::string_view remaining = full;
  std::string_view element;
  for (bool more = true; more;) {
    const std::size_t slash = remaining.find('/');
    more = slash != std::string_view::npos;
    element = remaining.substr(0, slash);
    remaining = more ? remaining.substr(slash + 1) : std::string_view();
    if (element == ".") {
      first = false;
      continue;
    }
    if (element == "..") {
      // Back to the "/" before the last element kept, if any.
      const std::size_t last = out.rfind('/');
      // At the root there is nothing left to remove, so "/../x" gives "/x".
      if (last == 0) {
        out.resize(1);
        first = true;
      } else {
        out.resize(last);
      }
    } else {
      if (!first) out += '/';
      out += element;
      first = false;
    }
  }
  // A final dot segment names a directory, so "/a/b/.." keeps its slash and gives "/a/".
  if (element == "." || element == "..") out += '/';
  // The empty element before a leading "/" doubled the slash; one is dropped here.
  if (out.size() > 1 && out[1] == '/') out.erase(0, 1);
  return out;
}

}  // namespace

Result<Url> ResolveReference(const Url& base, std::string_view reference) {
  Result<Url> parsed = ParseUrl(reference);
  if (!parsed.ok()) return parsed;
  const Url& ref = parsed.value();
  Url url = ref;
  if (ref.scheme.empty()) url.scheme = base.scheme;
  // With its own scheme, host or user, the reference inherits no credentials, host or path from
  // base; its path only loses dot segments.
  if (!ref.scheme.empty() || !ref.host.empty() || ref.has_user) {
    url.path = ResolvePath(EscapedPath(ref.path), "");
    return url;
  }
  const auto drop_authority = [&url] {
    url.has_user = url.has_password = false;
    url.user.clear();
    url.password.clear();
    url.host.clear();
    url.port.clear();
    url.path.clear();
  };
  if (!ref.opaque.empty()) {
    drop_authority();
    return url;
  }
  // An empty reference or a bare "#f" keeps base's query, whereas "?x" replaces it.
  if (ref.path.empty() && !ref.has_query) {
    url.has_query = base.has_query;
    url.query = base.query;
    if (ref.fragment.empty()) url.fragment = base.fragment;
  }
  if (ref.path.empty() && !base.opaque.empty()) {
    url.opaque = base.opaque;
    drop_authority();
    return url;
  }
  // The reference named no other host, so base's credentials go along with its host and port.
  url.has_user = base.has_user;
  url.user = base.user;
  url.has_password = base.has_password;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
  // Escaping comes first and leaves a valid "%2e%2e" as written, so it is not treated as "..".
  url.path = ResolvePath(EscapedPath(base.path), EscapedPath(ref.path));
  return url;
}

}  // namespace ostrelay::address
