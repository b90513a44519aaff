// The operating system's part of the proxy source "system": one file per
// system (posix.cc, windows.cc).
#pragma once

#include <memory>

#include "address/url.h"
#include "sysproxy/sysproxy.h"

namespace ostrelay::sysproxy {

class SystemLookup {
 public:
  virtual ~SystemLookup() = default;
  // The decision for target, which is not loopback. Never fails: a source
  // that cannot answer gives way to the next, the last being kNone.
  virtual Decision Lookup(const http::Url& target) = 0;
};

// The system's lookup, or null where the system keeps no proxy settings of
// its own and the environment is all there is.
std::unique_ptr<SystemLookup> MakeSystemLookup();

}  // namespace ostrelay::sysproxy
