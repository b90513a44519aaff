// The operating system's part of the proxy source "system": one file per
// system (posix.cc, windows.cc), and the reading of a source's lists, which
// is portable so that it is tested everywhere (system.cc).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "address/url.h"
#include "sysproxy/sysproxy.h"

namespace ostrelay::sysproxy {

class SystemLookup {
 public:
  virtual ~SystemLookup() = default;
  // The decision for target, which is not loopback. Never fails: a source
  // that cannot answer gives way to the next, the last being kNone.
  virtual Decision Lookup(const address::Url& target) = 0;
};

// One source's lists, in Windows' forms (address/proxy_list.h).
struct ProxyLists {
  std::string proxy;  // empty: direct
  std::string bypass;
};

// The longest list that a source may give: more is no proxy setting that a
// person wrote, and is refused whole.
inline constexpr std::size_t kLongestList = 64 * 1024;

// The decision that one source's lists give for target: direct when the
// bypass list exempts it, else the proxy the list names, or direct when it
// names none. Entries skipped on the way are added to refused. nullopt when
// either list is longer than kLongestList: that is added to refused, and
// the source gives way to the next.
std::optional<Decision> Choose(Source source, const ProxyLists& lists, const address::Url& target,
                               std::vector<std::string>& refused);

// The system's lookup, or null where the system keeps no proxy settings of
// its own and the environment is all there is.
std::unique_ptr<SystemLookup> MakeSystemLookup();

}  // namespace ostrelay::sysproxy
