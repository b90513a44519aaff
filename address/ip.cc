// IP address texts. Hand-written: the proxy choice is pure and has to
// behave alike on every platform, and inet_pton differs between them
// (Winsock needs start-up, leading zeros are read differently).
#include "address/ip.h"

#include <cstddef>

#include "base/ascii.h"

namespace ostrelay::address {
namespace {

using Ip = IpBytes;
using ascii::HexValue;
using ascii::IsDigit;

// Four decimal fields of 0-255 without leading zeros, into out[12..15].
bool ParseIpv4(std::string_view text, Ip& out, std::size_t at) {
  int fields = 0;
  for (;;) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && IsDigit(text[digits])) {
      value = value * 10 + (text[digits] - '0');
      if (++digits > 3 || value > 255) return false;
    }
    if (digits == 0 || (digits > 1 && text[0] == '0') || at + fields >= 16) return false;
    out[at + fields++] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
    if (text.empty()) return fields == 4;
    if (text[0] != '.' || fields == 4) return false;
    text.remove_prefix(1);
  }
}

// Groups of one to four hex digits, one "::" at most, an IPv4 tail allowed;
// no zone.
bool ParseIpv6(std::string_view text, Ip& out) {
  out = {};
  std::size_t filled = 0;
  std::ptrdiff_t ellipsis = -1;
  if (text.starts_with("::")) {
    ellipsis = 0;
    text.remove_prefix(2);
    if (text.empty()) return true;
  }
  while (filled < 16) {
    std::size_t digits = 0;
    unsigned value = 0;
    for (; digits < text.size() && HexValue(text[digits]) >= 0; ++digits) {
      value = value * 16 + static_cast<unsigned>(HexValue(text[digits]));
      if (digits >= 4) return false;
    }
    if (digits < text.size() && text[digits] == '.') {
      // The IPv4 tail: the last four bytes.
      if (ellipsis < 0 && filled != 12) return false;
      if (filled + 4 > 16 || !ParseIpv4(text, out, filled)) return false;
      filled += 4;
      text = {};
      break;
    }
    if (digits == 0) return false;
    out[filled++] = static_cast<std::uint8_t>(value >> 8);
    out[filled++] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text[0] != ':' || text.size() == 1) return false;
    text.remove_prefix(1);
    if (text[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = static_cast<std::ptrdiff_t>(filled);
      text.remove_prefix(1);
      if (text.empty()) break;
    }
  }
  if (!text.empty()) return false;
  if (filled < 16) {
    if (ellipsis < 0) return false;
    const std::size_t gap = 16 - filled;
    for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(filled) - 1; j >= ellipsis; --j) {
      out[static_cast<std::size_t>(j) + gap] = out[static_cast<std::size_t>(j)];
    }
    for (std::size_t j = 0; j < gap; ++j) out[static_cast<std::size_t>(ellipsis) + j] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" has to stand for one zero group at least
  }
  return true;
}

}  // namespace

std::optional<Ip> ParseIp(std::string_view text, int* bits) {
  Ip ip{};
  if (text.find(':') != std::string_view::npos) {
    if (!ParseIpv6(text, ip)) return std::nullopt;
    if (bits) *bits = 128;
    return ip;
  }
  ip[10] = ip[11] = 0xff;
  if (!ParseIpv4(text, ip, 12)) return std::nullopt;
  if (bits) *bits = 32;
  return ip;
}

bool IsMappedIpv4(const Ip& ip) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool IsLoopback(const Ip& ip) {
  if (IsMappedIpv4(ip)) return ip[12] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

bool IsUnspecified(const Ip& ip) {
  const std::size_t from = IsMappedIpv4(ip) ? 12 : 0;
  for (std::size_t i = from; i < 16; ++i) {
    if (ip[i] != 0) return false;
  }
  return true;
}

}  // namespace ostrelay::address
