/*
 * Maps failure classes to their names and back, and sorts classes and HTTP statuses into those
 * worth another try and the rest. Both name lookups search one table, so writing and reading
 * cannot drift apart. A new class needs a row there and, if it may pass, a case in IsTransient;
 * otherwise it is final.
 */
#include "base/cause.h"

#include <array>
#include <utility>

namespace ostrelay {
namespace {

// The size must equal the number of rows: a spare entry would be kNone with an empty name, and
// empty text would then parse as success.
constexpr std::array<std::pair<Cause, std::string_view>, 11> kNames{{
    {Cause::kNone, "none"},
    {Cause::kResolve, "resolve"},
    {Cause::kConnect, "connect"},
    {Cause::kTimeout, "timeout"},
    {Cause::kConnectionLost, "connection-lost"},
    {Cause::kTls, "tls"},
    {Cause::kServiceBusy, "service-busy"},
    {Cause::kServiceRefused, "service-refused"},
    {Cause::kLocal, "local"},
    {Cause::kUsage, "usage"},
    {Cause::kOther, "other"},
}};

}  // namespace

std::string_view CauseName(Cause cause) {
  for (const auto& [c, name] : kNames) {
    if (c == cause) return name;
  }
  return "other";
}

std::optional<Cause> ParseCause(std::string_view text) {
  // Line feed first, then carriage return, so that "\r\n" goes whole; "\n\r" is not accepted.
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  for (const auto& [c, name] : kNames) {
    if (name == text) return c;
  }
  return std::nullopt;
}

bool IsTransient(Cause cause) {
  switch (cause) {
    case Cause::kResolve:
    case Cause::kConnect:
    case Cause::kTimeout:
    case Cause::kConnectionLost:
    case Cause::kServiceBusy:
      return true;
    default:
      return false;
  }
}

Cause StatusCause(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return Cause::kServiceBusy;
    default:
      return Cause::kServiceRefused;
  }
}

}  // namespace ostrelay
