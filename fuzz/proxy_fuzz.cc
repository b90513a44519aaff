// NO_PROXY matching and proxy choice. The input, split at NUL bytes, gives
// HTTP_PROXY, HTTPS_PROXY, NO_PROXY, REQUEST_METHOD, a request address, and
// bytes for built cases. Checked beyond "no crash":
//  - the list matches a host exactly when one of its entries alone does, in
//    any order, with blanks and empty entries around them, in any letter
//    case; "*" matches every host; localhost and loopback addresses are
//    always exempt;
//  - a plain name matches itself and its subdomains and no other name; with
//    a leading "." or "*." only its subdomains; with a port only that port;
//  - an IPv4 network or address matches exactly the addresses a bit-wise
//    reference gives;
//  - a request gets no proxy when exempt; else the HTTPS value (https only)
//    or the HTTP value as the rules pick it, always with a proxy scheme,
//    unless REQUEST_METHOD forbids the HTTP value: then the fixed error,
//    which shows no proxy value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "address/proxy.h"
#include "fuzz/check.h"

namespace {

using ostrelay::address::ProxyEnvironment;
using ostrelay::address::ProxySelector;

bool Bypass(std::string_view no_proxy, std::string_view host, std::string_view port) {
  ProxyEnvironment env;
  env.no_proxy = std::string(no_proxy);
  return ProxySelector(env).Bypass(host, port);
}

std::vector<std::string> Entries(std::string_view list) {
  std::vector<std::string> entries;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    entries.emplace_back(list.substr(start, comma - start));
    if (comma == std::string_view::npos) return entries;
    start = comma + 1;
  }
}

std::string Join(const std::vector<std::string>& entries, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += (i ? std::string(between) : "") + entries[i];
  return out;
}

std::string Case(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

void CheckList(std::string_view list, std::string_view host, std::string_view port) {
  const std::string note = "NO_PROXY \"" + std::string(list) + "\" host \"" + std::string(host) +
                           "\" port " + std::string(port);
  const bool whole = Bypass(list, host, port);
  std::vector<std::string> entries = Entries(list);
  bool any = Bypass("", host, port);
  bool star = false;
  for (const std::string& e : entries) {
    any = any || Bypass(e, host, port);
    std::string_view trimmed = e;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
      trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
      trimmed.remove_suffix(1);
    star = star || trimmed == "*";
  }
  FUZZ_CHECK(whole == any, note);
  if (star) FUZZ_CHECK(whole, note);
  std::vector<std::string> reversed(entries.rbegin(), entries.rend());
  FUZZ_CHECK(Bypass(Join(reversed, " ,\t, "), host, port) == whole, note + " (reordered)");
  FUZZ_CHECK(Bypass(Case(list, true), Case(host, false), port) == whole, note + " (case)");
  FUZZ_CHECK(Bypass(Case(list, false), Case(host, true), port) == whole, note + " (case)");
}

bool IsName(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  bool letter = false;
  for (char c : text) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    letter = letter || alpha;
    if (!alpha && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return letter && text.find("..") == std::string_view::npos && Case(text, false) != "localhost";
}

// A plain name from the input as an entry, alone and with its variants.
void CheckName(std::string_view name, std::string_view port) {
  if (!IsName(name) || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos) {
    return;
  }
  const std::string n(name), sub = "a." + n, other = "a" + n, p(port), q = p + "1";
  const std::string note = "entry \"" + n + "\" port " + p;
  FUZZ_CHECK(Bypass(n, n, p) && Bypass(n, sub, p) && !Bypass(n, other, p), note);
  FUZZ_CHECK(!Bypass("." + n, n, p) && Bypass("." + n, sub, p) && !Bypass("." + n, other, p), note);
  FUZZ_CHECK(!Bypass("*." + n, n, p) && Bypass("*." + n, sub, p), note);
  FUZZ_CHECK(Bypass(n + ":" + p, n, p) && !Bypass(n + ":" + p, n, q), note);
  FUZZ_CHECK(Bypass(n + ":" + p, sub, p) && !Bypass(n + ":" + p, sub, q), note);
}

std::string Dotted(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// Nine bytes: a network address, its prefix length and a host address.
void CheckNetwork(std::string_view bytes) {
  if (bytes.size() < 9) return;
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const unsigned bits = b[4] % 33;
  const std::string network = Dotted(b), host = Dotted(b + 5);
  const std::uint32_t net =
      std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | b[2] << 8 | b[3];
  const std::uint32_t addr =
      std::uint32_t{b[5]} << 24 | std::uint32_t{b[6]} << 16 | b[7] << 8 | b[8];
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  const bool loopback = b[5] == 127;
  const std::string cidr = network + "/" + std::to_string(bits);
  FUZZ_CHECK(Bypass(cidr, host, "443") == (loopback || (net & mask) == (addr & mask)),
             cidr + " for " + host);
  FUZZ_CHECK(Bypass(network, host, "443") == (loopback || net == addr), network + " for " + host);
  FUZZ_CHECK(Bypass(network + ":8080", host, "443") == loopback, network + ":8080 for " + host);
  FUZZ_CHECK(Bypass("", "127." + host.substr(host.find('.') + 1), "1"), host);
}

void CheckChoice(const std::vector<std::string>& parts) {
  ProxyEnvironment env;
  env.http_proxy = parts[0];
  env.https_proxy = parts.size() > 1 ? parts[1] : "";
  env.no_proxy = parts.size() > 2 ? parts[2] : "";
  env.cgi = parts.size() > 3 && !parts[3].empty();
  if (parts.size() < 5) return;
  const ostrelay::Result<ostrelay::address::Url> target = ostrelay::address::ParseUrl(parts[4]);
  if (!target.ok() || (target->scheme != "http" && target->scheme != "https")) return;

  const ProxySelector selector(env);
  const auto chosen = selector.Select(target.value());
  const bool exempt = selector.Bypass(target->host, target->EffectivePort());
  // What each value reads as: the address itself with a proxy scheme, or
  // the address with "http://" before it.
  const auto readable = [](const std::string& value) {
    if (value.empty()) return false;
    const auto url = ostrelay::address::ParseUrl(value);
    if (url.ok() && (url->scheme == "http" || url->scheme == "https" || url->scheme == "socks5")) {
      return true;
    }
    return ostrelay::address::ParseUrl("http://" + value).ok();
  };
  const bool https_value = target->scheme == "https" && readable(env.https_proxy);
  const bool http_value = !https_value && readable(env.http_proxy);
  const std::string note =
      "proxies \"" + env.http_proxy + "\" / \"" + env.https_proxy + "\" for \"" + parts[4] + "\"";
  if (http_value && env.cgi) {
    FUZZ_CHECK(!chosen.ok(), note);
    FUZZ_CHECK(
        chosen.error().text ==
            "refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy",
        chosen.error().text);
    return;
  }
  FUZZ_CHECK(chosen.ok(), note + ": " + chosen.error().text);
  const bool expect_proxy = (https_value || http_value) && !exempt;
  FUZZ_CHECK(chosen->has_value() == expect_proxy, note);
  if (expect_proxy) {
    const std::string& scheme = chosen.value()->url.scheme;
    FUZZ_CHECK(scheme == "http" || scheme == "https" || scheme == "socks5", note + ": " + scheme);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts =
      ostrelay_fuzz::SplitAtNul({reinterpret_cast<const char*>(data), size});
  const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };

  CheckChoice(parts);
  // NO_PROXY against the request's host, and against the name in part 6.
  const auto target = ostrelay::address::ParseUrl(part(4));
  const std::string host = target.ok() ? target->host : part(4);
  const std::string port = target.ok() ? target->EffectivePort() : "443";
  CheckList(part(2), host, port);
  CheckName(part(5), part(6).empty() ? "443" : part(6));
  CheckNetwork(part(7));
  for (std::string_view loopback :
       {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.9"}) {
    FUZZ_CHECK(Bypass(part(2), loopback, port), std::string(loopback));
  }
  return 0;
}
