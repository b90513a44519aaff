// The proxy and bypass lists as Windows writes them (Internet Options, the
// WinHTTP machine setting, the answer of an auto-config script). Pure
// logic, so that it is the same, and tested, on every platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/url.h"

namespace ostrelay::address {

// The longest proxy host that a list may name: a DNS name has at most 255
// bytes.
inline constexpr std::size_t kLongestProxyHost = 255;

// The proxy that a list names for a request of scheme ("http" or "https"),
// or nullopt when it names none. Entries are separated by ";" or blanks:
// "host:port" serves every scheme, "http=host:port" and "https=host:port"
// their own, and "socks=host:port" every scheme that has no entry of its
// own (as a SOCKS5 proxy). An entry of the request's own scheme wins over
// one for all, which wins over socks; the first of each kind that can be
// read counts. A value may carry "http://" or "https://"; one without is an
// http proxy.
//
// Entries that cannot be read are skipped: among them every entry whose
// host is not a host name, an IPv4 address or an IPv6 address in brackets
// (no zone), a host longer than kLongestProxyHost bytes, the unspecified
// addresses 0.0.0.0 and [::], and a port outside 1-65535. Each entry
// skipped on the way is added to skipped, when given, as
// "skipped <entry as ShownInLog gives it>: <why>".
std::optional<Url> ProxyFromList(std::string_view list, std::string_view scheme,
                                 std::vector<std::string>* skipped = nullptr);

// text (a list entry, or a whole list) as a log line may show it: in double
// quotes with the escapes of Quote, user information left out (all before
// the last "@" becomes "***"), and at most the first 100 bytes of it,
// followed by "..." when it is longer.
std::string ShownInLog(std::string_view text);

// Whether a bypass list exempts a request to host (port as the request
// connects). Entries are separated by ";" or blanks; letter case is
// ignored; "*" stands for any run of characters; an entry with a ":"
// outside brackets is matched against "host:port", any other against the
// host alone, and a leading "http://" or "https://" must match the scheme.
// "<local>" matches every host name without a dot.
bool BypassListMatches(std::string_view list, std::string_view scheme, std::string_view host,
                       std::string_view port);

}  // namespace ostrelay::address
