#include "http/redirect.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/quote.h"
#include "http/head.h"

namespace ostrelay::http {
namespace {

using ascii::Lower;

// Whether dest is the first address's host and port, or a subdomain of that
// host with the same port (ports as connected to: 80 and 443 when none is
// written).
bool SameSite(const address::Url& first, const address::Url& dest) {
  if (first.EffectivePort() != dest.EffectivePort()) return false;
  const std::string parent = Lower(first.host);
  const std::string sub = Lower(dest.host);
  if (sub == parent) return true;
  if (sub.find_first_of(":%") != std::string::npos) return false;  // addresses have no subdomains
  return sub.size() > parent.size() + 1 && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

// Fields that only go to the first host and its subdomains.
bool IsSensitive(std::string_view canonical_name) {
  return canonical_name == "Authorization" || canonical_name == "Www-Authenticate" ||
         canonical_name == "Cookie" || canonical_name == "Cookie2";
}

const Field* Find(const std::vector<Field>& fields, std::string_view canonical_name) {
  for (const Field& field : fields) {
    if (CanonicalName(field.name) == canonical_name) return &field;
  }
  return nullptr;
}

// Replaces every field of that name with one holding value.
void Set(std::vector<Field>& fields, const std::string& canonical_name, std::string value) {
  std::erase_if(fields, [&](const Field& f) { return CanonicalName(f.name) == canonical_name; });
  fields.push_back({canonical_name, std::move(value)});
}

}  // namespace

bool IsFinal(int status, std::string_view location) {
  switch (status) {
    case 301:
    case 302:
    case 303:
      return false;
    case 307:
    case 308:
      return location.empty();
    default:
      return true;
  }
}

RedirectChain::RedirectChain(const Request& request, address::Url url)
    : request_(request), first_(std::move(url)) {
  hop_.method = request.method.empty() ? "GET" : request.method;
  hop_.url = first_;
  hop_.address = request.url;
  hop_.with_body = request.body.has_value();
  SetFields(nullptr);
}

Status RedirectChain::Follow(int status, std::string_view location) {
  if (location.empty()) {
    return Error{std::to_string(status) + " response missing Location header"};
  }
  Result<address::Url> next = address::ResolveReference(hop_.url, location);
  if (!next.ok()) {
    // The reason reads as the parser's own error, which names the address
    // without its fragment.
    const bool hide = request_.hide_query_in_errors;
    const std::string_view parsed = location.substr(0, location.find('#'));
    return Error{"failed to parse Location header " + Quote(address::ForDisplay(location, hide)) +
                 ": parse " + Quote(address::ForDisplay(parsed, hide)) + ": " + next.error().text};
  }
  // Nothing that went over TLS is sent on in the clear.
  if (hop_.url.scheme == "https" && next->scheme == "http") {
    return Error{"redirect from https to http refused"};
  }
  if (requests_ >= kMaxRequests) {
    return Error{"stopped after " + std::to_string(kMaxRequests) + " redirects"};
  }

  if (status == 301 || status == 302 || status == 303) {
    if (hop_.method != "GET" && hop_.method != "HEAD") hop_.method = "GET";
    hop_.with_body = false;
  }
  const address::Url previous = std::move(hop_.url);
  hop_.url = std::move(next).value();
  hop_.address = hop_.url.String();
  ++requests_;
  SetFields(&previous);
  return {};
}

void RedirectChain::SetFields(const address::Url* previous) {
  std::vector<Field>& fields = hop_.fields;
  fields = request_.fields;
  if (previous) {
    same_site_ = same_site_ && SameSite(first_, hop_.url);
    if (!same_site_) {
      std::erase_if(fields, [](const Field& f) { return IsSensitive(CanonicalName(f.name)); });
    }
    // The previous address without its user information and without its
    // query, which may hold a credential meant for that host alone. (A move
    // from https to http, which would carry none, never gets here: Follow
    // refuses it.)
    const Field* referer = Find(fields, "Referer");
    if (!referer || referer->value.empty()) {
      address::Url from = *previous;
      from.has_user = from.has_password = false;
      from.user.clear();
      from.password.clear();
      from.has_query = false;
      from.query.clear();
      Set(fields, "Referer", from.String());
    }
  }
  const Field* authorization = Find(fields, "Authorization");
  if (hop_.url.has_user && (!authorization || authorization->value.empty())) {
    Set(fields, "Authorization", BasicCredentials(hop_.url.user, hop_.url.password));
  }
}

}  // namespace ostrelay::http
