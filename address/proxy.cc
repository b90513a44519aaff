// Proxy choice from the environment.
//
// The CIDR reader below is hand-written, as the address readers of ip.h
// are: the choice is pure and has to behave alike on every platform.
#include "address/proxy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "address/ip.h"
#include "base/ascii.h"

namespace ostrelay::address {
namespace {

using Ip = NoProxyList::Ip;
using Network = NoProxyList::Network;

using ascii::IsDigit;
using ascii::Lower;
using ascii::TrimSpace;  // blanks and line ends of every kind

// IPv4 networks hold IPv4 addresses only, IPv6 ones IPv6 addresses only.
bool Contains(const Network& network, const Ip& address) {
  // The kinds are compared first because a short mask says nothing about bytes 10 and 11: without
  // this line ::/0 would take in every IPv4 address in its mapped form.
  if (IsMappedIpv4(network.ip) != IsMappedIpv4(address)) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    // Only address is masked here. ParseCidr has already cleared the host bits of network.ip; if
    // any were left set, no address could match.
    if ((address[i] & network.mask[i]) != network.ip[i]) return false;
  }
  return true;
}

// "address/bits".
std::optional<Network> ParseCidr(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  int bits = 0;
  std::optional<Ip> ip = ParseIp(text.substr(0, slash), &bits);
  const std::string_view count = text.substr(slash + 1);
  if (!ip || count.empty()) return std::nullopt;
  int ones = 0;
  for (char c : count) {
    if (!IsDigit(c)) return std::nullopt;
    // The cap keeps a long run of digits from overflowing int and still lies above 128, so the
    // check against bits refuses it. Leading zeros pass: "/08" is 8.
    ones = std::min(ones * 10 + (c - '0'), 1000);
  }
  if (ones > bits) return std::nullopt;
  // An IPv4 address fills the last four of the 16 bytes, so its prefix counts from bit 96: /12
  // becomes 108.
  if (bits == 32) ones += 96;
  Network network{*ip, {}};
  for (int i = 0; i < 16; ++i) {
    const int in_byte = std::min(8, std::max(0, ones - 8 * i));
    network.mask[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xff00 >> in_byte);
    network.ip[static_cast<std::size_t>(i)] &= network.mask[static_cast<std::size_t>(i)];
  }
  return network;
}

// "host:port" or "[host]:port" into host and port; false when there is no
// port or the brackets and colons do not fit.
bool SplitHostPort(std::string_view text, std::string_view& host, std::string_view& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::size_t after_open = 0;
  std::size_t after_close = 0;
  if (text[0] == '[') {
    const std::size_t close = text.find(']');
    // The bracket has to close right before the last colon. In "[::1]" that colon lies inside the
    // brackets, so the text counts as having no port and AddEntry takes the brackets off itself.
    if (close == std::string_view::npos || close + 1 != colon) return false;
    host = text.substr(1, close - 1);
    after_open = 1;
    after_close = close + 1;
  } else {
    // host is written before the text is known to fit, so after false it may hold a mere part of
    // it; AddEntry sets it back to the whole entry.
    host = text.substr(0, colon);
    // A second colon without brackets means a bare IPv6 address such as 2001:db8::1, whose last
    // group must not be taken for a port.
    if (host.find(':') != std::string_view::npos) return false;
  }
  if (text.find('[', after_open) != std::string_view::npos) return false;
  if (text.find(']', after_close) != std::string_view::npos) return false;
  // port is set on success alone. AddEntry relies on this: after false it is still empty, which
  // stands for any port.
  port = text.substr(colon + 1);
  return true;
}

std::optional<Url> ReadProxyValue(const std::string& value) {
  if (value.empty()) return std::nullopt;
  const auto proxy_scheme = [](const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "socks5";
  };
  Result<Url> url = ParseUrl(value);
  // A value that parses under some other scheme is not given up here but gets the second reading
  // below.
  if (url.ok() && proxy_scheme(url->scheme)) return url.value();
  // "proxy.example:3128" and the like: read as if "http://" stood before it.
  std::string with_http = "http://";
  with_http.append(value);
  Result<Url> with_scheme = ParseUrl(with_http);
  if (with_scheme.ok()) return with_scheme.value();
  return std::nullopt;  // not a proxy address either way: ignored
}

// Sorts one entry, already trimmed, lower-cased and non-empty, into the list. The order matters:
// what is neither "*", a network nor an address ends up as a domain, whatever its text.
void AddEntry(NoProxyList& list, std::string_view entry) {
  if (entry == "*") {
    list.all = true;
    return;
  }
  if (std::optional<Network> network = ParseCidr(entry)) {
    list.networks.push_back(*network);
    return;
  }
  std::string_view host = entry;
  std::string_view port;
  if (SplitHostPort(entry, host, port)) {
    if (host.empty()) return;  // ":80": no host, nothing to match
  } else {
    host = entry;
    // "[2001:db8::1]": an IPv6 address in brackets without a port.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      // The brackets come off only around a valid address; otherwise they stay part of the name.
      if (ParseIp(host.substr(1, host.size() - 2))) host = host.substr(1, host.size() - 2);
    }
  }
  if (std::optional<Ip> ip = ParseIp(host)) {
    list.addresses.push_back({*ip, std::string(port)});
    return;
  }
  // "*.example.com" and ".example.com" both give the suffix ".example.com" without the domain
  // itself. Plain "example.com" gets the same suffix with itself set; the added dot keeps it from
  // matching "badexample.com".
  if (host.starts_with("*.")) host.remove_prefix(1);
  const bool itself = !host.starts_with('.');
  std::string suffix;
  if (itself) suffix += '.';
  suffix.append(host);
  list.domains.push_back({std::move(suffix), itself, std::string(port)});
}

NoProxyList ReadNoProxy(std::string_view text) {
  NoProxyList list;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string entry = Lower(TrimSpace(text.substr(start, comma - start)));
    // Without this check the empty text between two commas would become the domain suffix ".",
    // which matches a host written with a dot at its end.
    if (!entry.empty()) AddEntry(list, entry);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return list;
}

bool Matches(const NoProxyList& list, std::string_view host, std::string_view port) {
  if (list.all) return true;
  const std::optional<Ip> ip = ParseIp(host);
  const std::string name = Lower(TrimSpace(host));
  const auto port_fits = [&](const std::string& want) { return want.empty() || want == port; };
  if (ip) {
    // Network entries carry no port, so a match exempts the address on every port.
    for (const Network& network : list.networks) {
      if (Contains(network, *ip)) return true;
    }
    for (const NoProxyList::Address& address : list.addresses) {
      if (address.ip == *ip && port_fits(address.port)) return true;
    }
  }
  // A host that is an address also comes through here when nothing above matched, and is then
  // compared as text.
  for (const NoProxyList::Domain& domain : list.domains) {
    if ((name.ends_with(domain.suffix) || (domain.itself && name == domain.suffix.substr(1))) &&
        port_fits(domain.port)) {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::Read(
    const std::function<std::string(std::string_view)>& getenv) {
  const auto either = [&](std::string_view upper, std::string_view lower) {
    std::string value = getenv(upper);
    // A variable that is set but empty counts as unset, so the lower-case one is asked next.
    return value.empty() ? getenv(lower) : value;
  };
  ProxyEnvironment env;
  env.http_proxy = either("HTTP_PROXY", "http_proxy");
  env.https_proxy = either("HTTPS_PROXY", "https_proxy");
  env.no_proxy = either("NO_PROXY", "no_proxy");
  env.cgi = !getenv("REQUEST_METHOD").empty();
  return env;
}

// A proxy value that cannot be read leaves its optional empty, just as an unset one does; for
// https_ this means that Select falls back to http_.
ProxySelector::ProxySelector(const ProxyEnvironment& env)
    : env_(env),
      http_(ReadProxyValue(env.http_proxy)),
      https_(ReadProxyValue(env.https_proxy)),
      no_proxy_(ReadNoProxy(env.no_proxy)) {}

Result<std::optional<Proxy>> ProxySelector::Select(const Url& target) const {
  // A pointer rather than a copy, so that the guard below can tell which of the two settings was
  // picked.
  const std::optional<Url>* chosen = nullptr;
  if (target.scheme == "https" && https_) {
    chosen = &https_;
  } else if (target.scheme == "http" || target.scheme == "https") {
    chosen = &http_;
  }
  if (!chosen || !*chosen) return std::optional<Proxy>();
  // Under CGI, HTTP_PROXY may come from a request's "Proxy:" field.
  if (chosen == &http_ && env_.cgi) {
    return Error{
        "refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy"};
  }
  if (Bypass(target.host, target.EffectivePort())) return std::optional<Proxy>();
  return std::optional<Proxy>(Proxy{**chosen});
}

bool IsLoopbackHost(std::string_view host) {
  if (Lower(host) == "localhost") return true;
  const std::optional<Ip> ip = ParseIp(host);
  return ip && IsLoopback(*ip);
}

bool ProxySelector::Bypass(std::string_view host, std::string_view port) const {
  return IsLoopbackHost(host) || Matches(no_proxy_, host, port);
}

}  // namespace ostrelay::address
