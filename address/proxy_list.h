// The proxy and bypass lists as Windows writes them (Internet Options, the
// WinHTTP machine setting, the answer of an auto-config script). Pure
// logic, so that it is the same, and tested, on every platform.
#pragma once

#include <optional>
#include <string_view>

#include "address/url.h"

namespace ostrelay::http {

// The proxy that a list names for a request of scheme ("http" or "https"),
// or nullopt when it names none. Entries are separated by ";" or blanks:
// "host:port" serves every scheme, "http=host:port" and "https=host:port"
// their own, and "socks=host:port" every scheme that has no entry of its
// own (as a SOCKS5 proxy). An entry of the request's own scheme wins over
// one for all, which wins over socks; the first of each kind counts. A
// value may carry "http://" or "https://"; one without is an http proxy.
// Entries that cannot be read are skipped.
std::optional<Url> ProxyFromList(std::string_view list, std::string_view scheme);

// Whether a bypass list exempts a request to host (port as the request
// connects). Entries are separated by ";" or blanks; letter case is
// ignored; "*" stands for any run of characters; an entry with a ":"
// outside brackets is matched against "host:port", any other against the
// host alone, and a leading "http://" or "https://" must match the scheme.
// "<local>" matches every host name without a dot.
bool BypassListMatches(std::string_view list, std::string_view scheme, std::string_view host,
                       std::string_view port);

}  // namespace ostrelay::http
