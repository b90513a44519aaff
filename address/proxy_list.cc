// Windows' proxy and bypass lists. Hand-written: the forms are Windows' own
// (WinINet and WinHTTP read them alike), and no library on other platforms
// reads them.
#include "address/proxy_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include "address/ip.h"
#include "base/ascii.h"
#include "base/quote.h"

namespace ostrelay::address {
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

// Whether name is a host name: labels of 1 to 63 letters, digits, "-" or
// "_" (or bytes from 0x80 up, as an internationalised name is written),
// separated by dots, with one dot allowed at the end. A name whose last
// label is a number ("10", "1.2.3", "0x7f.1") is not one: resolvers read
// it as an address, so it has to be a valid IPv4 address instead.
bool IsHostName(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  std::string_view label;
  for (std::size_t start = 0;; start += label.size() + 1) {
    label = name.substr(start, name.find('.', start) - start);
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      if (!ascii::IsAlnum(c) && c != '-' && c != '_' && static_cast<unsigned char>(c) < 0x80) {
        return false;
      }
    }
    if (start + label.size() == name.size()) break;
  }
  std::string_view digits = label;
  if (digits.size() >= 2 && digits[0] == '0' && ascii::Lower(digits[1]) == 'x') {
    digits.remove_prefix(2);
    return !std::all_of(digits.begin(), digits.end(), ascii::IsHexDigit);
  }
  return !std::all_of(digits.begin(), digits.end(), ascii::IsDigit);
}

// The host part of an address's authority as written: after any user
// information, with its brackets and port.
std::string_view WrittenHostPort(std::string_view address) {
  std::string_view authority = address.substr(address.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

// Why url, read from text, cannot serve as a proxy; "" when it can.
std::string_view Fault(const Url& url, std::string_view text) {
  if (url.host.size() > kLongestProxyHost) return "host longer than 255 bytes";
  const bool bracketed = WrittenHostPort(text).starts_with('[');
  const bool colon = url.host.find(':') != std::string::npos;
  const std::optional<IpBytes> ip = bracketed == colon ? ParseIp(url.host) : std::nullopt;
  if (ip && IsUnspecified(*ip)) return "unspecified address";
  if (!ip && (bracketed || !IsHostName(url.host))) {
    return "not a host name, IPv4 address or IPv6 address in brackets";
  }
  if (!url.port.empty()) {
    long port = 0;  // the parser let digits alone through
    for (char digit : url.port) port = std::min(port * 10 + (digit - '0'), 100000L);
    if (port < 1 || port > 65535) return "port outside 1-65535";
  }
  return "";
}

// "host:port", "http://host:port" or "https://host:port" as a proxy address;
// the error is why it cannot be one.
Result<Url> ReadProxy(std::string_view value, bool socks) {
  const Error unreadable{"not a proxy address"};
  if (value.empty()) return unreadable;
  std::string text;
  const std::string lower = ascii::Lower(value);
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    if (socks) return unreadable;
    text = value;
  } else if (value.find("://") != std::string_view::npos) {
    return unreadable;
  } else {
    text = socks ? "socks5://" : "http://";
    text.append(value);
  }
  Result<Url> url = ParseUrl(text);
  if (!url.ok() || url->host.empty() || url->has_query || !url->fragment.empty() ||
      (url->path != "" && url->path != "/")) {
    return unreadable;
  }
  if (const std::string_view fault = Fault(url.value(), text); !fault.empty()) {
    return Error{std::string(fault)};
  }
  url->path.clear();
  return url;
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

std::optional<Url> ProxyFromList(std::string_view list, std::string_view scheme,
                                 std::vector<std::string>* skipped) {
  std::optional<Url> own, all, socks;
  // Reads value into chosen unless an earlier entry of its kind did.
  const auto read = [skipped](std::optional<Url>& chosen, std::string_view entry,
                              std::string_view value, bool socks_entry) {
    if (chosen) return;
    Result<Url> url = ReadProxy(value, socks_entry);
    if (url.ok()) {
      chosen = std::move(url).value();
    } else if (skipped) {
      skipped->push_back("skipped " + ShownInLog(entry) + ": " + url.error().text);
    }
  };
  for (std::string_view entry : Entries(list)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      read(all, entry, entry, false);
      continue;
    }
    const std::string kind = ascii::Lower(entry.substr(0, equals));
    const std::string_view value = entry.substr(equals + 1);
    if (kind == "socks") {
      read(socks, entry, value, true);
    } else if (kind == scheme) {
      read(own, entry, value, false);
    }
  }
  if (own) return own;
  if (all) return all;
  return socks;
}

std::string ShownInLog(std::string_view text) {
  constexpr std::size_t kShown = 100;
  std::string shown;
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    shown = "***";
    text.remove_prefix(at);
  }
  std::size_t cut = std::min(text.size(), kShown - std::min(shown.size(), kShown));
  // Not inside a UTF-8 sequence, which is at most 4 bytes long: text that
  // is not UTF-8 is cut at most 3 bytes back, so that the "@" is never cut
  // away.
  if (cut < text.size()) {
    for (int back = 0;
         back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) {
      --cut;
    }
  }
  shown.append(text.substr(0, cut));
  std::string out = Quote(shown);
  if (cut < text.size()) out += "...";
  return out;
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

}  // namespace ostrelay::address
