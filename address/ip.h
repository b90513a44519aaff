// IP address texts as the proxy rules read them: IPv4 as four decimal
// fields of 0-255 without leading zeros, IPv6 as groups of hex digits with
// one "::" at most and an IPv4 tail allowed, no zone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrelay::address {

// An address as 16 bytes: IPv4 in its IPv4-mapped form (::ffff:a.b.c.d).
using IpBytes = std::array<std::uint8_t, 16>;

// text as an IPv6 address when it holds a ":", else as an IPv4 address;
// bits receives 128 or 32. nullopt when text is neither.
std::optional<IpBytes> ParseIp(std::string_view text, int* bits = nullptr);

bool IsMappedIpv4(const IpBytes& ip);
// 127.0.0.0/8 and ::1.
bool IsLoopback(const IpBytes& ip);
// 0.0.0.0 and ::, which name no host: a connection to either reaches the
// machine itself.
bool IsUnspecified(const IpBytes& ip);

}  // namespace ostrelay::address
