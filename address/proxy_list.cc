// Windows' proxy and bypass lists. Hand-written: the forms are Windows' own
// (WinINet and WinHTTP read them alike), and no library on other platforms
// reads them.
#include "address/proxy_list.h"

#include <string>
#include <vector>

#include "base/ascii.h"

namespace ostrelay::http {
namespace {

bool Separator(char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string_view> Entries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && Separator(list[i])) ++i;
    const std::size_t start = i;
    while (i < list.size() && !Separator(list[i])) ++i;
    if (i > start) entries.push_back(list.substr(start, i - start));
  }
  return entries;
}

// "host:port", "http://host:port" or "https://host:port" as a proxy address.
std::optional<Url> ReadProxy(std::string_view value, bool socks) {
  if (value.empty()) return std::nullopt;
  std::string text;
  const std::string lower = ascii::Lower(value);
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    if (socks) return std::nullopt;
    text = value;
  } else if (value.find("://") != std::string_view::npos) {
    return std::nullopt;
  } else {
    text = socks ? "socks5://" : "http://";
    text.append(value);
  }
  Result<Url> url = ParseUrl(text);
  if (!url.ok() || url->host.empty() || url->has_query || !url->fragment.empty() ||
      (url->path != "" && url->path != "/")) {
    return std::nullopt;
  }
  url->path.clear();
  return url.value();
}

// Whether text matches pattern, "*" matching any run of characters; both
// lower case.
bool Wildcard(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether entry has a port part: a ":" outside "[...]".
bool HasPort(std::string_view entry) {
  const std::size_t close = entry.rfind(']');
  const std::size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (entry.starts_with('[')) return close != std::string_view::npos && colon > close;
  return entry.find(':') == colon;
}

}  // namespace

std::optional<Url> ProxyFromList(std::string_view list, std::string_view scheme) {
  std::optional<Url> own, all, socks;
  for (std::string_view entry : Entries(list)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!all) all = ReadProxy(entry, false);
      continue;
    }
    const std::string kind = ascii::Lower(entry.substr(0, equals));
    const std::string_view value = entry.substr(equals + 1);
    if (kind == "socks") {
      if (!socks) socks = ReadProxy(value, true);
    } else if (kind == scheme) {
      if (!own) own = ReadProxy(value, false);
    }
  }
  if (own) return own;
  if (all) return all;
  return socks;
}

bool BypassListMatches(std::string_view list, std::string_view scheme, std::string_view host,
                       std::string_view port) {
  const std::string name = ascii::Lower(host);
  const bool ipv6 = name.find(':') != std::string::npos;
  const std::string bracketed = ipv6 ? "[" + name + "]" : name;
  for (std::string_view raw : Entries(list)) {
    std::string entry = ascii::Lower(raw);
    if (entry == "<local>") {
      if (!ipv6 && name.find('.') == std::string::npos) return true;
      continue;
    }
    for (const std::string_view prefix : {"http://", "https://"}) {
      if (entry.starts_with(prefix)) {
        if (prefix.substr(0, prefix.size() - 3) != scheme)
          entry.clear();
        else
          entry.erase(0, prefix.size());
        break;
      }
    }
    if (entry.empty()) continue;
    const std::string subject = HasPort(entry) ? bracketed + ":" + std::string(port)
                                               : (entry.starts_with('[') ? bracketed : name);
    if (Wildcard(entry, subject)) return true;
  }
  return false;
}

}  // namespace ostrelay::http
